#pragma once
// The analysis asset of one version of an audio file: its facts, waveform
// summaries at 150, 30 and 5 ms for the mix and for each channel, six-band
// magnitudes at the same resolutions, and the onset curve. Computed once on
// an analysis thread from the decoded samples, then shared read-only; turned
// into display buckets for the waveform jobs.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/audio_analysis_metadata.hpp"
#include "analysis/channel_waveform_lane.hpp"
#include "analysis/frequency_band_level.hpp"
#include "analysis/onset_strength_curve.hpp"
#include "analysis/waveform_level.hpp"
#include "audio/waveform_bucket.hpp"
#include "json/describe.hpp"

namespace tiberlin::audio {
class BasicBucketsBuilder;
}

namespace tiberlin::analysis {

// Stamped into the metadata of every asset this system builds.
inline constexpr std::uint32_t kAnalysisSubstrateVersion = 7;

struct AudioAnalysisAsset {
    AudioAnalysisMetadata metadata;
    std::vector<WaveformLevel> waveform_levels;  // levels 0, 1, 2 of the mix, or none
    std::vector<FrequencyBandLevel> frequency_levels;
    std::vector<ChannelWaveformLane> channel_waveform_levels;  // empty for mono files and stubs
    std::optional<OnsetStrengthCurve> onset_curve;
    std::uint64_t generated_at_ms = 0;  // wall clock, since the Unix epoch

    // The metadata is taken over as given. `cancel` (may be null) is tested
    // per block of analysis frames: once it is raised the analyses stop and
    // the asset returned is incomplete, for the caller to drop.
    static AudioAnalysisAsset from_samples(AudioAnalysisMetadata metadata, std::span<const float> samples,
                                           float sample_rate, const std::atomic<bool>* cancel = nullptr);
    // Mixes to mono for the mix's analyses; a lane per channel when there
    // are two or more. A channel count of 0 counts as 1.
    static AudioAnalysisAsset from_interleaved_samples(AudioAnalysisMetadata metadata, std::span<const float> samples,
                                                       std::uint16_t channels, float sample_rate,
                                                       const std::atomic<bool>* cancel = nullptr);
    // For a file that cannot be decoded: the metadata and nothing else.
    static AudioAnalysisAsset new_stub(AudioAnalysisMetadata metadata);

    bool operator==(const AudioAnalysisAsset&) const = default;
};

// ---- Waveform levels and frequency bands --------------------------------------

// Samples per bucket at `level` (0: 150 ms, 1: 30 ms, 2: 5 ms) of `sample_rate`;
// at least 1.
std::uint64_t analysis_bucket_size(float sample_rate, std::uint8_t level);

std::vector<WaveformLevel> compute_waveform_levels_default(std::span<const float> samples, float sample_rate);
// The same levels from blocks of samples as they come: a bucket is
// summarised as soon as it is full, so only the summaries are held.
class WaveformLevelsBuilder {
public:
    explicit WaveformLevelsBuilder(float sample_rate);
    ~WaveformLevelsBuilder();
    WaveformLevelsBuilder(WaveformLevelsBuilder&&) noexcept;
    // Makes room for the buckets of about `samples` samples at once, so that
    // an hour's levels are not copied as they grow (a hint: more or fewer
    // may come).
    void expect(std::uint64_t samples);
    // `beside`, when given, is pushed the same samples in the same walk:
    // the waveform job's display buckets, whose sums would otherwise each
    // wait out their own chain of additions over every sample.
    void push(std::span<const float> samples, audio::BasicBucketsBuilder* beside = nullptr);
    // The levels of every sample pushed; none without samples or without a
    // positive finite rate.
    std::vector<WaveformLevel> finish() &&;

private:
    struct Level;
    std::vector<Level> levels_;
    std::uint64_t total_ = 0;
};

// The FFT bins, first to last inclusive, that a band sums; none when the
// band lies at or above the Nyquist frequency.
struct BandBins {
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const BandBins&) const = default;
};
std::array<std::optional<BandBins>, 6> frequency_band_bins(float sample_rate);

