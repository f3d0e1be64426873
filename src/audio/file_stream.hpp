#pragma once
// An audio file as a live stream at the output device's rate: opened with
// the platform's file decoders, optionally from a position, converted with a
// windowed-sinc resampler and kept queued by a thread of its own, so a voice
// never waits for a decode.
//
//   auto started = file_stream::start(path, 0, false, 48000);
//   render callback:  started->reader.read_samples(block);
//
// The thread ends at the end of the file (or, looping, when the file can no
// longer be reopened), or when the reader is destroyed, and closes the file
// itself; it is joined by the thread of a later start or by
// stop_decode_threads, never by whoever drops the stream; one still in a
// read that hangs when they stop is left to the process's late threads.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/streaming.hpp"
#include "platform/filedec/decoder.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

// The decoder's samples at another rate. Each output frame is a 64-tap
// Blackman-windowed sinc over the input frames around its position, the
// fractional position picking one of 256 precomputed filter phases. At equal
// rates the samples pass through untouched.
class Resampled {
public:
    static constexpr std::size_t kPhases = 256;
    static constexpr std::size_t kTaps = 64;

    Resampled(std::unique_ptr<platform::filedec::AudioFileDecoder> decoder, std::uint16_t channels,
              std::uint32_t source_rate, std::uint32_t target_rate);

    // The next output sample, none at the end.
    std::optional<float> next();
    // Fills `dst` with the next samples; fewer only at the end.
    std::size_t read(std::span<float> dst);

    std::uint16_t channels() const { return channels_; }
    double ratio() const { return ratio_; }
    // The filter's cutoff relative to the source's Nyquist frequency.
    double cutoff() const { return cutoff_; }
    // The 64 taps of one phase, for input frames -31 to +32 around the position.
    std::span<const float> filter_phase(std::size_t phase) const;

private:
    // Fills the output frame; false at the end.
    bool compute_frame();
    // Takes one input frame from the decoder into `dst`; false at its end.
    bool pull_frame(float* dst);

    std::unique_ptr<platform::filedec::AudioFileDecoder> decoder_;
    std::uint16_t channels_;
    double ratio_;
    double cutoff_;
    bool passthrough_;
    std::vector<float> filter_;  // kPhases x kTaps

    // Decoded samples not yet taken as frames.
    std::vector<float> decoded_;
    std::size_t decoded_pos_ = 0;
    std::size_t decoded_len_ = 0;

    // Input frames base_ .. pulled_ - 1, starting at history_start_ frames in.
    std::vector<float> history_;
    std::size_t history_start_ = 0;
    std::uint64_t base_ = 0;
    std::uint64_t pulled_ = 0;
    double position_ = 0.0;

    std::vector<float> out_frame_;
    std::size_t out_index_;
    bool ended_ = false;
};

namespace file_stream {

inline constexpr std::size_t kChunkFrames = 2048;
inline constexpr std::size_t kQueueChunks = 8;
// How much of a start position is decoded forward rather than sought, so
// the stream lands on it even where the format's seek is coarse.
inline constexpr std::uint64_t kSeekLeadMs = 100;

// Seeks `decoder` to `start_ms` minus the lead and decodes the lead away.
Result<void> position_decoder(platform::filedec::AudioFileDecoder& decoder, std::uint64_t start_ms);

// The file's decoder positioned at `start_ms`; the decoder owns the file.
Result<std::unique_ptr<platform::filedec::AudioFileDecoder>> open(const std::filesystem::path& path,
                                                                  std::uint64_t start_ms);

struct Started {
    StreamingPcmReader reader;
    // The whole file's length, when the decoder knows it.
    std::optional<std::uint64_t> duration_ms;
};

// Opens the file at `start_ms`, queues its first chunk and starts the decode
// thread. A looping stream starts every later pass at the file's beginning.
// A stream prepared for the same start and offered on this thread
// (prepared_streams.hpp) is taken instead, or the failure of its open.
Result<Started> start(const std::filesystem::path& path, std::uint64_t start_ms, bool looping,
                      std::uint32_t target_rate);
// The same over `decoder`, opened and positioned already; `path` is
// reopened for a loop's later passes.
Result<Started> start(std::unique_ptr<platform::filedec::AudioFileDecoder> decoder, const std::filesystem::path& path,
                      bool looping, std::uint32_t target_rate);

// How long stop_decode_threads waits for the threads: a cancelled thread
// ends within one chunk's decode, only a read that hangs outlasts a second.
inline constexpr std::chrono::milliseconds kStopWait{1000};

// Cancels every stream's queue (its reader then plays what is queued and
// ends) and joins every decode thread: for the process's way out. A thread
// still in a read after kStopWait is left to the process's late threads.
void stop_decode_threads();

}  // namespace file_stream

}  // namespace tiberlin::audio
