#pragma once
// The ends of threads whose owner, going, waits for them a bounded time only:
// a thread may be in a read or open of a file on a share that stopped
// answering, which no cancel reaches. Each thread raises a flag of its own as
// its last step; the owner waits for the flags, joins the threads that
// ended, and leaves the rest to the process's late threads
// (util/late_threads.hpp), which join them once their call returns. Shared
// with the threads, which may outlive their owner.
//
//   auto ended = ThreadEnds::make_flag();          // the owner, starting a thread
//   ... ends->tell(ended);                         // the thread's last step
//   ends->join_within(std::move(threads), wait);   // the owner, going

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tiberlin::util {

class ThreadEnds {
public:
    // Raised once its thread has nothing left to do but return; read
    // without a lock by whoever joins finished threads as it goes.
    using Flag = std::shared_ptr<std::atomic<bool>>;
    struct Ending {
        std::thread thread;
        Flag ended;
    };

    static Flag make_flag() { return std::make_shared<std::atomic<bool>>(false); }
    // On the thread, as its last step.
    void tell(const Flag& ended);
    // Waits until every thread has told its end, or `wait` has passed; then
    // joins those that ended and leaves the others to the late threads.
    void join_within(std::vector<Ending> threads, std::chrono::milliseconds wait);

private:
    std::mutex mutex_;
    std::condition_variable told_;
};

}  // namespace tiberlin::util
