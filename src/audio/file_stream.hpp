#pragma once
// An audio file as a live stream at the output device's rate: opened with
// the platform's file decoders, optionally from a position, converted to the
// device's rate by libswresample and kept queued by a thread of its own, so
// a voice never waits for a decode.
//
//   auto started = file_stream::start(path, 0, false, 48000);
//   render callback:  started->reader.read_samples(block);
//
// The thread ends at the end of the file (or, looping, when the file can no
// longer be reopened), or when the reader is destroyed, and closes the file
// itself; it is joined by the thread of a later start or by
// stop_decode_threads, never by whoever drops the stream; one still in a
// read that hangs when they stop is left to the process's late threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/streaming.hpp"
#include "platform/filedec/decoder.hpp"
#include "platform/filedec/resampler.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

// The decoder's samples at another rate, converted by libswresample on the
// thread that reads them; at equal rates they pass through untouched. A
// looping stream hands over the next pass's decoder at the end of each one:
// the conversion runs on across the seam, so every pass keeps the timing of
// one continuous stream.
class Resampled {
public:
    // Where the next pass comes from: a decoder from the file's beginning,
    // or none to end the stream.
    using NextPass = std::function<std::unique_ptr<platform::filedec::AudioFileDecoder>()>;

    // Fails only when the converter cannot be made for these rates.
    static Result<Resampled> create(std::unique_ptr<platform::filedec::AudioFileDecoder> decoder,
                                    std::uint16_t channels, std::uint32_t source_rate, std::uint32_t target_rate,
                                    NextPass next_pass = {});

    // Fills `dst` with the next samples (whole frames); fewer only at the end.
    std::size_t read(std::span<float> dst);

    std::uint16_t channels() const { return channels_; }

private:
    Resampled(std::unique_ptr<platform::filedec::AudioFileDecoder> decoder, std::uint16_t channels,
              std::optional<platform::filedec::Resampler> converter, NextPass next_pass);
    // Decoded samples of the current pass into `dst`, whole frames; 0 at
    // the pass's end (or a decode error, which ends it the same way).
    std::size_t decode(std::span<float> dst);
    // Converted samples into `pending_`; false once nothing is left.
    bool refill();
    // The next pass's decoder; false when there is none.
    bool next_pass();

    std::unique_ptr<platform::filedec::AudioFileDecoder> decoder_;
    std::uint16_t channels_;
    std::optional<platform::filedec::Resampler> converter_;
    NextPass next_pass_;
    std::vector<float> decoded_;
    // Converted samples not handed out yet (the converter's own buffer).
    std::span<const float> pending_;
    bool pass_has_samples_ = false;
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
