#pragma once
// The analysis-asset caches: a file version's key, the bounded in-memory
// cache of shared assets, and the disk cache of one compact file per file
// version (trimmed to the newest 256 saves). Written under a temporary name
// and renamed into place, so readers on other threads see whole files only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/audio_asset.hpp"
#include "util/result.hpp"

namespace tiberlin::analysis {

inline constexpr std::size_t kAnalysisDiskCacheMaxFiles = 256;
// Assets the engine's service keeps in memory.
inline constexpr std::size_t kAnalysisMemoryCacheCapacity = 64;

struct AnalysisCacheKey {
    std::string file_path;  // as the caller passed it
    std::uint64_t file_size = 0;
    std::uint64_t file_modified_ms = 0;  // 0 when unknown or before the epoch
    std::uint32_t analysis_version = 0;

    // Reads the file's metadata (links followed).
    static Result<AnalysisCacheKey> from_path(std::string_view path, std::uint32_t analysis_version);
    // The key of the file version an asset was built from.
    static AnalysisCacheKey of_asset(const AudioAnalysisAsset& asset);

    bool operator==(const AnalysisCacheKey&) const = default;
};

struct AnalysisCacheKeyHash {
    std::size_t operator()(const AnalysisCacheKey& key) const noexcept;
};

using SharedAsset = std::shared_ptr<const AudioAnalysisAsset>;

// Least recently used first; at most `capacity` entries. Taking it in and
// looking it up neither allocates nor frees: its owner locks it while the
// tick may wait, so an entry's memory is made beforehand (Slot) and what an
// insert puts out is freed with the slot, once the lock is let go.
class AnalysisMemoryCache {
    struct Entry {
        AnalysisCacheKey key;
        SharedAsset asset;
    };
    using Order = std::list<Entry>;
    struct KeyRefHash {
        std::size_t operator()(const AnalysisCacheKey& key) const noexcept { return AnalysisCacheKeyHash{}(key); }
    };
    // Keyed by the key its entry holds: no second copy of it.
    using Index = std::unordered_map<std::reference_wrapper<const AnalysisCacheKey>, Order::iterator, KeyRefHash,
                                     std::equal_to<AnalysisCacheKey>>;

public:
    // One entry's memory before insert; afterwards what the insert replaced
    // or evicted, freed when the slot goes.
    class Slot {
    public:
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&&) noexcept = default;
        const SharedAsset& asset() const { return asset_; }

    private:
        friend class AnalysisMemoryCache;
        Slot() = default;
        SharedAsset asset_;
        Order entries_;
        Index::node_type node_;  // to go in
        Index::node_type gone_;  // put out
    };

    explicit AnalysisMemoryCache(std::size_t capacity);
    static Slot make_slot(AnalysisCacheKey key, AudioAnalysisAsset asset);
    // A hit becomes the most recently used.
    SharedAsset get(const AnalysisCacheKey& key);
    // Replaces an entry of an equal key; returns the shared asset even when
    // the capacity evicted it at once.
    SharedAsset insert(Slot& slot);
    SharedAsset insert(const AnalysisCacheKey& key, AudioAnalysisAsset asset) {
        Slot slot = make_slot(key, std::move(asset));
        return insert(slot);
    }
    std::size_t size() const { return index_.size(); }
    std::size_t capacity() const { return capacity_; }
    // Appends every asset held, least recently used first.
    void list_assets(std::vector<SharedAsset>& out) const {
        for (const Entry& entry : order_) out.push_back(entry.asset);
    }
    bool contains(const AnalysisCacheKey& key) const { return index_.contains(std::cref(key)); }

private:
    Order order_;
    Index index_;
    std::size_t capacity_;
};

// "analysis-assets" inside the engine's cache folder.
std::filesystem::path analysis_asset_cache_dir(const std::filesystem::path& cache_root);
// "analysis_" + 16 hex digits of SipHash-1-3 over the key + ".json".
std::string analysis_asset_cache_filename(const AnalysisCacheKey& key);

// A cache file's bytes: its key, version and save time as compact JSON with
// the asset's facts, then the asset's lists in a binary form (only the engine
// reads them, and a long file's lists are large).
std::string encode_analysis_asset_entry(const AnalysisCacheKey& key, std::uint32_t analysis_version,
                                        std::uint64_t generated_at_ms, const AudioAnalysisAsset& asset);

Result<void> save_analysis_asset_to_disk_cache_dir(const std::filesystem::path& dir, const AnalysisCacheKey& key,
                                                   const AudioAnalysisAsset& asset);
// The asset saved for exactly this key, or none. Never changes the folder.
std::optional<AudioAnalysisAsset> load_analysis_asset_from_disk_cache_dir(const std::filesystem::path& dir,
                                                                          const AnalysisCacheKey& key);
// Deletes unparsable entries and entries of other versions, then the oldest
// beyond `max_files`; temporary files and foreign names stay.
Result<void> cleanup_analysis_asset_disk_cache_dir(const std::filesystem::path& dir, std::size_t max_files);

}  // namespace tiberlin::analysis
