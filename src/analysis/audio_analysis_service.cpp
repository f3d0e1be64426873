#include "analysis/audio_analysis_service.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include "audio/waveform.hpp"
#include "diagnostics/logging.hpp"
#include "util/saturating_cast.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::analysis {

namespace {

// Made at start-up and never destroyed: analysis threads may still run
// while the process runs its static destructors on the way out.
const diagnostics::Log* const kAnalysisServiceLog =
    new diagnostics::Log(diagnostics::logger("tiberlin::analysis::audio_asset"));
const diagnostics::Log& analysis_service_log() { return *kAnalysisServiceLog; }

constexpr std::string_view kNoAssetCacheDirText = "Could not determine analysis-asset cache directory";

// Releases a claimed version however the preparation ends.
class ClaimGuard {
public:
    ClaimGuard(AudioAnalysisService& service, AnalysisCacheKey key) : service_(service), key_(std::move(key)) {}
    ~ClaimGuard() { service_.release(key_); }
    ClaimGuard(const ClaimGuard&) = delete;
    ClaimGuard& operator=(const ClaimGuard&) = delete;

private:
    AudioAnalysisService& service_;
    AnalysisCacheKey key_;
};

}  // namespace

AudioAnalysisService::AudioAnalysisService(std::size_t capacity, std::optional<std::filesystem::path> disk_dir)
    : memory_cache_(capacity), disk_dir_(std::move(disk_dir)) {}

SharedAsset AudioAnalysisService::get_cached(const AnalysisCacheKey& key) {
    std::lock_guard lock(memory_mutex_);
    return memory_cache_.get(key);
}

SharedAsset AudioAnalysisService::get_cached_without_waiting(const AnalysisCacheKey& key) {
    std::unique_lock lock(memory_mutex_, std::try_to_lock);
    if (lock.owns_lock()) return memory_cache_.get(key);
    return published_.find(key);
}

SharedAsset AudioAnalysisService::insert_cached(AudioAnalysisAsset asset) {
    // The other threads wait on the lock: the entry and the list to publish
    // are made before it, and what the insert replaces or evicts is freed
    // after it.
    AnalysisCacheKey key = AnalysisCacheKey::of_asset(asset);
    AnalysisMemoryCache::Slot slot = AnalysisMemoryCache::make_slot(std::move(key), std::move(asset));
    auto published = std::make_unique<PublishedAssets::List>();
    published->reserve(memory_cache_.capacity() + 1);
    PublishedAssets::Retired retired;
    retired.reserve(1);
    std::lock_guard lock(memory_mutex_);
    SharedAsset inserted = memory_cache_.insert(slot);
    memory_cache_.list_assets(*published);
    published_.publish(std::move(published), retired);
    return inserted;
}

SharedAsset AudioAnalysisService::get_cached_with_disk(const AnalysisCacheKey& key) {
    if (SharedAsset hit = get_cached(key)) return hit;
    if (!disk_dir_) return nullptr;
    auto loaded = load_analysis_asset_from_disk_cache_dir(*disk_dir_, key);
    if (!loaded) return nullptr;
    analysis_service_log()->info("[analysis-asset] disk_cache_hit path={} version={}", key.file_path,
                                 key.analysis_version);
    return insert_cached(std::move(*loaded));
}

Result<void> AudioAnalysisService::save_asset_to_disk(const AudioAnalysisAsset& asset) {
    if (!disk_dir_) return fail(std::string(kNoAssetCacheDirText));
    auto saved = save_analysis_asset_to_disk_cache_dir(*disk_dir_, AnalysisCacheKey::of_asset(asset), asset);
    if (!saved) return saved;
    (void)cleanup_analysis_asset_disk_cache_dir(*disk_dir_, kAnalysisDiskCacheMaxFiles);
    return {};
}

bool AudioAnalysisService::try_claim(const AnalysisCacheKey& key) {
    std::lock_guard lock(in_progress_mutex_);
    return in_progress_.insert(key).second;
}

void AudioAnalysisService::release(const AnalysisCacheKey& key) {
    {
        std::lock_guard lock(in_progress_mutex_);
        in_progress_.erase(key);
    }
    released_.notify_all();
}