// Per analysis frame: the magnitude sum of each band (Sub to Air), and the
// sample position of the frame's centre (ascending).
struct FrameBandEnergies {
    std::vector<std::array<float, 6>> energies;
    std::vector<std::uint64_t> centres;
};
// Every analysis that walks frames tests `cancel` (may be null) per this
// many frames and gives up (none, or nothing) once it is raised.
inline constexpr std::size_t kAnalysisCancelFrames = 256;
std::optional<FrequencyBandLevel> build_frequency_band_level(const FrameBandEnergies& frames,
                                                             std::uint64_t total_samples, std::uint64_t bucket_size,
                                                             std::uint8_t level);
// The band levels 0, 1 and 2 from the frames' energies as they come, the
// same as build_frequency_band_level over all of them at the end: each frame
// is folded into its buckets at once, so no frame is held.
class FrequencyLevelsBuilder {
public:
    explicit FrequencyLevelsBuilder(float sample_rate);
    ~FrequencyLevelsBuilder();
    FrequencyLevelsBuilder(FrequencyLevelsBuilder&&) noexcept;
    // Room for the buckets of about `samples` samples at once (a hint).
    void expect(std::uint64_t samples);
    // The next frame: centred past every earlier one and before the last
    // sample of the sequence.
    void add(std::uint64_t centre, const std::array<float, 6>& energies);
    // The levels of a sequence of `total_samples`, at least one frame given
    // or not.
    std::vector<FrequencyBandLevel> finish(std::uint64_t total_samples) &&;

private:
    struct Level;
    std::vector<Level> levels_;
};

// ---- Waveform data of an asset ----------------------------------------------------

struct LegacyWaveformData {
    std::vector<audio::WaveformBucket> buckets;
    std::vector<float> peaks;
    std::vector<float> thumbnail_peaks;
};

// The finest waveform level as display buckets (with the bands of the same
// level) and peaks, and the coarsest as the thumbnail; none for an asset
// without waveform levels.
std::optional<LegacyWaveformData> legacy_waveform_data_from_asset(const AudioAnalysisAsset& asset);
// Those display buckets resampled to `count`, made a run at a time rather
// than all at once (an hour's finest level is some 700,000); none for an
// asset without waveform levels.
std::vector<audio::WaveformBucket> display_buckets_from_asset(const AudioAnalysisAsset& asset, std::size_t count);

// ---- Streaming ---------------------------------------------------------------------

class FrameAnalyser;

// The analyses of the mix (waveform levels, bands, onset curve) from blocks
// of mono samples as they are decoded: one walk over them, the samples never
// held whole. The asset is that of from_samples over the same samples.
class MixAnalyser {
public:
    // `cancel` as for from_samples.
    explicit MixAnalyser(float sample_rate, const std::atomic<bool>* cancel = nullptr);
    ~MixAnalyser();
    MixAnalyser(const MixAnalyser&) = delete;
    MixAnalyser& operator=(const MixAnalyser&) = delete;

    // About this many samples will come (a hint, as for the levels).
    void expect(std::uint64_t samples);
    // `beside` as for WaveformLevelsBuilder::push.
    void push(std::span<const float> samples, audio::BasicBucketsBuilder* beside = nullptr);
    // The metadata is taken over as given.
    AudioAnalysisAsset finish(AudioAnalysisMetadata metadata) &&;

private:
    void fold_band_energies();

    std::uint64_t total_ = 0;
    WaveformLevelsBuilder levels_;
    std::unique_ptr<FrameAnalyser> frames_;
    FrequencyLevelsBuilder bands_;
    std::uint64_t band_frames_ = 0;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(analysis::AudioAnalysisAsset, "AudioAnalysisAsset",
                       member("metadata", &T::metadata),
                       member("waveform_levels", &T::waveform_levels),
                       member("frequency_levels", &T::frequency_levels),
                       member("channel_waveform_levels", &T::channel_waveform_levels).defaulted().omit_when_empty(),
                       member("onset_curve", &T::onset_curve),
                       member("generated_at_ms", &T::generated_at_ms));

}  // namespace tiberlin::json

// Compiled once, in audio_asset.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::AudioAnalysisAsset)
