#pragma once
// The writer of the waveform disk cache: one background thread that does
// every save and clean-up of waveform_cache.hpp, fed by a channel the engine
// sends to without waiting, so the tick never touches the disk. Requests
// that arrive while it is busy are done in one pass, with at most one
// clean-up per pass.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "audio/waveform_cache.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

struct DiskCacheSave {
    WaveformCacheSave entry;
};
struct DiskCacheCleanup {
    std::size_t max_files = kWaveformDiskCacheMaxFiles;
};
using DiskCacheOp = std::variant<DiskCacheSave, DiskCacheCleanup>;

class WaveformDiskCacheWorker {
public:
    // Runs `body` on a new thread or throws std::system_error; for tests of
    // a start that fails.
    using ThreadStart = std::function<void(std::function<void()> body)>;

    // Starts the detached writer thread for `dir` (none: it writes nothing
    // and warns once per pass). Fails with "failed to spawn waveform
    // disk-cache worker: {}" when the thread cannot start.
    static Result<WaveformDiskCacheWorker> spawn_with_cache_dir(std::optional<std::filesystem::path> dir);
    static Result<WaveformDiskCacheWorker> spawn_with_cache_dir(std::optional<std::filesystem::path> dir,
                                                                const ThreadStart& start);

    // Closes the channel and waits, at most `limit`, for the thread to finish
    // what is queued: for the process's way out, where a thread still
    // writing would outlive what it uses. Never call it under the engine lock.
    void close_and_wait(std::chrono::milliseconds limit);

    // Never blocks; a request to a thread that is gone is dropped.
    void send(DiskCacheOp op) const { (void)sender_.send(std::move(op)); }

    // Carries out one pass: the saves in arrival order, then the pending
    // clean-up; logs what it did. Both are empty afterwards.
    static void flush_batch(const std::optional<std::filesystem::path>& dir, std::vector<WaveformCacheSave>& batch,
                            std::optional<std::size_t>& pending_cleanup);

    // The thread's loop over a receiver: returns once the channel is closed
    // and drained.
    static void run(const std::optional<std::filesystem::path>& dir, util::Receiver<DiskCacheOp>& requests);

    // Set by the thread when it ends.
    struct Finished {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };

private:
    WaveformDiskCacheWorker(util::Sender<DiskCacheOp> sender, std::shared_ptr<Finished> finished)
        : sender_(std::move(sender)), finished_(std::move(finished)) {}
    // The only sender: dropping the worker closes the channel, and the
    // thread finishes what is queued and ends.
    util::Sender<DiskCacheOp> sender_;
    std::shared_ptr<Finished> finished_;
};

}  // namespace tiberlin::audio
