#include "ipc/server/waiting_requests.hpp"

#include <system_error>
#include <utility>

#include "diagnostics/logging.hpp"
#include "ipc/server/line_io.hpp"

namespace tiberlin::ipc::server {

WaitingRequests::WaitingRequests(EngineHandle engine, util::Sender<OutgoingMessage> replies)
    : engine_(std::move(engine)), replies_(std::move(replies)) {}

WaitingRequests::~WaitingRequests() { finish(); }

void WaitingRequests::start(WaitingRequest request) {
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
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    replies_ = util::Sender<OutgoingMessage>();
    engine_.reset();
}

}  // namespace tiberlin::ipc::server
