// The waveform worker thread: the cheapest source wins. A disk-cache hit
// whose analysis asset also exists costs one file read; an asset already
// prepared (by a beat-grid job, say) only resampling; otherwise the file is
// decoded once for the waveform and for the asset whose frequency bands
// colour the final buckets.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "analysis/audio_analysis_service.hpp"
#include "audio/waveform_cache.hpp"
#include "core/engine/media/analysis_text.hpp"
#include "core/engine/media/waveform_jobs.hpp"
#include "diagnostics/logging.hpp"
#include "ipc/types/event.hpp"
#include "util/file_stamp.hpp"
#include "util/saturating_cast.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

// The engine's target, made at start-up and never destroyed: job threads
// log until the engine joins them.
const diagnostics::Log* const kWaveformJobLog = new diagnostics::Log(diagnostics::logger("tiberlin::core::engine"));
const diagnostics::Log& job_log() { return *kWaveformJobLog; }

// Mono frames a byte of the file is taken to hold at most, when room is
// made for its analysis ahead: PCM holds a quarter of one, compressed files
// a few; a file packed tighter grows its levels as it decodes.
constexpr std::uint64_t kExpectedFramesPerFileByte = 4;

class WaveformWorker {
public:
    explicit WaveformWorker(WaveformJobInputs inputs) : in_(std::move(inputs)) {}
    ~WaveformWorker() {
        if (claimed_) in_.analysis_service->release(*claimed_);
    }
    WaveformWorker(const WaveformWorker&) = delete;
    WaveformWorker& operator=(const WaveformWorker&) = delete;

    void run();

private:
    std::uint64_t elapsed_ms() const { return ms_since(start_); }
    static std::uint64_t ms_since(std::chrono::steady_clock::time_point t) {
        return util::ms_between(t, std::chrono::steady_clock::now());
    }
    void send(WaveformJobResult message) const {
        // The tick sends the analysis result with the buckets: its text is
        // rendered here, not under the engine lock.
        if (auto* buckets = std::get_if<WaveformJobBuckets>(&message)) {
            buckets->analysis = rendered_analysis();
            if (buckets->analysis) buckets->analysis_asset = rendered_from_;
            render_job_event(in_.file_path, *buckets);
        }
        if (auto* peaks = std::get_if<WaveformJobPeaks>(&message)) render_job_event(in_.file_path, *peaks);
        // The failed version, read here rather than under the engine lock.
        if (auto* error = std::get_if<WaveformJobError>(&message); error && error->file_failed)
            error->file_stamp = util::file_stamp(in_.file_path);
        (void)in_.sender.send(std::move(message));
    }
    std::shared_ptr<const AnalysisText> rendered_analysis() const {
        if (!in_.analysis_service) return nullptr;
        auto key = analysis::AnalysisCacheKey::from_path(in_.file_path, analysis::kAnalysisSubstrateVersion);
        if (!key) return nullptr;
        // The memory cache alone, as the tick looks.
        analysis::SharedAsset asset = in_.analysis_service->get_cached(*key);
        if (!asset) return nullptr;
        if (asset != rendered_from_) {
            rendered_ = render_analysis_text(*asset);
            rendered_from_ = std::move(asset);
        }
        return rendered_;
    }
    void progress(std::string_view stage, std::string_view message, float value) const {
        send(WaveformJobProgress{std::string(stage), std::string(message), value});
    }
    bool cancelled() const { return in_.cancel_flag && in_.cancel_flag->load(std::memory_order_relaxed); }
    // At a cancel point: true when the job ended.
    bool cancel_point() const {
        if (!cancelled()) return false;
        send(WaveformJobCancelled{});
        return true;
    }
    audio::WaveformMetrics metrics(std::uint64_t decoded_ms, std::uint64_t analysis_ms, std::uint64_t buckets) const {
        audio::WaveformMetrics m;
        m.started_at_ms = started_at_ms_;
        m.decoded_duration_ms = decoded_ms;
        m.analysis_time_ms = analysis_ms;
        m.total_time_ms = elapsed_ms();
        m.bucket_count = buckets;
        return m;
    }
    std::uint64_t stage(std::string_view name) const {
        auto it = stages_.find(std::string(name));
        return it == stages_.end() ? 0 : it->second;
    }
    std::uint64_t cache_lookup_ms() const {
        if (stages_.contains("disk_cache_lookup")) return stage("disk_cache_lookup");
        return stage("shared_asset_lookup");
    }
    analysis::SharedAsset analysis_asset_with_disk() const {
        if (!in_.analysis_service) return nullptr;
        auto key = analysis::AnalysisCacheKey::from_path(in_.file_path, analysis::kAnalysisSubstrateVersion);
        if (!key) return nullptr;
        return in_.analysis_service->get_cached_with_disk(*key);
    }

