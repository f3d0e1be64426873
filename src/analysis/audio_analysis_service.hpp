#pragma once
// Makes sure the analysis asset of a file version is prepared at most once
// and shared by every thread that needs it: the memory cache, the disk cache
// and the set of versions being prepared right now. One service per engine,
// shared by reference counting with the analysis threads; its two locks are
// its own and never held together, and never wait on the engine lock. The
// holders of the engine lock look assets up without waiting on them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "analysis/audio_asset_cache.hpp"
#include "analysis/published_assets.hpp"

namespace tiberlin::analysis {

struct AssetInProgress {};
// Ready (the shared asset) or another thread is preparing this version.
using AssetPrepareOutcome = std::variant<SharedAsset, AssetInProgress>;

struct AudioAnalysisServiceTestView;

class AudioAnalysisService {
public:
    // `disk_dir`: the asset disk cache folder; none: no disk cache.
    AudioAnalysisService(std::size_t capacity, std::optional<std::filesystem::path> disk_dir);

    SharedAsset get_cached(const AnalysisCacheKey& key);
    // The same answer without ever waiting on the cache's lock, for the
    // engine lock's holders: a job thread descheduled while it holds that
    // lock would hold them up. A hit becomes the most recently used only
    // when the lock was free.
    SharedAsset get_cached_without_waiting(const AnalysisCacheKey& key);
    SharedAsset insert_cached(AudioAnalysisAsset asset);
    // Memory, then disk (a disk hit is kept in memory); never decodes.
    SharedAsset get_cached_with_disk(const AnalysisCacheKey& key);
    // Saves under the asset's own key, then trims the folder (a failed trim
    // is ignored).
    Result<void> save_asset_to_disk(const AudioAnalysisAsset& asset);
    // Blocking: decodes the file when no cache holds it. Never call with the
    // engine lock held. A version that failed to decode fails again with
    // the same reason, without decoding; `cancel` (may be null) is tested
    // per block and a cancelled decode fails with audio::kDecodeCancelled.
    Result<AssetPrepareOutcome> prepare_asset_with_waveform_levels(std::string_view path,
                                                                   const std::atomic<bool>* cancel = nullptr);

    // Marks a version as being prepared; false when it already is.
    bool try_claim(const AnalysisCacheKey& key);
    void release(const AnalysisCacheKey& key);
    // Waits until no one prepares the version; false when `cancel` (may be
    // null) was raised first. A second job for a file joins the first this way.
    bool wait_until_released(const AnalysisCacheKey& key, const std::atomic<bool>* cancel);

    // The decode failures of file versions: a version that failed is not
    // decoded again (a changed file is another version).
    void record_failure(const AnalysisCacheKey& key, std::string reason);
    std::optional<std::string> failure_of(const AnalysisCacheKey& key);

private:
    friend struct AudioAnalysisServiceTestView;

    std::mutex in_progress_mutex_;
    std::condition_variable released_;
    std::unordered_set<AnalysisCacheKey, AnalysisCacheKeyHash> in_progress_;
    std::unordered_map<AnalysisCacheKey, std::string, AnalysisCacheKeyHash> failures_;
    std::mutex memory_mutex_;
    AnalysisMemoryCache memory_cache_;
    // What memory_cache_ holds, published at each insert.
    PublishedAssets published_;
    std::optional<std::filesystem::path> disk_dir_;
};

}  // namespace tiberlin::analysis
