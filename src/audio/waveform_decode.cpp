// Decoding whole files for analysis through the platform's audio file
// decoders (never the playback decoder): read once, sequentially, behind a
// read buffer, appending to growing sequences. Nothing is sized from the
// file's headers, so a header claiming billions of frames costs nothing
// until the frames are really there.

#include "audio/waveform_decode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "diagnostics/logging.hpp"
#include "platform/filedec/decoder.hpp"
#include "platform/filedec/duration.hpp"
#include "platform/filedec/fd_reader.hpp"
#include "platform/filedec/regular_file.hpp"
#include "util/path_text.hpp"
#include "util/saturating_cast.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::audio {

namespace filedec = platform::filedec;

namespace {

// A probe reads the headers behind a small buffer; a whole decode reads
// behind a large one. The PCM decoder asks for 8 KiB at a time, each a
// system call behind a buffer of that size: some 80,000 for an hour of
// stereo WAV, about a third of its decode.
constexpr std::size_t kProbeReadBufferBytes = 8192;
constexpr std::size_t kDecodeReadBufferBytes = std::size_t{256} << 10;
// Samples asked of the decoder at a time (whole frames, at least one).
constexpr std::size_t kDecodeBlockSamples = 16384;
// Decoded samples one byte of a file may reserve in advance: enough for PCM
// and the usual compressed rates; files packed tighter grow as they decode.
constexpr std::uint64_t kReservedSamplesPerFileByte = 16;

using Stopwatch = std::chrono::steady_clock;

const diagnostics::Log& waveform_log() {
    static const diagnostics::Log log = diagnostics::logger("tiberlin::audio::waveform");
    return log;
}

// The decoder must go before the file it reads.
struct OpenDecoder {
    filedec::RegularFile file;
    std::uint64_t file_bytes = 0;
    std::unique_ptr<filedec::AudioFileDecoder> decoder;
};

// Nothing is logged when a file cannot be opened or decoded: the callers
// report it in their own words.
Result<OpenDecoder> open_for_analysis(std::string_view path, std::size_t read_buffer_bytes) {
    Result<std::filesystem::path> file_path = util::path_from_text(path);
    if (!file_path) return fail(std::move(file_path.error()));
    errno = 0;
    std::optional<filedec::RegularFile> file = filedec::RegularFile::open(*file_path);
    if (!file) {
        const int error = errno;
        return fail("Cannot open audio file: " +
                    (error != 0 ? std::generic_category().message(error) : std::string("not a regular file")));
    }
    Result<std::uint64_t> length = filedec::FdReader::file_length(file->fd());
    if (!length) return fail("Cannot open audio file: " + length.error());
    filedec::DecoderOptions options;
    options.read_buffer_bytes = read_buffer_bytes;
    options.byte_len = *length;
    Result<std::unique_ptr<filedec::AudioFileDecoder>> decoder = filedec::open_audio_file_decoder(file->fd(), options);
    if (!decoder) return fail("Cannot decode audio file: " + decoder.error());
    return OpenDecoder{std::move(*file), *length, std::move(*decoder)};
}

bool decoder_usable(const filedec::AudioFileDecoder& decoder) {
    return decoder.channels() > 0 && decoder.sample_rate() > 0;
}

constexpr std::string_view kUnusableText = "The file has no channels or no sample rate";

std::size_t block_frames(const filedec::AudioFileDecoder& decoder) {
    return std::max<std::size_t>(1, kDecodeBlockSamples / decoder.channels());
}

std::uint64_t frames_to_ms(std::uint64_t frames, std::uint32_t rate) {
    return rate == 0 ? 0 : util::saturating_mul(frames, 1000) / rate;
}

bool decode_cancel_raised(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Hands `on_block` every block of samples until the stream ends. A decoder
// that fails, or a cancel seen between blocks, ends the decode with the
// reason.
template <class OnBlock>
Result<void> read_all(filedec::AudioFileDecoder& decoder, const std::atomic<bool>* cancel, OnBlock&& on_block) {
    const std::size_t channels = decoder.channels();
    std::vector<float> block(block_frames(decoder) * channels);
    std::uint64_t frames = 0;
    for (;;) {
        if (decode_cancel_raised(cancel)) return fail(std::string(kDecodeCancelled));
        Result<std::size_t> got = decoder.read(block);
        if (!got)
            return fail(
                fmt::format("Decoding failed at {} ms: {}", frames_to_ms(frames, decoder.sample_rate()), got.error()));
        if (*got == 0) return {};
        const std::size_t n = std::min(*got, block.size());
        frames += n / channels;
        on_block(std::span<const float>(block.data(), n));
    }
}

// Mono frames from interleaved samples: each frame's sum in channel order
// (from 0, so that -0 sums to +0), divided by the channel count. A frame cut
// short by the end is never completed, so it is dropped.
class MonoMixer {
public:
    explicit MonoMixer(std::uint16_t channels) : channels_(channels), divisor_(static_cast<float>(channels)) {}

    // The frames completed by `samples`, in place of `out`'s contents. A
    // block as long as the one before leaves `out` at its length: its frames
    // are written over the last block's rather than over zeros put there
    // first.
    void mix(std::span<const float> samples, std::vector<float>& out) {
        const std::size_t frames = (filled_ + samples.size()) / channels_;
        if (out.size() != frames) out.resize(frames);
        float* o = out.data();
        std::size_t i = 0;
        while (filled_ != 0 && i < samples.size()) take(samples[i++], o);
        const std::size_t whole = (samples.size() - i) / channels_;
        const float* x = samples.data() + i;
        // The common layouts in loops of their own, which vectorise. A sum
        // times 0.5 is the sum / 2 to the bit (both round the same half
        // once), and a product costs a fraction of a quotient.
        if (channels_ == 2) {
            for (std::size_t k = 0; k < whole; ++k) o[k] = ((0.0f + x[2 * k]) + x[2 * k + 1]) * 0.5f;
        } else if (channels_ == 1) {
            for (std::size_t k = 0; k < whole; ++k) o[k] = (0.0f + x[k]) / divisor_;
        } else {
            for (std::size_t k = 0; k < whole; ++k) {
                float sum = 0.0f;
                for (std::size_t j = 0; j < channels_; ++j) sum += x[k * channels_ + j];
                o[k] = sum / divisor_;
            }
        }
        o += whole;
        i += whole * channels_;
        while (i < samples.size()) take(samples[i++], o);
    }

private:
    // Adds `x` to the open frame; a completed frame is written at `o`, which
    // moves past it.
    void take(float x, float*& o) {
        sum_ += x;
        if (++filled_ == channels_) {
            *o++ = sum_ / divisor_;
            sum_ = 0.0f;
            filled_ = 0;
        }
    }

    std::uint16_t channels_;
    float divisor_;
    float sum_ = 0.0f;
    std::uint16_t filled_ = 0;
};

// The decoder's estimate of its frame count from the file's headers.
std::optional<std::uint64_t> estimated_frames(const filedec::AudioFileDecoder& decoder) {
    const std::optional<std::chrono::nanoseconds> duration = decoder.total_duration();
    if (!duration) return std::nullopt;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(*duration);
    const double seconds = static_cast<double>(whole.count()) + static_cast<double>((*duration - whole).count()) / 1e9;
    return std::max<std::uint64_t>(1, util::saturating_trunc<std::uint64_t>(seconds * decoder.sample_rate()));
}

// A decode that stopped more than one block before the frames the header
// states is a damaged or truncated file, not a short one.
Result<void> check_complete(const filedec::AudioFileDecoder& decoder, std::uint64_t frames) {
    if (decoder.duration_is_estimate()) return {};
    const std::optional<std::uint64_t> expected = estimated_frames(decoder);
    if (!expected || util::saturating_add(frames, block_frames(decoder)) >= *expected) return {};
    const std::uint32_t rate = decoder.sample_rate();
    return fail(fmt::format("The file ends at {} ms of the {} ms its header gives (truncated or damaged)",
                            frames_to_ms(frames, rate), frames_to_ms(*expected, rate)));
}

// Frames to make room for: as many as the header announces, so that an
// hour-long file is not copied at every doubling of its sequence, but never
// more than the file's size allows (at `samples_per_frame` samples a frame),
// so a lying header costs nothing.
std::size_t reserve_for(const filedec::AudioFileDecoder& decoder, std::uint64_t file_bytes,
                        std::size_t samples_per_frame) {
    const std::optional<std::uint64_t> frames = estimated_frames(decoder);
    if (!frames || file_bytes == 0) return 0;
    const std::uint64_t bound = util::saturating_mul(file_bytes, kReservedSamplesPerFileByte) / samples_per_frame;
    // Headers are a little off now and then (encoder delay and padding); a
    // doubling for the last few frames would cost more than the slack.
    const std::uint64_t with_slack = util::saturating_add(*frames, *frames / 64 + 4096);
    return static_cast<std::size_t>(std::min(with_slack, bound));
}

struct PreviewEmitter {
    std::string_view path;
    std::size_t thumbnail_len;
    std::uint64_t started_at_ms;
    float sample_rate;
    Stopwatch::time_point decode_start;
    const WaveformPreviewSink& sink;

    void emit(std::vector<float> peaks, std::uint64_t frames) const {
        const auto decoded_ms = util::saturating_trunc<std::uint64_t>(static_cast<double>(frames) /
                                                                      static_cast<double>(sample_rate) * 1000.0);
        const std::uint64_t elapsed_ms = util::ms_between(decode_start, Stopwatch::now());
        scale_peaks_to_unit(peaks);
        WaveformPreview preview;
        preview.thumbnail_peaks = downsample_peaks(peaks, thumbnail_len);
        const auto filled = std::count_if(peaks.begin(), peaks.end(), [](float v) { return v > 0.0f; });
        waveform_log()->info("[waveform] preview_emit path={} decoded_ms={} elapsed_ms={} buckets_filled={}", path,
                             decoded_ms, elapsed_ms, filled);
        preview.peaks = std::move(peaks);
        preview.metrics.started_at_ms = started_at_ms;
        preview.metrics.decoded_duration_ms = decoded_ms;
        preview.metrics.analysis_time_ms = elapsed_ms;
        preview.metrics.total_time_ms = elapsed_ms;
        preview.metrics.bucket_count = kDisplayPeakCount;
        preview.metrics.cache_hit = false;
        preview.metrics.analysis_version = kWaveformAnalysisVersion;
        if (sink) sink(std::move(preview));
    }
};

// The mono decode behind every preview: each block's frames go to
// `on_block`, and to `kept` when given. The preview's slots are those of the
// frames the headers give; without them it is made from `kept`, which must
// then be given. A preview length of 0 sends none. `envelope`, when given, is
// set to the preview's envelope when the decode gave the frames its slots
// lie over.
template <class OnBlock>
Result<std::uint64_t> mono_blocks(filedec::AudioFileDecoder& decoder, std::string_view path, std::size_t preview_len,
                                  std::size_t thumbnail_len, std::uint64_t interval_ms, std::uint64_t started_at_ms,
                                  const WaveformPreviewSink& sink, std::vector<float>* kept,
                                  const std::atomic<bool>* cancel, OnBlock&& on_block,
                                  std::optional<std::vector<float>>* envelope = nullptr) {
    const auto rate = static_cast<float>(decoder.sample_rate());
    const std::optional<std::uint64_t> estimate = estimated_frames(decoder);
    const auto start = Stopwatch::now();
    const PreviewEmitter emitter{path, thumbnail_len, started_at_ms, rate, start, sink};
    std::optional<PeakEnvelopeBuilder> preview;
    if (preview_len > 0 && estimate) preview.emplace(*estimate, preview_len);
    const auto current_peaks = [&] { return preview ? preview->slots() : compute_peaks_from_mono(*kept, preview_len); };
    auto emitted_at = Stopwatch::now();
    MonoMixer mixer(decoder.channels());
    std::vector<float> mono;
    std::uint64_t frames = 0;
    Result<void> read = read_all(decoder, cancel, [&](std::span<const float> block) {
        mixer.mix(block, mono);
        frames += mono.size();
        if (preview) preview->push(mono);
        if (kept) kept->insert(kept->end(), mono.begin(), mono.end());
        on_block(std::span<const float>(mono));
        // The clock is read once a block (a few milliseconds of audio at
        // most), not once a frame: reading it costs more than the frame.
        if (preview_len > 0 && util::ms_between(emitted_at, Stopwatch::now()) >= interval_ms) {
            emitter.emit(current_peaks(), frames);
            emitted_at = Stopwatch::now();
        }
    });
    if (read) read = check_complete(decoder, frames);
    if (!read) return fail(std::move(read.error()));
    if (preview_len > 0 && frames > 0) emitter.emit(current_peaks(), frames);
    if (envelope && preview) *envelope = std::move(*preview).finish();
    waveform_log()->info("[waveform] decode_complete path={} samples={} total_ms={}", path, frames,
                         util::ms_between(start, Stopwatch::now()));
    return frames;
}

}  // namespace

namespace waveform_decode {

Result<MonoAudio> decode_mono(filedec::AudioFileDecoder& decoder, std::string_view path, std::uint64_t file_bytes,
                              const std::atomic<bool>* cancel) {
    if (!decoder_usable(decoder)) return fail(std::string(kUnusableText));
    const std::uint16_t channels = decoder.channels();
    const auto rate = static_cast<float>(decoder.sample_rate());
    const auto start = Stopwatch::now();
    MonoAudio out;
    out.sample_rate = rate;
    out.samples.reserve(reserve_for(decoder, file_bytes, channels));
    MonoMixer mixer(channels);
    std::vector<float> mono;
    Result<void> read = read_all(decoder, cancel, [&](std::span<const float> block) {
        mixer.mix(block, mono);
        out.samples.insert(out.samples.end(), mono.begin(), mono.end());
    });
    if (read) read = check_complete(decoder, out.samples.size());
    if (!read) return fail(std::move(read.error()));
    waveform_log()->info("[waveform] decode path={} samples={} channels={} sample_rate={} decode_ms={}", path,
                         out.samples.size(), channels, rate, util::ms_between(start, Stopwatch::now()));
    return out;
}

Result<InterleavedAudio> decode_interleaved(filedec::AudioFileDecoder& decoder, std::string_view path,
                                            std::uint64_t file_bytes, const std::atomic<bool>* cancel) {
    if (!decoder_usable(decoder)) return fail(std::string(kUnusableText));
    InterleavedAudio out;
    out.channels = decoder.channels();
    out.sample_rate = static_cast<float>(decoder.sample_rate());
    out.samples.reserve(reserve_for(decoder, file_bytes, out.channels) * out.channels);
    const auto start = Stopwatch::now();
    Result<void> read = read_all(decoder, cancel, [&](std::span<const float> block) {
        out.samples.insert(out.samples.end(), block.begin(), block.end());
    });
    if (read) read = check_complete(decoder, out.samples.size() / out.channels);
    if (!read) return fail(std::move(read.error()));
    waveform_log()->info("[waveform] decode_interleaved path={} samples={} channels={} sample_rate={} decode_ms={}",
                         path, out.samples.size(), out.channels, out.sample_rate,
                         util::ms_between(start, Stopwatch::now()));
    return out;
}

Result<MonoAudio> decode_mono_with_preview(filedec::AudioFileDecoder& decoder, std::string_view path,
                                           std::size_t preview_len, std::size_t thumbnail_len,
                                           std::uint64_t interval_ms, std::uint64_t started_at_ms,
                                           const WaveformPreviewSink& sink, std::uint64_t file_bytes,
                                           const std::atomic<bool>* cancel) {
    if (preview_len == 0) return fail("No preview length");
    if (!decoder_usable(decoder)) return fail(std::string(kUnusableText));
    MonoAudio out;
    out.sample_rate = static_cast<float>(decoder.sample_rate());
    out.samples.reserve(reserve_for(decoder, file_bytes, decoder.channels()));
    Result<std::uint64_t> frames = mono_blocks(decoder, path, preview_len, thumbnail_len, interval_ms, started_at_ms,
                                               sink, &out.samples, cancel, [](std::span<const float>) {});
    if (!frames) return fail(std::move(frames.error()));
    return out;
}

}  // namespace waveform_decode

Result<MonoAudio> decode_audio_to_mono(std::string_view path, const std::atomic<bool>* cancel) {
    Result<OpenDecoder> open = open_for_analysis(path, kDecodeReadBufferBytes);
    if (!open) return fail(std::move(open.error()));
    return waveform_decode::decode_mono(*open->decoder, path, open->file_bytes, cancel);
}

Result<InterleavedAudio> decode_audio_to_interleaved(std::string_view path, const std::atomic<bool>* cancel) {
    Result<OpenDecoder> open = open_for_analysis(path, kDecodeReadBufferBytes);
    if (!open) return fail(std::move(open.error()));
    return waveform_decode::decode_interleaved(*open->decoder, path, open->file_bytes, cancel);
}

Result<MonoAudio> decode_audio_to_mono_with_preview(std::string_view path, std::size_t preview_len,
                                                    std::size_t thumbnail_len, std::uint64_t interval_ms,
                                                    std::uint64_t started_at_ms, const WaveformPreviewSink& sink,
                                                    const std::atomic<bool>* cancel) {
    if (preview_len == 0) return fail("No preview length");
    Result<OpenDecoder> open = open_for_analysis(path, kDecodeReadBufferBytes);
    if (!open) return fail(std::move(open.error()));
    return waveform_decode::decode_mono_with_preview(*open->decoder, path, preview_len, thumbnail_len, interval_ms,
                                                     started_at_ms, sink, open->file_bytes, cancel);
}

Result<MonoStream> stream_audio_to_mono(std::string_view path, std::size_t preview_len, std::size_t thumbnail_len,
                                        std::uint64_t interval_ms, std::uint64_t started_at_ms,
                                        const WaveformPreviewSink& sink, const MonoStartSink& on_start,
                                        const MonoBlockSink& on_block, const std::atomic<bool>* cancel) {
    Result<OpenDecoder> open = open_for_analysis(path, kDecodeReadBufferBytes);
    if (!open) return fail(std::move(open.error()));
    filedec::AudioFileDecoder& decoder = *open->decoder;
    if (!decoder_usable(decoder)) return fail(std::string(kUnusableText));
    MonoStream out;
    out.sample_rate = static_cast<float>(decoder.sample_rate());
    MonoStreamStart start;
    start.sample_rate = out.sample_rate;
    if (const auto duration = decoder.total_duration()) {
        // The decoders state their length as a duration made from a frame
        // count; turned back, it is that count again. A count a frame short
        // would fail the envelope and the buckets at the end of the decode,
        // and the file would be decoded a second time for them.
        start.frames = filedec::frames_of_duration(*duration, decoder.sample_rate());
        start.frames_estimated = decoder.duration_is_estimate();
        // The preview lays its slots over the estimate (mono_blocks).
        start.envelope_kept = preview_len > 0 && estimated_frames(decoder) == start.frames;
    }
    if (on_start) on_start(start);
    if (!start.frames) out.kept.reserve(reserve_for(decoder, open->file_bytes, decoder.channels()));
    Result<std::uint64_t> frames = mono_blocks(
        decoder, path, preview_len, thumbnail_len, interval_ms, started_at_ms, sink, start.frames ? nullptr : &out.kept,
        cancel,
        [&](std::span<const float> block) {
            if (on_block) on_block(block);
        },
        start.envelope_kept ? &out.envelope : nullptr);
    if (!frames) return fail(std::move(frames.error()));
    out.frames = *frames;
    return out;
}

namespace waveform_decode {

std::optional<AudioFormat> probe_audio_format(std::string_view path) {
    Result<OpenDecoder> open = open_for_analysis(path, kProbeReadBufferBytes);
    if (!open || !decoder_usable(*open->decoder)) return std::nullopt;
    return AudioFormat{static_cast<float>(open->decoder->sample_rate()), open->decoder->channels()};
}

}  // namespace waveform_decode

std::optional<std::uint64_t> probe_audio_duration_ms(std::string_view path) {
    Result<OpenDecoder> open = open_for_analysis(path, kProbeReadBufferBytes);
    if (!open || !decoder_usable(*open->decoder)) return std::nullopt;
    const std::optional<std::chrono::nanoseconds> duration = open->decoder->total_duration();
    if (!duration || duration->count() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(duration->count()) / 1'000'000;
}

}  // namespace tiberlin::audio