    bool try_disk_cache();
    bool try_shared_asset();
    // True when this job may decode: it holds the file version's claim, or
    // there is no analysis service to claim it from. False when the job
    // ended meanwhile (another job's asset, a known failure, a cancel).
    bool claim_decode();
    void fail_decode(std::string reason);
    void decode_and_analyse();
    bool second_walk(std::uint64_t frames, float largest, std::optional<std::vector<float>>& peaks,
                     std::optional<std::vector<audio::WaveformBucket>>& basic);

    WaveformJobInputs in_;
    std::optional<analysis::AnalysisCacheKey> claimed_;  // released by the destructor
    mutable analysis::SharedAsset rendered_from_;
    mutable std::shared_ptr<const AnalysisText> rendered_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::uint64_t started_at_ms_ = util::wall_clock_ms();
    std::map<std::string, std::uint64_t> stages_;
};

// True when the job ended with the cached waveform.
bool WaveformWorker::try_disk_cache() {
    if (!in_.disk_cache_dir) return false;
    const auto stamp = util::file_stamp(in_.file_path);
    if (!stamp) return false;
    auto entry = audio::load_waveform_from_disk_cache(*in_.disk_cache_dir, in_.file_path, stamp->size,
                                                      {stamp->modified_seconds, stamp->modified_nanos},
                                                      audio::kWaveformAnalysisVersion);
    if (!entry) return false;
    stages_["disk_cache_lookup"] = elapsed_ms();
    job_log()->info("[waveform:timing] path={} disk_cache_lookup={}ms total={}ms", in_.file_path,
                    stage("disk_cache_lookup"), elapsed_ms());
    job_log()->info("[waveform] disk_cache_hit path={} buckets={}", in_.file_path, entry->bucket_count);
    audio::WaveformMetrics m = metrics(entry->decoded_duration_ms, elapsed_ms(), entry->peaks.size());
    m.analysis_version = entry->analysis_version;
    m.cache_hit = true;
    send(WaveformJobPeaks{entry->peaks, entry->thumbnail_peaks, m});

    auto key = analysis::AnalysisCacheKey::from_path(in_.file_path, analysis::kAnalysisSubstrateVersion);
    if (!key) return false;
    if (in_.analysis_service && in_.analysis_service->get_cached_with_disk(*key)) {
        m.analysis_time_ms = elapsed_ms();
        m.total_time_ms = m.analysis_time_ms;
        m.bucket_count = entry->bucket_count;
        send(WaveformJobBuckets{std::move(entry->buckets), m, true});
        job_log()->info("[waveform] ready_disk_cache path={} buckets={} total_ms={}", in_.file_path,
                        entry->bucket_count, elapsed_ms());
        return true;
    }
    // Computed again so that the analysis asset comes into being; the cached
    // peaks are already on their way.
    job_log()->info("[waveform] disk_cache_no_analysis_asset path={}; continuing to analyze", in_.file_path);
    return false;
}

// True when the job ended with the shared asset's waveform.
bool WaveformWorker::try_shared_asset() {
    analysis::SharedAsset asset = analysis_asset_with_disk();
    std::optional<analysis::LegacyWaveformData> data;
    if (asset) data = analysis::legacy_waveform_data_from_asset(*asset);
    stages_["shared_asset_lookup"] = elapsed_ms();
    if (!data) return false;
    if (cancel_point()) return true;
    std::vector<float> peaks = audio::resample_peaks(data->peaks, audio::kDisplayPeakCount);
    std::vector<audio::WaveformBucket> buckets =
        audio::resample_waveform_buckets(data->buckets, audio::kDisplayPeakCount);
    std::vector<float> thumbnail = audio::resample_peaks(data->thumbnail_peaks, audio::kThumbnailLength);
    const std::uint64_t duration = asset->metadata.duration_ms;
    const std::size_t peak_count = peaks.size();
    send(WaveformJobPeaks{std::move(peaks), std::move(thumbnail), metrics(duration, elapsed_ms(), peak_count)});
    const std::size_t bucket_count = buckets.size();
    send(WaveformJobBuckets{std::move(buckets), metrics(duration, elapsed_ms(), bucket_count), true});
    job_log()->info("[waveform] ready_shared_asset path={} buckets={} total_ms={}", in_.file_path, bucket_count,
                    elapsed_ms());
    return true;
}

