// Building analysis assets from decoded samples, the facts of a file, and
// the display buckets of an asset. Called on analysis threads only.

#include "analysis/audio_asset.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "analysis/audio_asset_cache.hpp"
#include "analysis/frame_analysis.hpp"
#include "audio/waveform.hpp"
#include "audio/waveform_decode.hpp"
#include "diagnostics/logging.hpp"
#include "media/ffmpeg_probe.hpp"
#include "util/file_stamp.hpp"
#include "util/large_pages.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::analysis {

namespace {

using AssetStopwatch = std::chrono::steady_clock;

const diagnostics::Log& asset_log() {
    static const diagnostics::Log log = diagnostics::logger("tiberlin::analysis::audio_asset");
    return log;
}

// The first level numbered `level`, or null.
template <class Level>
const Level* first_level(const std::vector<Level>& levels, std::uint8_t level) {
    const auto it = std::find_if(levels.begin(), levels.end(), [&](const Level& l) { return l.level == level; });
    return it == levels.end() ? nullptr : &*it;
}

template <class Level>
const Level* first_level_of(const std::vector<Level>& levels, std::initializer_list<std::uint8_t> preference) {
    for (std::uint8_t level : preference)
        if (const Level* found = first_level(levels, level)) return found;
    return nullptr;
}

}  // namespace

MixAnalyser::MixAnalyser(float sample_rate, const std::atomic<bool>* cancel)
    : levels_(sample_rate),
      frames_(std::make_unique<FrameAnalyser>(sample_rate, true, true, cancel)),
      bands_(sample_rate) {}

MixAnalyser::~MixAnalyser() = default;

void MixAnalyser::expect(std::uint64_t samples) {
    levels_.expect(samples);
    frames_->expect(samples, false);
    bands_.expect(samples);
}

void MixAnalyser::push(std::span<const float> samples, audio::BasicBucketsBuilder* beside) {
    total_ += samples.size();
    levels_.push(samples, beside);
    frames_->push(samples);
    fold_band_energies();
}

// The frames' bands go into their buckets as they come. The one frame of a
// sequence shorter than a window may be centred past its end: it counts,
// but lies in no bucket.
void MixAnalyser::fold_band_energies() {
    frames_->drain_band_energies([this](std::uint64_t centre, const std::array<float, 6>& energies) {
        ++band_frames_;
        if (centre < total_) bands_.add(centre, energies);
    });
}

AudioAnalysisAsset MixAnalyser::finish(AudioAnalysisMetadata metadata) && {
    AudioAnalysisAsset asset;
    asset.metadata = std::move(metadata);
    asset.waveform_levels = std::move(levels_).finish();
    frames_->finish();
    fold_band_energies();
    // Nothing when the band analysis did not run (a cancel, no usable rate).
    if (frames_->take_band_energies() && band_frames_ > 0) asset.frequency_levels = std::move(bands_).finish(total_);
    asset.onset_curve = frames_->take_onset_curve();
    asset.generated_at_ms = util::wall_clock_ms();
    return asset;
}

AudioAnalysisAsset AudioAnalysisAsset::from_samples(AudioAnalysisMetadata metadata, std::span<const float> samples,
                                                    float sample_rate, const std::atomic<bool>* cancel) {
    const auto start = AssetStopwatch::now();
    MixAnalyser mix(sample_rate, cancel);
    mix.push(samples);
    const std::string path = metadata.file_path;
    AudioAnalysisAsset asset = std::move(mix).finish(std::move(metadata));
    asset_log()->info("[analysis-asset] prepared path={} samples={} sr={} total_ms={}", path, samples.size(),
                      sample_rate, util::ms_between(start, AssetStopwatch::now()));
    return asset;
}

AudioAnalysisAsset AudioAnalysisAsset::from_interleaved_samples(AudioAnalysisMetadata metadata,
                                                                std::span<const float> samples, std::uint16_t channels,
                                                                float sample_rate, const std::atomic<bool>* cancel) {
    const auto start = AssetStopwatch::now();
    const std::size_t c = channels >= 2 ? channels : 1;
    const std::size_t frames = samples.size() / c;
    // The mix is made and analysed a block at a time. Non-finite samples
    // pass into it as they are; the analyses count them as silence.
    MixAnalyser analyser(sample_rate, cancel);
    {
        constexpr std::size_t kMixBlockFrames = 16384;
        std::vector<float> mix(std::min(frames, kMixBlockFrames));
        const auto divisor = static_cast<float>(c);
        for (std::size_t at = 0; at < frames; at += mix.size()) {
            const std::size_t n = std::min(mix.size(), frames - at);
            for (std::size_t i = 0; i < n; ++i) {
                float sum = 0.0f;
                for (std::size_t j = 0; j < c; ++j) sum += samples[(at + i) * c + j];
                mix[i] = sum / divisor;
            }
            analyser.push(std::span<const float>(mix.data(), n));
        }
    }
    const std::string path = metadata.file_path;
    AudioAnalysisAsset asset = std::move(analyser).finish(std::move(metadata));
    const std::uint64_t mix_ms = util::ms_between(start, AssetStopwatch::now());

    std::vector<ChannelWaveformLane> lanes;
    if (channels >= 2) {
        lanes.reserve(channels);
        std::vector<float> lane(frames);
        for (std::uint16_t j = 0; j < channels; ++j) {
            if (cancel && cancel->load(std::memory_order_relaxed)) break;
            for (std::size_t i = 0; i < frames; ++i) lane[i] = samples[i * c + j];
            lanes.push_back(ChannelWaveformLane{j, std::nullopt, compute_waveform_levels_default(lane, sample_rate)});
        }
    }
    asset_log()->info("[analysis-asset] prepared_interleaved path={} frames={} channels={} sr={} mix_ms={} total_ms={}",
                      path, frames, channels, sample_rate, mix_ms, util::ms_between(start, AssetStopwatch::now()));
    asset.channel_waveform_levels = std::move(lanes);
    return asset;
}

