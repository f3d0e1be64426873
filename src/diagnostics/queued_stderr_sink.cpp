#include "diagnostics/queued_stderr_sink.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "util/background_priority.hpp"

namespace tiberlin::diagnostics {

struct QueuedStderrSink::Queue {
    int fd;
    std::size_t budget;
    // A file on disk: a write never waits for a reader there, so a batch
    // goes in one write rather than a pipe's pieces with a poll each.
    bool regular_file = false;
    std::mutex mutex;
    std::condition_variable wake;     // something queued, or stopping
    std::condition_variable written;  // a batch went out
    std::string queued;
    std::uint64_t queued_count = 0;   // records queued since the start
    std::uint64_t written_count = 0;  // of those, records written (or given up on)
    std::uint64_t dropped = 0;        // records not queued since the last note
    bool stopping = false;
    bool drain_asked = false;  // someone waits for the queue to be written
    // Set once the sink goes: a writer stuck on a reader that takes nothing
    // gives up instead of holding the exit.
    std::atomic<bool> abandoned{false};
    // Bytes the reader has taken: the exit waits on while this moves.
    std::atomic<std::uint64_t> bytes_written{0};
};

namespace {

using namespace std::chrono_literals;

// How long flushing waits for the reader of standard error, and how long the
// exit waits with nothing taken and no room.
constexpr auto kFlushWait = 200ms;
// However busy the machine, the exit's own last records are never waited for
// longer than this.
constexpr auto kExitWaitCap = 3s;
// How long a record may wait in the queue when nobody asks for it sooner.
constexpr auto kWriteInterval = 20ms;
// Past this much queued, the writer is woken at once.
constexpr std::size_t kWakeBytes = 64 * 1024;

// The level colours of a terminal log.
std::string_view level_colour(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "\033[37m";
        case spdlog::level::debug: return "\033[36m";
        case spdlog::level::info: return "\033[32m";
        case spdlog::level::warn: return "\033[33m\033[1m";
        case spdlog::level::err: return "\033[31m\033[1m";
        case spdlog::level::critical: return "\033[1m\033[41m";
        default: return {};
    }
}

// How long the writer waits for room before it looks whether it was given up.
constexpr int kRoomWaitMs = 20;

// Writes the whole text unless the descriptor fails; false once the sink is
// given up. To a pipe or terminal, a piece no larger than PIPE_BUF is
// written only once there is room for it, so the writer never sits in a
// write it cannot leave; a file on disk takes the rest in one write.
bool write_all(QueuedStderrSink::Queue& queue, std::string_view text) {
    while (!text.empty()) {
        if (queue.abandoned.load(std::memory_order_acquire)) return false;
        if (!queue.regular_file) {
            pollfd p{queue.fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, kRoomWaitMs);
            if (ready < 0 && errno != EINTR) return true;
            if (ready <= 0) continue;
            if ((p.revents & (POLLERR | POLLNVAL)) != 0) return true;
        }
        const ssize_t n =
            ::write(queue.fd, text.data(), queue.regular_file ? text.size() : std::min<std::size_t>(text.size(), PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return true;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
        queue.bytes_written.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    }
    return true;
}

// Whether a write to the descriptor would go through now.
bool has_room(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLNVAL)) == 0 && (p.revents & POLLOUT) != 0;
}

void write_queued(const std::shared_ptr<QueuedStderrSink::Queue>& queue) {
    // A batch is written while requests are served: a thread of theirs
    // woken meanwhile takes the processor from it rather than wait.
    util::run_in_background();
    std::string batch;
    std::unique_lock lock(queue->mutex);
    for (;;) {
        // With nothing queued the writer sleeps until a record comes or the
        // sink goes: waking on a timer cost an idle engine CPU for nothing.
        queue->wake.wait(lock, [&] { return !queue->queued.empty() || queue->stopping; });
        if (queue->queued.empty()) return;
        // Records are written a few at a time: a wake-up per record would
        // cost the thread that logged more than the write it saves.
        queue->wake.wait_for(lock, kWriteInterval, [&] {
            return queue->stopping || queue->drain_asked || queue->queued.size() >= kWakeBytes;
        });
        queue->drain_asked = false;
        batch.clear();
        std::swap(batch, queue->queued);
        const std::uint64_t taken = queue->queued_count;
        lock.unlock();
        const bool whole = write_all(*queue, batch);
        lock.lock();
        queue->written_count = taken;
        queue->written.notify_all();
        if (!whole) return;
    }
}

}  // namespace

