/*
 * Drains cache requests from a channel on one background thread and turns each burst into a single
 * pass over the disk. The loop sleeps in a blocking receive, then empties the channel without
 * waiting, sorting requests into a list of saves and one optional clean-up limit. Those two live
 * across passes, so each pass must leave them empty, even when it throws. Saves go before the
 * clean-up, which therefore sees the files just written. Failures are logged and not retried, and
 * the sender hears nothing of them.
 */
#include "audio/waveform_disk_cache.hpp"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/logging.hpp"

namespace tiberlin::audio {

namespace {

// Made at start-up and never destroyed: the logger registry may go before
// an engine that a static outlives.
const diagnostics::Log* const kDiskCacheLog =
    new diagnostics::Log(diagnostics::logger("tiberlin::audio::waveform_disk_cache"));
const diagnostics::Log& disk_cache_log() { return *kDiskCacheLog; }

// Takes one request into the batch or the pending clean-up.
void take_request(DiskCacheOp&& op, std::vector<WaveformCacheSave>& batch, std::optional<std::size_t>& cleanup) {
    if (auto* save = std::get_if<DiskCacheSave>(&op)) {
        // Saves are neither merged nor reordered: two for the same path are both carried out, the
        // later one last.
        batch.push_back(std::move(save->entry));
    } else {
        cleanup = std::get<DiskCacheCleanup>(op).max_files;  // the latest wins
    }
}

}  // namespace

void WaveformDiskCacheWorker::flush_batch(const std::optional<std::filesystem::path>& dir,
                                          std::vector<WaveformCacheSave>& batch,
                                          std::optional<std::size_t>& pending_cleanup) {
    if (batch.empty() && !pending_cleanup) return;
    const auto started = std::chrono::steady_clock::now();
    if (!dir) {
        disk_cache_log()->warn("[waveform_disk_cache] could not determine cache directory");
        // Dropped, not kept for later: the caller reuses both across passes, and the saves would
        // pile up in memory.
        batch.clear();
        pending_cleanup.reset();
        return;
    }
    std::size_t saved = 0;
    std::size_t failed = 0;
    for (WaveformCacheSave& save : batch) {
        // Copied first, because the entry is moved into the save call and the failure line still
        // needs its path.
        const std::string path = save.file_path;
        // One failure does not stop the rest: of three saves with the second failing, the summary
        // reads saved=2 failed=1.
        if (auto done = save_waveform_to_disk_cache_dir(*dir, std::move(save)); done) {
            ++saved;
        } else {
            ++failed;
            disk_cache_log()->warn("[waveform_disk_cache] save failed path={} reason={}", path, done.error());
        }
    }
    batch.clear();
    bool cleanup_ran = false;
    if (pending_cleanup) {
        const std::size_t max_files = *pending_cleanup;
        pending_cleanup.reset();
        if (auto done = cleanup_waveform_disk_cache_dir(*dir, max_files); done) {
            cleanup_ran = true;
        } else {
            disk_cache_log()->warn("[waveform_disk_cache] cleanup failed reason={}", done.error());
        }
    }
    const auto elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    disk_cache_log()->info("[waveform_disk_cache] batch saved={} failed={} cleanup_ran={} elapsed_us={}", saved,
                           failed, cleanup_ran, elapsed_us);
}

void WaveformDiskCacheWorker::run(const std::optional<std::filesystem::path>& dir,
                                  util::Receiver<DiskCacheOp>& requests) {
    std::vector<WaveformCacheSave> batch;
    std::optional<std::size_t> cleanup;
    for (;;) {
        auto first = requests.recv();
        if (!first) return;
        take_request(std::move(*first), batch, cleanup);
        bool closed = false;
        for (;;) {
            auto next = requests.try_recv();
            if (next) {
                take_request(std::move(*next), batch, cleanup);
                continue;
            }
            // Nothing received means either an empty channel or a closed one. Only the second ends
            // the thread, and not before the pass below has dealt with what was drained.
            closed = next.is_disconnected();
            break;
        }
        try {
            flush_batch(dir, batch, cleanup);
        } catch (const std::exception& error) {
            // A pass that throws (out of memory) loses its requests, not the thread.
            disk_cache_log()->error("[waveform_disk_cache] batch failed reason={}", error.what());
            batch.clear();
            cleanup.reset();
        }
        if (closed) return;
    }
}

Result<WaveformDiskCacheWorker> WaveformDiskCacheWorker::spawn_with_cache_dir(std::optional<std::filesystem::path> dir,
                                                                              const ThreadStart& start) {
    auto [sender, receiver] = util::Channel<DiskCacheOp>::make();
    // std::function takes only copyable callables, so the receiver is shared rather than held
    // directly. The pointer also lets this non-mutable lambda pass it on as a non-const reference.
    auto body = [dir = std::move(dir), rx = std::make_shared<util::Receiver<DiskCacheOp>>(std::move(receiver))] {
        // Linux keeps 15 characters of a thread's name.
        pthread_setname_np(pthread_self(), "waveform-disk-c");
        run(dir, *rx);
    };
    try {
        start(std::move(body));
    } catch (const std::exception& error) {
        return fail(fmt::format("failed to spawn waveform disk-cache worker: {}", error.what()));
    }
    return WaveformDiskCacheWorker(std::move(sender));
}

std::shared_ptr<const void> WaveformDiskCacheWorker::send_waking_later(DiskCacheOp op) const {
    std::vector<DiskCacheOp> one;
    one.push_back(std::move(op));
    // Queued first, with the wake kept back, so that the request is already there when the thread
    // is woken.
    if (!sender_.send_all(one, false)) return nullptr;
    return sender_.wake_later();
}

}  // namespace tiberlin::audio
