#pragma once
// Waveforms of audio files: decoding a whole file for analysis, the peak
// envelope, the thumbnail and the display buckets, and bringing them to the
// lengths the front end draws. Everything here runs on analysis threads,
// keeps no state and takes no lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "audio/waveform_bucket.hpp"
#include "audio/waveform_group_sums.hpp"
#include "json/describe.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

// Stamped into every waveform result and cache entry; other versions are
// recomputed.
inline constexpr std::uint32_t kWaveformAnalysisVersion = 5;
// Peaks and buckets of a finished waveform.
inline constexpr std::size_t kDisplayPeakCount = 4000;
inline constexpr std::size_t kThumbnailLength = 200;

// Timing and cache facts of one waveform result (written only).
struct WaveformMetrics {
    std::uint64_t started_at_ms = 0;  // wall clock, since the Unix epoch
    std::uint64_t decoded_duration_ms = 0;
    std::uint64_t analysis_time_ms = 0;
    std::uint64_t total_time_ms = 0;
    std::uint64_t bucket_count = 0;
    bool cache_hit = false;
    std::uint32_t analysis_version = kWaveformAnalysisVersion;
};

// ---- Peaks and buckets ------------------------------------------------------

// `count` slots, each the largest magnitude of its share of the samples,
// scaled so that the loudest slot is 1. Non-finite samples count as 0.
std::vector<float> compute_peaks_from_mono(std::span<const float> samples, std::size_t count);
// Scales the peaks so that the loudest is 1; silent ones are left as they are.
void scale_peaks_to_unit(std::span<float> peaks);
// The largest value of each of `count` equal slices; shorter input (or a
// count of 0) is returned unchanged.
std::vector<float> downsample_peaks(std::span<const float> peaks, std::size_t count);
// Any length: shorter by `downsample_peaks`, longer by linear interpolation.
std::vector<float> resample_peaks(std::span<const float> peaks, std::size_t count);
// Level statistics of `count` slices of the samples, scaled by the file's
// largest magnitude; no frequency bands. Non-finite samples count as 0.
std::vector<WaveformBucket> compute_basic_buckets_from_mono(std::span<const float> samples, std::size_t count);
// Any length: shorter by merging neighbours, longer by repeating them.
std::vector<WaveformBucket> resample_waveform_buckets(std::span<const WaveformBucket> buckets, std::size_t count);
// The same over `len` buckets never held whole: `run(start, end)` gives
// buckets start to end (exclusive), valid until its next call.
using WaveformBucketRun = std::function<std::span<const WaveformBucket>(std::size_t start, std::size_t end)>;
std::vector<WaveformBucket> resample_waveform_buckets(std::size_t len, std::size_t count, const WaveformBucketRun& run);

// compute_peaks_from_mono over blocks of samples as they are decoded, for a
// sequence whose length is known before its first sample. Samples past that
// length fall in the last slot, as a longer sequence's would not: only a
// sequence of exactly `total` samples finishes.
class PeakEnvelopeBuilder {
public:
    PeakEnvelopeBuilder(std::uint64_t total, std::size_t count);
    void push(std::span<const float> samples);
    // The largest magnitude of each slot so far, unscaled.
    const std::vector<float>& slots() const { return peaks_; }
    // The envelope; none unless exactly `total` samples were pushed.
    std::optional<std::vector<float>> finish() &&;

private:
    std::vector<float> peaks_;
    std::vector<std::uint64_t> starts_;  // each slot's first sample; one past the last: the end
    std::uint64_t total_;
    std::uint64_t pushed_ = 0;
    std::size_t slot_ = 0;
};

// compute_basic_buckets_from_mono over blocks of samples, for a sequence of
// `total` samples known in advance. The scale comes from the largest
// magnitude, known only at the end; a bucket whose sums overflow must be
// summed again prescaled, so a second walk then passes `largest` (the first
// walk's) in advance.
class BasicBucketsBuilder {
public:
    BasicBucketsBuilder(std::uint64_t total, std::size_t count, std::optional<float> largest = std::nullopt);
    void push(std::span<const float> samples);
    // The largest finite magnitude pushed so far.
    float largest() const { return largest_; }
    // None unless exactly `total` samples were pushed, or when a bucket
    // overflowed without `largest` given.
    std::optional<std::vector<WaveformBucket>> finish() &&;

    struct Sums {
        float a = 0, lo = 0, hi = 0;
        SlotSums sums;
    };

    // For a walk that adds the samples to these sums beside its own (the
    // analysis levels'), in the order and arithmetic of push: the bucket the
    // next sample falls in and the samples it takes before it is full. None
    // where push must take the samples itself (a prescaled walk, or fewer
    // samples than buckets).
    struct OpenBucket {
        Sums* sums = nullptr;
        std::uint64_t room = 0;
    };
    std::optional<OpenBucket> open_bucket();
    // `n` samples (at most the room) were added to the open bucket's sums.
    void added(std::size_t n);

private:
    std::size_t bucket_of(std::uint64_t index);
    std::uint64_t bucket_end(std::size_t b) const;