AudioAnalysisAsset AudioAnalysisAsset::new_stub(AudioAnalysisMetadata metadata) {
    AudioAnalysisAsset asset;
    asset.metadata = std::move(metadata);
    asset.generated_at_ms = util::wall_clock_ms();
    return asset;
}

Result<AudioAnalysisMetadata> AudioAnalysisMetadata::from_path(std::string_view path) {
    // The file version as the analysis cache keys it.
    auto key = AnalysisCacheKey::from_path(path, kAnalysisSubstrateVersion);
    if (!key) return fail(std::move(key.error()));
    AudioAnalysisMetadata out;
    out.file_path = std::move(key->file_path);
    out.file_size = key->file_size;
    out.file_modified_ms = key->file_modified_ms;
    out.duration_ms = audio::probe_audio_duration_ms(path).value_or(0);
    if (const auto format = audio::waveform_decode::probe_audio_format(path)) {
        out.sample_rate = format->sample_rate;
        out.channels = format->channels;
    }
    media::FfmpegProbeBackend probe;
    if (media::MediaResult<media::MediaInfo> info_probe = probe.probe(out.file_path); info_probe) {
        const auto audio =
            std::find_if(info_probe->streams.begin(), info_probe->streams.end(),
                         [](const media::MediaStreamInfo& s) { return s.kind == media::MediaStreamKind::Audio; });
        if (audio != info_probe->streams.end()) out.channel_layout_name = audio->channel_layout_name;
    }
    out.analysis_version = kAnalysisSubstrateVersion;
    return out;
}

namespace {

// A summary bucket as a display bucket, with the bands of the same index
// when there are any.
audio::WaveformBucket display_bucket(const WaveformSummaryBucket& s, const FrequencyBandBucket* f) {
    audio::WaveformBucket b;
    b.peak = s.peak;
    b.low = s.peak;
    b.mid = s.peak;
    b.high = s.peak;
    b.min = s.min;
    b.max = s.max;
    b.rms = s.rms;
    b.abs_avg = s.abs_avg;
    if (f != nullptr) {
        b.freq_sub = f->sub;
        b.freq_low = f->low;
        b.freq_low_mid = f->low_mid;
        b.freq_mid = f->mid;
        b.freq_high = f->high;
        b.freq_air = f->air;
        // The two band enumerations list the same bands in the same order.
        b.dominant_band = static_cast<audio::DominantBand>(static_cast<std::uint8_t>(f->dominant_band));
    }
    return b;
}

// The finest waveform level, and the bands paired with it by index, not by
// time.
struct DisplaySource {
    const WaveformLevel* chosen = nullptr;
    const FrequencyBandLevel* bands = nullptr;

    explicit DisplaySource(const AudioAnalysisAsset& asset)
        : chosen(first_level_of(asset.waveform_levels, {2, 1, 0})),
          bands(chosen ? first_level_of(asset.frequency_levels, {chosen->level, 1, 0}) : nullptr) {}
    audio::WaveformBucket bucket(std::size_t i) const {
        const FrequencyBandBucket* f = bands != nullptr && i < bands->buckets.size() ? &bands->buckets[i] : nullptr;
        return display_bucket(chosen->buckets[i], f);
    }
};

}  // namespace

std::optional<LegacyWaveformData> legacy_waveform_data_from_asset(const AudioAnalysisAsset& asset) {
    const DisplaySource source(asset);
    if (source.chosen == nullptr) return std::nullopt;
    const WaveformLevel* thumbnail = first_level(asset.waveform_levels, 0);
    if (thumbnail == nullptr) thumbnail = source.chosen;

    LegacyWaveformData out;
    const std::size_t count = source.chosen->buckets.size();
    // Tens of megabytes for an hour's finest level.
    util::reserve_large(out.buckets, count);
    util::reserve_large(out.peaks, count);
    for (std::size_t i = 0; i < count; ++i) {
        out.buckets.push_back(source.bucket(i));
        out.peaks.push_back(source.chosen->buckets[i].peak);
    }
    out.thumbnail_peaks.reserve(thumbnail->buckets.size());
    for (const WaveformSummaryBucket& s : thumbnail->buckets) out.thumbnail_peaks.push_back(s.peak);
    return out;
}

std::vector<audio::WaveformBucket> display_buckets_from_asset(const AudioAnalysisAsset& asset, std::size_t count) {
    const DisplaySource source(asset);
    if (source.chosen == nullptr) return {};
    std::vector<audio::WaveformBucket> run;
    return audio::resample_waveform_buckets(source.chosen->buckets.size(), count,
                                            [&](std::size_t start, std::size_t end) {
                                                run.clear();
                                                for (std::size_t i = start; i < end; ++i)
                                                    run.push_back(source.bucket(i));
                                                return std::span<const audio::WaveformBucket>(run);
                                            });
}

}  // namespace tiberlin::analysis

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::AudioAnalysisAsset)
