#pragma once
// The bounded queue that carries decoded audio from a decoder thread (the
// producer) to one playing voice whose samples a real-time render callback
// pulls (the consumer). Chunks of interleaved f32 samples move through it
// by value; the writer blocks while the queue is full, the reader never
// blocks and fills any shortfall with silence.
//
//   auto [writer, reader] = streaming_pcm_channel({48000, 2, 8}).value();
//   decoder thread:   writer.push({samples, 48000, 2});  ...  writer.close();
//   render callback:  reader.read_samples(buffer);  then  reader.is_end_of_stream()
//
// The render side never locks, waits, allocates or frees: the queue is a
// ring of slots with atomic indices, and a played-out chunk's storage goes
// back into the slot it came from and is released by the producer's next
// push, off the audio thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace tiberlin::audio {

struct StreamingPcmConfig {
    std::uint32_t sample_rate = 0;    // of every chunk, Hz; > 0
    std::uint16_t channels = 0;       // of every chunk; > 0
    std::size_t capacity_chunks = 0;  // the most chunks the queue holds; > 0

    // The first failing check's text, sample rate first.
    Result<void> validate() const;

    bool operator==(const StreamingPcmConfig&) const = default;
};

// Interleaved samples, frame after frame; any count, a partial last frame
// included. Rate and channel count must be the queue's.
struct PcmChunk {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

// Why a push was refused; the refused chunk is discarded.
enum class StreamingPcmError : std::uint8_t { Cancelled, ReaderDropped, SampleRateMismatch, ChannelCountMismatch };

// "stream cancelled", "reader dropped", "sample rate mismatch", "channel count mismatch".
std::string_view error_text(StreamingPcmError error);

// Why a mixer refuses a stream that is not at its device's rate: mixers
// play every voice at the device's rate, and streams are made at it.
std::string stream_rate_mismatch(std::uint32_t stream_rate, std::uint32_t device_rate);

struct StreamingPcmShared;
class StreamingPcmReader;

// The producing end. Move-only; duplicate() gives a second handle on the
// same stream (a stopper can cancel while a decode thread owns the first).
// Dropping a handle closes the stream unless it was closed or cancelled.
class StreamingPcmWriter {
public:
    StreamingPcmWriter(StreamingPcmWriter&&) noexcept = default;
    StreamingPcmWriter& operator=(StreamingPcmWriter&& other) noexcept;
    StreamingPcmWriter(const StreamingPcmWriter&) = delete;
    StreamingPcmWriter& operator=(const StreamingPcmWriter&) = delete;
    ~StreamingPcmWriter();

    StreamingPcmWriter duplicate() const;

    // Queues the chunk, waiting while the queue is full, until there is room,
    // the stream is cancelled or the reader is gone. Rate and channel count
    // are checked first, so a mismatch is reported even on a cancelled
    // stream. A chunk pushed after close() is still queued.
    std::expected<void, StreamingPcmError> push(PcmChunk chunk);
    // The producer has finished; what is queued still plays.
    void close();
    // Stops the stream early: a waiting push returns at once, later pushes
    // fail; what is queued still plays.
    void cancel();
    bool is_cancelled() const;
    bool is_reader_dropped() const;

    const StreamingPcmConfig& config() const { return config_; }

private:
    friend Result<std::pair<StreamingPcmWriter, StreamingPcmReader>> streaming_pcm_channel(
        const StreamingPcmConfig& config);
    StreamingPcmWriter(std::shared_ptr<StreamingPcmShared> shared, StreamingPcmConfig config);
    void release();

    std::shared_ptr<StreamingPcmShared> shared_;
    StreamingPcmConfig config_;
};

// The consuming end, owned by one voice and read by its render callback.
// Dropping it tells the producer that nobody reads any more.
class StreamingPcmReader {
public:
    StreamingPcmReader(StreamingPcmReader&&) noexcept = default;
    StreamingPcmReader& operator=(StreamingPcmReader&& other) noexcept;
    StreamingPcmReader(const StreamingPcmReader&) = delete;
    StreamingPcmReader& operator=(const StreamingPcmReader&) = delete;
    ~StreamingPcmReader();

    // Fills all of `dst` and returns how many slots got stream data; the
    // rest is silence. Never waits for the producer. A chunk of no samples
    // ends the call with silence; the next call goes on with the chunk after it.
    std::size_t read_samples(std::span<float> dst);
    // Finished (closed or cancelled) and everything played. A read that
    // found the queue empty is what clears the last chunk, so read, then ask.
    bool is_end_of_stream() const;

    const StreamingPcmConfig& config() const { return config_; }

private:
    friend Result<std::pair<StreamingPcmWriter, StreamingPcmReader>> streaming_pcm_channel(
        const StreamingPcmConfig& config);
    StreamingPcmReader(std::shared_ptr<StreamingPcmShared> shared, StreamingPcmConfig config);
    // Swaps the oldest queued chunk in as the current one; false (and no
    // current chunk) when the queue is empty.
    bool take_next_chunk();
    void release();

    std::shared_ptr<StreamingPcmShared> shared_;
    StreamingPcmConfig config_;
    // Private to the render thread: the chunk being played and the read
    // position in it. When there is no current chunk the member may still
    // hold a played-out chunk's storage, which goes back to the queue with
    // the next chunk taken.
    PcmChunk current_;
    bool has_current_ = false;
    std::size_t position_ = 0;
};

// A new stream's two ends, or the config's validation text.
Result<std::pair<StreamingPcmWriter, StreamingPcmReader>> streaming_pcm_channel(const StreamingPcmConfig& config);

}  // namespace tiberlin::audio