    std::uint64_t total_;
    std::size_t count_;
    std::uint64_t chunk_ = 0;
    std::optional<float> prescale_;
    std::vector<Sums> raw_;
    std::vector<Sums> prescaled_;
    std::uint64_t pushed_ = 0;
    std::size_t bucket_ = 0;  // the bucket of the last sample asked about
    float largest_ = 0.0f;
};

// ---- Decoding for analysis ----------------------------------------------------

struct MonoAudio {
    std::vector<float> samples;
    float sample_rate = 0;
};

struct InterleavedAudio {
    std::vector<float> samples;
    float sample_rate = 0;
    std::uint16_t channels = 0;
};

// A growing peak envelope sent while a file decodes.
struct WaveformPreview {
    std::vector<float> peaks;
    std::vector<float> thumbnail_peaks;
    WaveformMetrics metrics;
};
// Takes each preview; it must not block for long (decoding waits on it).
using WaveformPreviewSink = std::function<void(WaveformPreview&&)>;

// The error text of a decode that saw its cancel flag raised.
inline constexpr std::string_view kDecodeCancelled = "Cancelled";

// The whole file as mono frames (the mean of each frame's channels), or why
// not: the file cannot be opened, no decoder accepts it, the decoder fails,
// or it ends more than one block before the frames its header states (a
// truncated file). `cancel`, when given, is tested before every block; a
// decode that sees it raised fails with kDecodeCancelled.
Result<MonoAudio> decode_audio_to_mono(std::string_view path, const std::atomic<bool>* cancel = nullptr);
// Every sample as decoded, channels interleaved.
Result<InterleavedAudio> decode_audio_to_interleaved(std::string_view path, const std::atomic<bool>* cancel = nullptr);
// As `decode_audio_to_mono`, sending `sink` a preview of `preview_len` peaks
// and `thumbnail_len` thumbnail values about every `interval_ms` and once at
// the end. A preview length of 0 gives none without opening the file.
Result<MonoAudio> decode_audio_to_mono_with_preview(std::string_view path, std::size_t preview_len,
                                                    std::size_t thumbnail_len, std::uint64_t interval_ms,
                                                    std::uint64_t started_at_ms, const WaveformPreviewSink& sink,
                                                    const std::atomic<bool>* cancel = nullptr);

// A decode whose mono frames go to the caller block by block instead of
// being kept.
struct MonoStreamStart {
    float sample_rate = 0;
    // The frames the headers state, before the first block; none when they
    // state none. A guess from the bit rate when `frames_estimated`.
    std::optional<std::uint64_t> frames;
    bool frames_estimated = false;
    // The preview's slots lie over exactly `frames` frames: a decode of that
    // many hands back the preview's envelope (MonoStream::envelope), the one
    // compute_peaks_from_mono gives of every frame in the preview's length.
    bool envelope_kept = false;
};
struct MonoStream {
    float sample_rate = 0;
    std::uint64_t frames = 0;
    // Without frames in the headers the preview is made from every sample
    // so far, so those are kept; empty otherwise.
    std::vector<float> kept;
    // The preview's envelope, when MonoStreamStart::envelope_kept and the
    // decode gave the frames the headers state.
    std::optional<std::vector<float>> envelope;
};
using MonoStartSink = std::function<void(const MonoStreamStart&)>;
using MonoBlockSink = std::function<void(std::span<const float>)>;
// As `decode_audio_to_mono_with_preview` (a preview length of 0: no
// preview), `on_start` told the format before the first block.
Result<MonoStream> stream_audio_to_mono(std::string_view path, std::size_t preview_len, std::size_t thumbnail_len,
                                        std::uint64_t interval_ms, std::uint64_t started_at_ms,
                                        const WaveformPreviewSink& sink, const MonoStartSink& on_start,
                                        const MonoBlockSink& on_block, const std::atomic<bool>* cancel = nullptr);

// The duration the file's headers give, without decoding; none when they
// give none.
std::optional<std::uint64_t> probe_audio_duration_ms(std::string_view path);

}  // namespace tiberlin::audio

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(audio::WaveformMetrics, "WaveformMetrics",
                       member("started_at_ms", &T::started_at_ms),
                       member("decoded_duration_ms", &T::decoded_duration_ms),
                       member("analysis_time_ms", &T::analysis_time_ms),
                       member("total_time_ms", &T::total_time_ms),
                       member("bucket_count", &T::bucket_count),
                       member("cache_hit", &T::cache_hit),
                       member("analysis_version", &T::analysis_version));

}  // namespace tiberlin::json

// Compiled once, in waveform.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::WaveformMetrics)
