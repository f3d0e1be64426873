#include "ipc/server/waiting_requests.hpp"

#include <system_error>
#include <utility>

#include "diagnostics/logging.hpp"
#include "ipc/server/line_io.hpp"

namespace tiberlin::ipc::server {

WaitingRequests::WaitingRequests(EngineHandle engine, util::Sender<OutgoingMessage> replies)
    : engine_(std::move(engine)), replies_(std::move(replies)) {}

WaitingRequests::~WaitingRequests() { finish(); }

void WaitingRequests::start_file_work(WaitingRequest request) {
    {
        std::unique_lock lock(mutex_);
        file_work_moved_.wait(lock, [&] { return finished_ || file_work_.size() < kMaxQueuedFileWork; });
        if (!finished_) {
            file_work_.push_back(std::move(request));
            if (file_worker_.joinable()) {
                file_work_wake_.notify_one();
                return;
            }
            try {
                file_worker_ = std::thread([this] { serve_file_work(); });
                return;
            } catch (const std::system_error& e) {
                diagnostics::logger(kServerLogTarget)->error("failed to spawn thread: {}", e.what());
                request = std::move(file_work_.back());
                file_work_.pop_back();
            }
        }
    }
    // No thread for it: the work holds up the request loop, and so stays
    // in order.
    answer(std::move(request), std::stop_token());
}

void WaitingRequests::start(WaitingRequest request) {
    if (request.waiting && request.waiting->file_work) return start_file_work(std::move(request));
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            queue_.push_back(std::move(request));
            if (idle_ > 0 || threads_.size() >= kMaxWaitingThreads) {
                wake_.notify_one();
                return;
            }
            try {
                threads_.emplace_back([this] { serve(stop_.get_token()); });
                return;
            } catch (const std::system_error& e) {
                diagnostics::logger(kServerLogTarget)->error("failed to spawn thread: {}", e.what());
                // A running thread takes the request up in its turn.
                if (!threads_.empty()) return;
                request = std::move(queue_.back());
                queue_.pop_back();
            }
        }
    }
    // No thread to wait on: the wait holds up the request loop, as a
    // request without threads must.
    answer(std::move(request), stop_.get_token());
}

void WaitingRequests::serve(const std::stop_token& stop) {
    for (;;) {
        WaitingRequest request;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            // Queued waits are still answered after a stop: they end at once.
            wake_.wait(lock, [&] { return !queue_.empty() || stop.stop_requested(); });
            --idle_;
            if (queue_.empty()) return;
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        answer(std::move(request), stop);
    }
}

void WaitingRequests::serve_file_work() {
    for (;;) {
        WaitingRequest request;
        {
            std::unique_lock lock(mutex_);
            // The work queued is done also after a stop.
            file_work_wake_.wait(lock, [&] { return !file_work_.empty() || finished_; });
            if (file_work_.empty()) return;
            request = std::move(file_work_.front());
            file_work_.pop_front();
            file_work_busy_ = true;
        }
        file_work_moved_.notify_all();
        // Never cancelled: a save asked for is made.
        answer(std::move(request), std::stop_token());
        {
            std::lock_guard lock(mutex_);
            file_work_busy_ = false;
        }
        file_work_moved_.notify_all();
    }
}

void WaitingRequests::wait_for_file_work() {
    std::unique_lock lock(mutex_);
    file_work_moved_.wait(lock, [&] { return file_work_.empty() && !file_work_busy_; });
}

void WaitingRequests::answer(WaitingRequest request, const std::stop_token& stop) {
    // Events raised while the wait applies its result go out with the reply.
    ReplyFollows events_wait_for_reply;
    JsonRpcResponse reply = finish_waiting(std::move(request), engine_, stop);
    if (!replies_.send(OutgoingMessage(std::move(reply)))) {
        diagnostics::logger(kServerLogTarget)->error("Failed to send response to writer thread");
    }
}

void WaitingRequests::finish() {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        // Under the lock: a thread about to wait sees it.
        stop_.request_stop();
    }
    wake_.notify_all();
    file_work_wake_.notify_all();
    file_work_moved_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    if (file_worker_.joinable()) file_worker_.join();
    replies_ = util::Sender<OutgoingMessage>();
    engine_.reset();
}

}  // namespace tiberlin::ipc::server