bool WaveformWorker::claim_decode() {
    if (!in_.analysis_service) return true;
    auto key = analysis::AnalysisCacheKey::from_path(in_.file_path, analysis::kAnalysisSubstrateVersion);
    if (!key) return true;  // the decode reports what is wrong with the file
    analysis::AudioAnalysisService& service = *in_.analysis_service;
    for (;;) {
        if (auto reason = service.failure_of(*key)) {
            fail_decode(std::move(*reason));
            return false;
        }
        if (service.try_claim(*key)) {
            claimed_ = std::move(*key);
            return true;
        }
        // Another job decodes this version: this one joins it and takes its asset.
        job_log()->info("[waveform] joining_decode path={}", in_.file_path);
        if (!service.wait_until_released(*key, in_.cancel_flag.get())) {
            send(WaveformJobCancelled{});
            return false;
        }
        if (cancel_point() || try_shared_asset()) return false;
    }
}

void WaveformWorker::fail_decode(std::string reason) {
    stages_["decode"] = elapsed_ms();
    job_log()->info("[waveform:timing] path={} decode={}ms total={}ms status=error reason={}", in_.file_path,
                    stage("decode"), elapsed_ms(), reason);
    send(WaveformJobError{fmt::format("Failed to decode audio file for waveform analysis: {}", reason), true});
}

// The file decoded again for its peaks and basic buckets, now that its
// length and largest magnitude are known; false when the job ended.
bool WaveformWorker::second_walk(std::uint64_t frames, float largest, std::optional<std::vector<float>>& peaks,
                                 std::optional<std::vector<audio::WaveformBucket>>& basic) {
    job_log()->info("[waveform] second_walk path={} frames={}", in_.file_path, frames);
    audio::PeakEnvelopeBuilder peak_builder(frames, audio::kDisplayPeakCount);
    audio::BasicBucketsBuilder basic_builder(frames, audio::kDisplayPeakCount, largest);
    auto again = audio::stream_audio_to_mono(
        in_.file_path, 0, 0, 0, started_at_ms_, {}, {},
        [&](std::span<const float> block) {
            peak_builder.push(block);
            basic_builder.push(block);
        },
        in_.cancel_flag.get());
    if (!again && again.error() == audio::kDecodeCancelled) {
        send(WaveformJobCancelled{});
        return false;
    }
    if (again) {
        peaks = std::move(peak_builder).finish();
        basic = std::move(basic_builder).finish();
    }
    if (!again || !peaks || !basic) {
        // The file changed between the two walks.
        fail_decode(again ? std::string("The file changed while it was read") : std::move(again.error()));
        return false;
    }
    return true;
}

// The peaks and the basic buckets of the whole file, made during the decode
// when the headers gave its length; otherwise (no length, a wrong one, or a
// bucket whose sums overflowed before the scale was known) from the samples
// kept, or from a second walk that knows the length and the scale.
struct FileEnvelope {
    // None where the preview's envelope is the same one: the decode hands
    // that back.
    std::optional<audio::PeakEnvelopeBuilder> peaks;
    std::optional<audio::BasicBucketsBuilder> basic;
};