bool AudioAnalysisService::wait_until_released(const AnalysisCacheKey& key, const std::atomic<bool>* cancel) {
    std::unique_lock lock(in_progress_mutex_);
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return false;
        if (!in_progress_.contains(key)) return true;
        // A cancel raises no notification: looked at again a few times a second.
        released_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void AudioAnalysisService::record_failure(const AnalysisCacheKey& key, std::string reason) {
    std::lock_guard lock(in_progress_mutex_);
    // Versions of files long replaced need not be remembered for ever.
    if (failures_.size() >= kAnalysisMemoryCacheCapacity * 4) failures_.clear();
    failures_.insert_or_assign(key, std::move(reason));
}

std::optional<std::string> AudioAnalysisService::failure_of(const AnalysisCacheKey& key) {
    std::lock_guard lock(in_progress_mutex_);
    const auto it = failures_.find(key);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

Result<AssetPrepareOutcome> AudioAnalysisService::prepare_asset_with_waveform_levels(std::string_view path,
                                                                                     const std::atomic<bool>* cancel) {
    auto key = AnalysisCacheKey::from_path(path, kAnalysisSubstrateVersion);
    if (!key) return fail(std::move(key.error()));
    if (auto reason = failure_of(*key)) return fail(std::move(*reason));
    if (SharedAsset hit = get_cached(*key)) {
        analysis_service_log()->info("[analysis-asset] cache_hit path={}", path);
        return AssetPrepareOutcome(std::move(hit));
    }
    if (disk_dir_) {
        if (auto loaded = load_analysis_asset_from_disk_cache_dir(*disk_dir_, *key)) {
            analysis_service_log()->info("[analysis-asset] disk_cache_hit path={} version={}", path,
                                         key->analysis_version);
            return AssetPrepareOutcome(insert_cached(std::move(*loaded)));
        }
    }
    if (!try_claim(*key)) return AssetPrepareOutcome(AssetInProgress{});
    ClaimGuard claim(*this, *key);
    const auto started = std::chrono::steady_clock::now();

    // The version is read again: the file may have changed since the key.
    auto metadata_now = AnalysisCacheKey::from_path(path, kAnalysisSubstrateVersion);
    if (!metadata_now) return fail(std::move(metadata_now.error()));

    AudioAnalysisAsset asset;
    auto decoded = audio::decode_audio_to_interleaved(path, cancel);
    if (!decoded) {
        if (decoded.error() == audio::kDecodeCancelled) return fail(std::move(decoded.error()));
        analysis_service_log()->warn("[analysis-asset] decode_failed path={} reason={}", path, decoded.error());
        // Under the version read now: that is the one that failed.
        record_failure(*metadata_now, decoded.error());
        return fail(std::move(decoded.error()));
    }
    {
        const std::uint64_t decode_ms = util::ms_between(started, std::chrono::steady_clock::now());
        const std::uint16_t channels = decoded->channels;
        const std::uint64_t frames = decoded->samples.size() / std::max<std::uint64_t>(channels, 1);
        const double seconds = decoded->sample_rate > 0 ? static_cast<double>(frames) / decoded->sample_rate : 0.0;
        const std::uint64_t duration_ms = util::saturating_trunc<std::uint64_t>(seconds * 1000.0);
        AudioAnalysisMetadata metadata;
        if (auto probed = AudioAnalysisMetadata::from_path(path)) {
            metadata = std::move(*probed);
        } else {
            metadata.file_path = std::string(path);
            metadata.file_size = metadata_now->file_size;
            metadata.file_modified_ms = metadata_now->file_modified_ms;
            metadata.analysis_version = kAnalysisSubstrateVersion;
        }
        metadata.duration_ms = duration_ms;
        metadata.sample_rate = decoded->sample_rate;
        metadata.channels = channels;
        asset = AudioAnalysisAsset::from_interleaved_samples(std::move(metadata), decoded->samples, channels,
                                                             decoded->sample_rate, cancel);
        // Cut short by the cancel: incomplete, never cached nor saved.
        if (cancel && cancel->load(std::memory_order_relaxed)) return fail(std::string(audio::kDecodeCancelled));
        std::vector<float>().swap(decoded->samples);  // freed before the asset is cached
        analysis_service_log()->info(
            "[analysis-asset] prepared_full path={} decode_ms={} total_ms={} channels={} channel_lanes={} "
            "onset_present={}",
            path, decode_ms, util::ms_between(started, std::chrono::steady_clock::now()), channels,
            asset.channel_waveform_levels.size(), asset.onset_curve.has_value());
    }
    SharedAsset shared = insert_cached(std::move(asset));
    if (auto saved = save_asset_to_disk(*shared); !saved) {
        analysis_service_log()->warn("[analysis-asset] disk_cache_save_failed path={} error={}", path, saved.error());
    }
    return AssetPrepareOutcome(std::move(shared));
}

}  // namespace tiberlin::analysis
