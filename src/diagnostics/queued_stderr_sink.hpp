#pragma once
// Standard error written from a thread of its own. A record is formatted
// where it is logged and queued; the writer thread hands what is queued to
// the descriptor in one write. Whoever logs never waits for the reader of
// standard error: a front end that stops reading it would otherwise stall
// the engine lock, and with it GO, once the pipe filled. Past the budget,
// records are dropped and counted, and a line saying how many goes out
// once there is room again.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

namespace tiberlin::diagnostics {

class QueuedStderrSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::size_t kDefaultBudget = std::size_t{4} << 20;

    QueuedStderrSink(bool colour, int fd, std::size_t budget = kDefaultBudget);
    // What is queued is written first, for as long as the reader takes it
    // within a moment; a reader that takes nothing cannot hold the exit.
    // The writer thread has ended when this returns.
    ~QueuedStderrSink() override;
    QueuedStderrSink(const QueuedStderrSink&) = delete;
    QueuedStderrSink& operator=(const QueuedStderrSink&) = delete;

    // Waits at most `wait` until every record queued so far is written.
    bool drain(std::chrono::milliseconds wait);

    struct Queue;  // shared with the writer thread

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    bool colour_;
    std::shared_ptr<Queue> queue_;
    spdlog::memory_buf_t formatted_;
    std::thread writer_;
};

}  // namespace tiberlin::diagnostics