void WaveformWorker::decode_and_analyse() {
    if (cancel_point()) return;
    if (!claim_decode()) return;
    progress("decode", "Decoding file…", 0.15f);
    const auto decode_started = std::chrono::steady_clock::now();
    std::optional<analysis::AnalysisCacheKey> key;
    if (in_.analysis_service) {
        if (auto found = analysis::AnalysisCacheKey::from_path(in_.file_path, analysis::kAnalysisSubstrateVersion))
            key = std::move(*found);
    }
    // The file is decoded once, a block at a time, for the waveform and for
    // the analysis asset: it is never held whole.
    FileEnvelope envelope;
    std::optional<analysis::MixAnalyser> mix;
    auto decoded = audio::stream_audio_to_mono(
        in_.file_path, audio::kDisplayPeakCount, audio::kThumbnailLength, 500, started_at_ms_,
        [this](audio::WaveformPreview&& preview) {
            send(WaveformJobPeaks{std::move(preview.peaks), std::move(preview.thumbnail_peaks), preview.metrics});
        },
        [&](const audio::MonoStreamStart& start) {
            if (start.frames) {
                // The preview's envelope is this one when it keeps it.
                if (!start.envelope_kept) envelope.peaks.emplace(*start.frames, audio::kDisplayPeakCount);
                envelope.basic.emplace(*start.frames, audio::kDisplayPeakCount);
            }
            if (key) {
                mix.emplace(start.sample_rate, in_.cancel_flag.get());
                // Room for the levels of the frames the headers give, but
                // never more than a few a byte of the file: a header that
                // lies costs nothing.
                if (start.frames) mix->expect(std::min(*start.frames, key->file_size * kExpectedFramesPerFileByte));
            }
        },
        [&](std::span<const float> block) {
            if (envelope.peaks) envelope.peaks->push(block);
            // The buckets' sums are added in the levels' walk over the block.
            audio::BasicBucketsBuilder* basic = envelope.basic ? &*envelope.basic : nullptr;
            if (mix)
                mix->push(block, basic);
            else if (basic)
                basic->push(block);
        },
        in_.cancel_flag.get());
    if (!decoded) {
        if (decoded.error() == audio::kDecodeCancelled) {
            send(WaveformJobCancelled{});
            return;
        }
        // Remembered by the file version it was decoded from.
        if (claimed_) in_.analysis_service->record_failure(*claimed_, decoded.error());
        fail_decode(std::move(decoded.error()));
        return;
    }
    const std::uint64_t decode_ms = ms_since(decode_started);
    stages_["decode"] = decode_ms;
    const double seconds = decoded->sample_rate > 0 ? static_cast<double>(decoded->frames) / decoded->sample_rate : 0.0;
    const std::uint64_t decoded_ms = util::saturating_trunc<std::uint64_t>(seconds * 1000.0);

    if (cancel_point()) return;
    progress("waveform", "Building waveform…", 0.4f);
    const auto build_started = std::chrono::steady_clock::now();
    std::optional<std::vector<float>> peaks;
    std::optional<std::vector<audio::WaveformBucket>> basic;
    float largest = 0.0f;
    if (envelope.basic) {
        largest = envelope.basic->largest();
        peaks = envelope.peaks ? std::move(*envelope.peaks).finish() : std::move(decoded->envelope);
        basic = std::move(*envelope.basic).finish();
    }
    if (!peaks || !basic) {
        if (!decoded->kept.empty() || decoded->frames == 0) {
            peaks = audio::compute_peaks_from_mono(decoded->kept, audio::kDisplayPeakCount);
            basic = audio::compute_basic_buckets_from_mono(decoded->kept, audio::kDisplayPeakCount);
        } else if (!second_walk(decoded->frames, largest, peaks, basic)) {
            return;
        }
    }
    std::vector<float>().swap(decoded->kept);
    std::vector<float> thumbnail = audio::downsample_peaks(*peaks, audio::kThumbnailLength);
    send(WaveformJobPeaks{std::move(*peaks), std::move(thumbnail),
                          metrics(decoded_ms, elapsed_ms(), audio::kDisplayPeakCount)});
    stages_["preview_build"] = elapsed_ms();
    job_log()->info("[waveform] preview_ready path={} peaks={} total_ms={}", in_.file_path, audio::kDisplayPeakCount,
                    elapsed_ms());

    const std::size_t basic_count = basic->size();
    send(WaveformJobBuckets{std::move(*basic), metrics(decoded_ms, ms_since(build_started), basic_count), false});
    stages_["basic_ready"] = elapsed_ms();
    job_log()->info("[waveform] ready_basic path={} buckets={} decode_ms={} total_ms={}", in_.file_path, basic_count,
                    decode_ms, elapsed_ms());

    if (cancel_point()) return;
    analysis::SharedAsset asset;
    if (key && mix) {
        asset = in_.analysis_service->get_cached(*key);
        if (!asset) {
            analysis::AudioAnalysisMetadata metadata;
            if (auto probed = analysis::AudioAnalysisMetadata::from_path(in_.file_path)) {
                metadata = std::move(*probed);
            } else {
                metadata.file_path = in_.file_path;
                metadata.file_size = key->file_size;
                metadata.file_modified_ms = key->file_modified_ms;
                metadata.channels = 0;
                metadata.analysis_version = analysis::kAnalysisSubstrateVersion;
            }
            metadata.duration_ms = decoded_ms;
            metadata.sample_rate = decoded->sample_rate;
            analysis::AudioAnalysisAsset built = std::move(*mix).finish(std::move(metadata));
            // Cut short by the cancel: incomplete, never cached.
            if (cancel_point()) return;
            asset = in_.analysis_service->insert_cached(std::move(built));
        }
    }
    mix.reset();
    stages_["asset_cache"] = elapsed_ms();

    if (cancelled()) {
        send(WaveformJobCancelled{});
        return;
    }
    progress("frequency", "Computing frequency color…", 0.7f);
    const auto frequency_started = std::chrono::steady_clock::now();
    std::vector<audio::WaveformBucket> coloured;
    if (asset) coloured = analysis::display_buckets_from_asset(*asset, audio::kDisplayPeakCount);
    if (!coloured.empty()) {
        if (cancel_point()) return;
        stages_["frequency"] = elapsed_ms();
        send(WaveformJobBuckets{std::move(coloured),
                                metrics(decoded_ms, ms_since(frequency_started), audio::kDisplayPeakCount), true});
        job_log()->info(
            "[waveform:timing] path={} cache_lookup={}ms decode={}ms preview_build={}ms basic_ready={}ms "
            "asset_cache={}ms frequency={}ms total={}ms",
            in_.file_path, cache_lookup_ms(), stage("decode"), stage("preview_build"), stage("basic_ready"),
            stage("asset_cache"), stage("frequency"), elapsed_ms());
        job_log()->info("[waveform] ready_frequency path={} buckets={} total_ms={} thread_ms={}", in_.file_path,
                        audio::kDisplayPeakCount, elapsed_ms(), elapsed_ms());
        return;
    }
    stages_["frequency"] = elapsed_ms();
    send(WaveformJobError{"Failed spectral analysis"});
    job_log()->info(
        "[waveform:timing] path={} cache_lookup={}ms decode={}ms preview_build={}ms basic_ready={}ms "
        "asset_cache={}ms frequency=error total={}ms",
        in_.file_path, cache_lookup_ms(), stage("decode"), stage("preview_build"), stage("basic_ready"),
        stage("asset_cache"), elapsed_ms());
    job_log()->info("[waveform] error path={} reason=spectral_analysis thread_ms={}", in_.file_path, elapsed_ms());
}

