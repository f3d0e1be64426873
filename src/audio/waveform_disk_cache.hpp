#pragma once
// The writer of the waveform disk cache: one background thread that does
// every save and clean-up of waveform_cache.hpp, fed by a channel the engine
// sends to without waiting, so the tick never touches the disk. Requests
// that arrive while it is busy are done in one pass, with at most one
// clean-up per pass.

#include <cstddef>
#include <filesystem>
#include <memory>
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
    // Runs `body` on a new thread or throws std::system_error.
    using ThreadStart = std::function<void(std::function<void()> body)>;

    // Starts the writer thread for `dir` (none: it writes nothing and warns
    // once per pass) on a thread `start` makes and owns: dropping the worker
    // closes the channel, and the thread finishes what is queued and ends.
    // Fails with "failed to spawn waveform disk-cache worker: {}" when the
    // thread cannot start.
    static Result<WaveformDiskCacheWorker> spawn_with_cache_dir(std::optional<std::filesystem::path> dir,
                                                                const ThreadStart& start);

    WaveformDiskCacheWorker(WaveformDiskCacheWorker&& other) noexcept = default;
    WaveformDiskCacheWorker& operator=(WaveformDiskCacheWorker&& other) noexcept = default;
    WaveformDiskCacheWorker(const WaveformDiskCacheWorker&) = delete;
    WaveformDiskCacheWorker& operator=(const WaveformDiskCacheWorker&) = delete;
    ~WaveformDiskCacheWorker() = default;

    // Never blocks; a request to a thread that is gone is dropped.
    void send(DiskCacheOp op) const { (void)sender_.send(std::move(op)); }
    // The same, the thread left asleep until the last copy of what this
    // returns goes (none when the thread is gone): for a sender that holds
    // a lock the thread's wake-up should not preempt.
    std::shared_ptr<const void> send_waking_later(DiskCacheOp op) const;

    // Carries out one pass: the saves in arrival order, then the pending
    // clean-up; logs what it did. Both are empty afterwards.
    static void flush_batch(const std::optional<std::filesystem::path>& dir, std::vector<WaveformCacheSave>& batch,
                            std::optional<std::size_t>& pending_cleanup);

    // The thread's loop over a receiver: returns once the channel is closed
    // and drained.
    static void run(const std::optional<std::filesystem::path>& dir, util::Receiver<DiskCacheOp>& requests);

private:
    explicit WaveformDiskCacheWorker(util::Sender<DiskCacheOp> sender) : sender_(std::move(sender)) {}
    // The only sender: dropping the worker closes the channel, and the
    // thread finishes what is queued and ends.
    util::Sender<DiskCacheOp> sender_;
};

}  // namespace tiberlin::audio
