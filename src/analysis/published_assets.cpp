#include "analysis/published_assets.hpp"

namespace tiberlin::analysis {

namespace {

// The memory cache keys every asset by the file version it was built from.
bool is_asset_of(const AudioAnalysisAsset& asset, const AnalysisCacheKey& key) {
    const AudioAnalysisMetadata& m = asset.metadata;
    return m.file_size == key.file_size && m.file_modified_ms == key.file_modified_ms &&
           m.analysis_version == key.analysis_version && m.file_path == key.file_path;
}

}  // namespace

void PublishedAssets::publish(std::unique_ptr<const List> list, Retired& retired) {
    current_.store(list.get(), std::memory_order_seq_cst);
    if (owned_) replaced_.push_back(std::move(owned_));
    owned_ = std::move(list);
    // Both sides are sequentially consistent: a reader not counted here
    // loads the list just stored or a later one, and one that has left was
    // done with its list before this load saw it leave.
    if (readers_.load(std::memory_order_seq_cst) != 0) return;
    for (auto& gone : replaced_) retired.push_back(std::move(gone));
    replaced_.clear();
}

SharedAsset PublishedAssets::find(const AnalysisCacheKey& key) const {
    readers_.fetch_add(1, std::memory_order_seq_cst);
    SharedAsset found;
    if (const List* list = current_.load(std::memory_order_seq_cst)) {
        for (const SharedAsset& asset : *list) {
            if (is_asset_of(*asset, key)) {
                found = asset;
                break;
            }
        }
    }
    readers_.fetch_sub(1, std::memory_order_release);
    return found;
}

}  // namespace tiberlin::analysis