void WaveformWorker::run() {
    progress("cache_lookup", "Checking waveform cache…", 0.02f);
    if (try_disk_cache()) return;
    stages_["disk_cache_lookup"] = elapsed_ms();
    if (cancel_point()) return;
    progress("cache_lookup", "Using cached analysis…", 0.05f);
    if (try_shared_asset()) return;
    decode_and_analyse();
}

std::shared_ptr<const std::string> ready_event_params(ipc::events::WaveformReady event) {
    ipc::JsonRpcNotification notification = ipc::event_notification(std::move(event));
    return std::make_shared<const std::string>(std::move(*notification.params_json).joined());
}

}  // namespace

std::optional<audio::WaveformCacheSave> waveform_disk_save(const std::string& file_path,
                                                           const WaveformJobBuckets& message) {
    if (!message.file_stamp) return std::nullopt;
    const util::FileStamp& stamp = *message.file_stamp;
    audio::WaveformCacheSave save;
    save.file_path = file_path;
    save.file_size = stamp.size;
    save.file_mtime = {stamp.modified_seconds, stamp.modified_nanos};
    save.peaks = message.peaks;
    save.thumbnail_peaks = message.thumbnail_peaks;
    save.buckets = message.buckets;
    save.decoded_duration_ms = message.metrics.decoded_duration_ms;
    save.bucket_count = message.metrics.bucket_count;
    save.analysis_version = audio::kWaveformAnalysisVersion;
    // Whatever the file's own rate: the entry's rate is never read.
    save.sample_rate = 44100.0f;
    return save;
}

void render_job_event(const std::string& file_path, WaveformJobPeaks& message) {
    message.file_stamp = util::file_stamp(file_path);
    message.event_params = ready_event_params(ipc::events::WaveformReady{
        file_path, "preview", message.metrics.decoded_duration_ms, message.peaks, message.thumbnail_peaks, {}});
}

void render_job_event(const std::string& file_path, WaveformJobBuckets& message) {
    message.file_stamp = util::file_stamp(file_path);
    message.peaks.clear();
    message.peaks.reserve(message.buckets.size());
    for (const audio::WaveformBucket& bucket : message.buckets) message.peaks.push_back(bucket.peak);
    message.thumbnail_peaks = audio::downsample_peaks(message.peaks, audio::kThumbnailLength);
    message.event_params =
        ready_event_params(ipc::events::WaveformReady{file_path, "ready", message.metrics.decoded_duration_ms,
                                                      message.peaks, message.thumbnail_peaks, message.buckets});
    message.disk_save = waveform_disk_save(file_path, message);
}

void run_waveform_thread(WaveformJobInputs inputs) {
    WaveformWorker worker(std::move(inputs));
    worker.run();
}

}  // namespace tiberlin::core
