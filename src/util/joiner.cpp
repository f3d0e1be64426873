#include "util/joiner.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace tiberlin::util {

Joiner::~Joiner() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Nothing is left queued once the thread has gone, unless it never ran.
    queue_.clear();
}

void Joiner::hand_over(std::vector<std::shared_ptr<const void>> owners) {
    if (owners.empty()) return;
    {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No thread to wait on them: they go here, as they would
                // have without a joiner.
                lock.unlock();
                owners.clear();
                return;
            }
        }
        for (std::shared_ptr<const void>& owner : owners) queue_.push_back(std::move(owner));
    }
    changed_.notify_all();
}

void Joiner::wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Joiner::run() {
    // Linux keeps 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), "stream-joiner");
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything has gone
        std::shared_ptr<const void> next = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        next.reset();
        lock.lock();
        busy_ = false;
        if (queue_.empty()) changed_.notify_all();
    }
}

}  // namespace tiberlin::util
