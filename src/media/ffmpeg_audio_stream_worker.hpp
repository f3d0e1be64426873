#pragma once
// The sound of a video (or any media file FFmpeg opens) as a stream: a
// thread of its own decodes the file block by block into a streaming PCM
// queue whose reader plays it. It starts at a position, can loop back to a
// loop start, can be cancelled at any time, and keeps the error that ended
// it for the engine's tick to collect.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/streaming.hpp"
#include "media/backend.hpp"
#include "util/result.hpp"

namespace tiberlin::media {

inline constexpr std::size_t kMaxStreamChunkFrames = 32768;
inline constexpr std::size_t kMaxStreamCapacityChunks = 256;

struct FfmpegAudioStreamRequest {
    std::filesystem::path path;
    // Where decoding starts; none or 0 is the beginning.
    std::optional<std::uint64_t> start_ms;
    // Frames per pushed chunk, 1 to kMaxStreamChunkFrames.
    std::size_t chunk_frames = 1024;
    // Clamped to 1..kMaxStreamCapacityChunks.
    std::size_t capacity_chunks = 10;
    // Where every later pass begins when looping.
    std::uint64_t loop_start_ms = 0;
    bool looping = false;
    // The rate the reader plays at: the sound is resampled to it when the
    // file's rate differs. None plays at the file's rate.
    std::optional<std::uint32_t> output_sample_rate;
};

// The text of the error that ended a decode thread, shared with its worker.
class StreamErrorSlot {
public:
    void store(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    std::optional<std::string> copy() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

class FfmpegAudioStreamWorker {
public:
    using Started = std::pair<FfmpegAudioStreamWorker, audio::StreamingPcmReader>;

    // Opens the file, seeks to the start and starts the decode thread; the
    // worker and the reader of its queue, or why it could not start (nothing
    // is left running then).
    static Result<Started> start(FfmpegAudioStreamRequest request);
    // The same over `backend`, which the decode thread takes over.
    static Result<Started> start(FfmpegAudioStreamRequest request, std::unique_ptr<MediaAudioDecodeBackend> backend);

    FfmpegAudioStreamWorker(FfmpegAudioStreamWorker&&) noexcept = default;
    FfmpegAudioStreamWorker& operator=(FfmpegAudioStreamWorker&& other) noexcept;
    FfmpegAudioStreamWorker(const FfmpegAudioStreamWorker&) = delete;
    FfmpegAudioStreamWorker& operator=(const FfmpegAudioStreamWorker&) = delete;
    // Cancels as cancel() does and joins the thread, which then ends within
    // one packet's decode.
    ~FfmpegAudioStreamWorker();

    // Stops the thread: sets the flag and cancels the queue, which wakes a
    // thread waiting to push. Returns at once.
    void cancel();
    // Waits for the thread to end (cancel first, so that the wait is short),
    // then ends the worker.
    void join() &&;
    // The error that ended the thread, if one did.
    std::optional<std::string> error() const;

private:
    FfmpegAudioStreamWorker(std::thread handle, std::shared_ptr<std::atomic<bool>> cancel_flag,
                            std::shared_ptr<StreamErrorSlot> error_slot, audio::StreamingPcmWriter writer);
    void release() noexcept;

    std::thread handle_;
    std::shared_ptr<std::atomic<bool>> cancel_flag_;
    std::shared_ptr<StreamErrorSlot> error_slot_;
    std::optional<audio::StreamingPcmWriter> writer_;  // a duplicate, used only to cancel
};

// The (key, error text) of every worker of `workers` (a map from cue id to
// worker) that has one, in the map's order.
template <class WorkerMap>
std::vector<std::pair<typename WorkerMap::key_type, std::string>> collect_stream_worker_errors(const WorkerMap& workers) {
    std::vector<std::pair<typename WorkerMap::key_type, std::string>> errors;
    for (const auto& [key, worker] : workers)
        if (std::optional<std::string> text = worker.error()) errors.emplace_back(key, std::move(*text));
    return errors;
}

}  // namespace tiberlin::media
