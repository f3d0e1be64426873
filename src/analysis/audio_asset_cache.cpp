#include "analysis/audio_asset_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "json/json.hpp"
#include "util/atomic_file.hpp"
#include "util/file_read.hpp"
#include "util/file_stamp.hpp"
#include "util/os_error.hpp"
#include "util/siphash.hpp"
#include "util/utf8.hpp"

namespace tiberlin::analysis {

// What one asset cache file holds.
struct AudioAnalysisDiskCacheEntry {
    AnalysisCacheKey cache_key;
    std::uint32_t analysis_version = 0;
    std::uint64_t generated_at_ms = 0;
    AudioAnalysisAsset asset;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

template <>
struct Describe<analysis::AnalysisCacheKey> {
    using T = analysis::AnalysisCacheKey;
    static constexpr std::string_view name = "AnalysisCacheKey";
    template <class = void>
    static auto members() {
        return json::members(member("file_path", &T::file_path), member("file_size", &T::file_size),
                             member("file_modified_ms", &T::file_modified_ms),
                             member("analysis_version", &T::analysis_version));
    }
};

template <>
struct Describe<analysis::AudioAnalysisDiskCacheEntry> {
    using T = analysis::AudioAnalysisDiskCacheEntry;
    static constexpr std::string_view name = "AudioAnalysisDiskCacheEntry";
    template <class = void>
    static auto members() {
        return json::members(member("cache_key", &T::cache_key), member("analysis_version", &T::analysis_version),
                             member("generated_at_ms", &T::generated_at_ms), member("asset", &T::asset));
    }
};

}  // namespace tiberlin::json

namespace tiberlin::analysis {

namespace {

// The size of cache file the writer writes and the reader reads, at most.
constexpr util::FileReadLimits kAssetFileLimits{.too_large_text = "Analysis-asset cache file is too large"};

// None when the file cannot be read or parsed; `not_a_file` is set for a
// folder, FIFO, socket or device under an entry's name, which is not ours
// to delete.
std::optional<AudioAnalysisDiskCacheEntry> read_asset_entry(const std::filesystem::path& file, bool& not_a_file) {
    not_a_file = false;
    auto text = util::read_regular_file(file, kAssetFileLimits);
    if (!text) {
        not_a_file = text.error().kind == util::FileReadError::Kind::not_regular;
        return std::nullopt;
    }
    auto entry = json::from_text<AudioAnalysisDiskCacheEntry>(*text);
    if (!entry) return std::nullopt;
    return std::move(*entry);
}

}  // namespace

Result<AnalysisCacheKey> AnalysisCacheKey::from_path(std::string_view path, std::uint32_t analysis_version) {
    if (util::first_invalid_utf8(path) != std::string_view::npos) return fail("Path contains invalid UTF-8");
    if (path.find('\0') != std::string_view::npos) {
        return fail(fmt::format("Failed to read file metadata for {}: {}", path,
                                std::make_error_code(std::errc::invalid_argument).message()));
    }
    const auto stamp = util::file_stamp(path);
    if (!stamp) {
        return fail(
            fmt::format("Failed to read file metadata for {}: {}", path, std::generic_category().message(errno)));
    }
    AnalysisCacheKey key;
    key.file_path = std::string(path);
    key.file_size = stamp->size;
    key.file_modified_ms = util::epoch_millis(stamp->modified_seconds, stamp->modified_nanos).value_or(0);
    key.analysis_version = analysis_version;
    return key;
}

AnalysisCacheKey AnalysisCacheKey::of_asset(const AudioAnalysisAsset& asset) {
    return AnalysisCacheKey{asset.metadata.file_path, asset.metadata.file_size, asset.metadata.file_modified_ms,
                            asset.metadata.analysis_version};
}

std::size_t AnalysisCacheKeyHash::operator()(const AnalysisCacheKey& key) const noexcept {
    util::SipHasher13 hasher;
    hasher.write_str(key.file_path);
    hasher.write_u64_le(key.file_size);
    hasher.write_u64_le(key.file_modified_ms);
    hasher.write_u64_le(key.analysis_version);
    return static_cast<std::size_t>(hasher.finish());
}

AnalysisMemoryCache::AnalysisMemoryCache(std::size_t capacity) : capacity_(capacity) {
    // No rehash while it fills.
    index_.reserve(capacity + 1);
}

AnalysisMemoryCache::Slot AnalysisMemoryCache::make_slot(AnalysisCacheKey key, AudioAnalysisAsset asset) {
    Slot slot;
    slot.asset_ = std::make_shared<const AudioAnalysisAsset>(std::move(asset));
    slot.entries_.push_back(Entry{std::move(key), slot.asset_});
    Index one;
    const auto made = one.emplace(std::cref(slot.entries_.front().key), slot.entries_.begin()).first;
    slot.node_ = one.extract(made);
    return slot;
}

SharedAsset AnalysisMemoryCache::get(const AnalysisCacheKey& key) {
    auto it = index_.find(std::cref(key));
    if (it == index_.end()) return nullptr;
    order_.splice(order_.end(), order_, it->second);
    return it->second->asset;
}

SharedAsset AnalysisMemoryCache::insert(Slot& slot) {
    if (slot.node_.empty()) return slot.asset_;  // in already
    Index::node_type& gone = slot.gone_;
    // The equal key's entry goes before the new one's index entry comes in:
    // both would hold an equal key.
    const auto equal = index_.find(std::cref(slot.entries_.front().key));
    order_.splice(order_.end(), slot.entries_);
    if (equal != index_.end()) {
        const Order::iterator entry = equal->second;
        gone = index_.extract(equal);
        slot.entries_.splice(slot.entries_.end(), order_, entry);
    }
    index_.insert(std::move(slot.node_));
    while (index_.size() > capacity_ && !order_.empty()) {
        // One insert evicts one entry at most, and never after a replace.
        Index::node_type evicted = index_.extract(std::cref(order_.front().key));
        slot.entries_.splice(slot.entries_.end(), order_, order_.begin());
        if (gone.empty()) gone = std::move(evicted);
    }
    return slot.asset_;
}

std::filesystem::path analysis_asset_cache_dir(const std::filesystem::path& cache_root) {
    return cache_root / "analysis-assets";
}

std::string analysis_asset_cache_filename(const AnalysisCacheKey& key) {
    util::SipHasher13 hasher;
    hasher.write_str(key.file_path);
    hasher.write_u64_le(key.file_size);
    hasher.write_u64_le(key.file_modified_ms);
    for (int shift = 0; shift < 32; shift += 8)
        hasher.write_u8(static_cast<std::uint8_t>(key.analysis_version >> shift));
    return fmt::format("analysis_{}.json", hasher.hex());
}

Result<void> save_analysis_asset_to_disk_cache_dir(const std::filesystem::path& dir, const AnalysisCacheKey& key,
                                                   const AudioAnalysisAsset& asset) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(fmt::format("Failed to create analysis-asset cache directory: {}", util::os_error_text(ec)));
    const std::filesystem::path final_path = dir / analysis_asset_cache_filename(key);