QueuedStderrSink::QueuedStderrSink(bool colour, int fd, std::size_t budget)
    : colour_(colour), queue_(std::make_shared<Queue>()) {
    queue_->fd = fd;
    queue_->budget = budget;
    struct stat status {};
    queue_->regular_file = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    // The thread starts with every signal blocked: termination is for the
    // process's watcher, and a reader that has gone makes writes fail here
    // instead of ending the process.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        writer_ = std::thread([queue = queue_] { write_queued(queue); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

QueuedStderrSink::~QueuedStderrSink() {
    // The last records (the exit's own among them) are worth more than one
    // moment: on a busy machine the writer may not have run yet, or the
    // reader takes slowly. Only a moment with nothing taken and no room in
    // standard error gives the reader up.
    const auto cap = std::chrono::steady_clock::now() + kExitWaitCap;
    std::uint64_t taken = queue_->bytes_written.load(std::memory_order_relaxed);
    while (!drain(kFlushWait) && std::chrono::steady_clock::now() < cap) {
        const std::uint64_t now_taken = queue_->bytes_written.load(std::memory_order_relaxed);
        if (now_taken == taken && !has_room(queue_->fd)) break;
        taken = now_taken;
    }
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        queue_->wake.notify_all();
    }
    // What the reader did not take within the moment above is given up.
    queue_->abandoned.store(true, std::memory_order_release);
    writer_.join();
}

bool QueuedStderrSink::drain(std::chrono::milliseconds wait) {
    std::unique_lock lock(queue_->mutex);
    const std::uint64_t target = queue_->queued_count;
    queue_->drain_asked = true;
    queue_->wake.notify_one();
    return queue_->written.wait_for(lock, wait, [&] { return queue_->written_count >= target; });
}

void QueuedStderrSink::sink_it_(const spdlog::details::log_msg& msg) {
    formatted_.clear();
    formatter_->format(msg, formatted_);
    const std::string_view text(formatted_.data(), formatted_.size());
    constexpr std::string_view kColourEnd = "\033[m";
    const bool coloured = colour_ && msg.color_range_end > msg.color_range_start && msg.color_range_end <= text.size();
    const std::string_view colour = coloured ? level_colour(msg.level) : std::string_view();
    const std::size_t line_size = text.size() + (coloured ? colour.size() + kColourEnd.size() : 0);

    std::lock_guard lock(queue_->mutex);
    if (queue_->queued.size() + line_size > queue_->budget) {
        ++queue_->dropped;
        return;
    }
    if (queue_->dropped > 0) {
        queue_->queued += fmt::format("{} log records were dropped: standard error was not read\n", queue_->dropped);
        queue_->dropped = 0;
    }
    const bool was_empty = queue_->queued.empty();
    // Put together where it is queued: no line of its own on the way.
    if (coloured) {
        queue_->queued.append(text.substr(0, msg.color_range_start));
        queue_->queued.append(colour);
        queue_->queued.append(text.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start));
        queue_->queued.append(kColourEnd);
        queue_->queued.append(text.substr(msg.color_range_end));
    } else {
        queue_->queued.append(text);
    }
    ++queue_->queued_count;
    // The first record wakes the writer, which waits kWriteInterval for
    // more; past kWakeBytes it writes at once.
    if (was_empty || queue_->queued.size() >= kWakeBytes) queue_->wake.notify_one();
}

void QueuedStderrSink::flush_() { drain(kFlushWait); }

}  // namespace tiberlin::diagnostics