    AudioAnalysisDiskCacheEntry entry{key, asset.metadata.analysis_version, util::wall_clock_ms(), asset};
    // Two-space pretty text, like every file the engine writes.
    json::TextWriter writer(true);
    json::Codec<AudioAnalysisDiskCacheEntry>::write(writer, entry);
    const std::string text = writer.take();
    // Under a temporary name until complete, so that readers on other
    // threads see whole files only; one the reader would refuse is not
    // written at all.
    const util::AtomicWriteOptions options{
        .os_error_code = true,
        .report_directory_sync_failure = false,
        .report_file_sync_failure = false,
        .size_limit = kAssetFileLimits,
        .failure_text =
            [](util::AtomicWriteStep step, std::string_view reason) {
                using Step = util::AtomicWriteStep;
                if (step == Step::Rename || step == Step::SyncDirectory || step == Step::Rotate) {
                    return fmt::format("Failed to rename analysis-asset cache temp file: {}", reason);
                }
                return fmt::format("Failed to write analysis-asset cache temp file: {}", reason);
            },
    };
    if (auto written = util::write_file_atomic(final_path, text, options); !written) {
        return fail(std::move(written.error()));
    }
    return {};
}

std::optional<AudioAnalysisAsset> load_analysis_asset_from_disk_cache_dir(const std::filesystem::path& dir,
                                                                          const AnalysisCacheKey& key) {
    bool not_a_file = false;
    auto entry = read_asset_entry(dir / analysis_asset_cache_filename(key), not_a_file);
    if (!entry) return std::nullopt;
    if (!(entry->cache_key == key) || entry->analysis_version != key.analysis_version) return std::nullopt;
    return std::move(entry->asset);
}

Result<void> cleanup_analysis_asset_disk_cache_dir(const std::filesystem::path& dir, std::size_t max_files) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return {};
    struct Kept {
        std::filesystem::path file;
        std::uint64_t generated_at_ms = 0;
    };
    std::vector<Kept> kept;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path file = it->path();
        const std::string name = file.filename().string();
        if (!name.starts_with("analysis_") || !name.ends_with(".json")) continue;
        bool not_a_file = false;
        auto entry = read_asset_entry(file, not_a_file);
        if (not_a_file) continue;
        // What cannot be read back (too large, damaged, another version) is
        // of no use to anyone.
        std::error_code ignored;
        if (!entry || entry->analysis_version != kAnalysisSubstrateVersion) {
            std::filesystem::remove(file, ignored);
            continue;
        }
        kept.push_back(Kept{file, entry->generated_at_ms});
    }
    if (kept.size() <= max_files) return {};
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& a, const Kept& b) { return a.generated_at_ms < b.generated_at_ms; });
    for (std::size_t i = 0; i < kept.size() - max_files; ++i) {
        std::error_code ignored;
        std::filesystem::remove(kept[i].file, ignored);
    }
    return {};
}

}  // namespace tiberlin::analysis
