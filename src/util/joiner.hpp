#pragma once
// How a thread ends: joined by its owner, which waits a bounded time only
// where the thread may be inside a call that no cancel reaches (a read or
// open of a file on a share that stopped answering, a device that does not
// answer). What outlasts the bound is left to the process's late threads,
// joined before the process ends within its own bound; nothing is detached.
//
// - `Joiner`: a thread of its own that lets go of owners whose going joins a
//   thread, so that whoever hands them over (the engine lock's holder, the
//   request loop, the tick) waits for none of them.
// - `ThreadEnds`: an owner's bounded wait for threads that tell their end.
// - `adopt_late_thread`: a thread its owner gave up waiting for.
//
//   worker.cancel();                       // under the lock
//   gone.push_back(make_shared<Worker>(std::move(worker)));
//   ...                                    // the lock let go
//   joiner.hand_over(std::move(gone));     // joined there, in order

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tiberlin::util {

// The ends of threads whose owner, going, waits for them a bounded time.
// Each thread raises a flag of its own as its last step; the owner waits for
// the flags, joins the threads that ended and leaves the rest to the late
// threads. Shared with the threads, which may outlive their owner.
//
//   auto ended = ThreadEnds::make_flag();          // the owner, starting a thread
//   ... ends->tell(ended);                         // the thread's last step
//   ends->join_within(std::move(threads), wait);   // the owner, going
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

class Joiner {
public:
    // A cancelled decode thread ends within a packet's decode: a second is
    // ample; only a read that hangs outlasts it.
    static constexpr std::chrono::milliseconds kEndWait{1000};

    explicit Joiner(std::chrono::milliseconds end_wait = kEndWait);
    // Waits up to the end wait for everything handed over to go, then joins
    // the thread; past it, leaves the thread to the late threads, still
    // letting go of what it holds, in order, on state of its own.
    ~Joiner();
    Joiner(const Joiner&) = delete;
    Joiner& operator=(const Joiner&) = delete;

    // Let go of on the joiner's thread, in the order handed over (its thread
    // starts with the first); here when that thread cannot start.
    void hand_over(std::vector<std::shared_ptr<const void>> owners);
    // Waits until everything handed over so far has gone (tests).
    void wait_idle();

private:
    // Shared with the thread, which may outlive the joiner.
    struct State;

    std::chrono::milliseconds end_wait_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Keeps `thread` until join_late_threads. A thread that cannot be joined is
// ignored.
void adopt_late_thread(std::thread thread);

// Joins every thread handed over so far, waiting for each to end. The
// process calls it once its engine has gone; it also runs when the process
// exits, for threads handed over later.
void join_late_threads();

// The same, giving up after `limit`: false when a thread is still inside
// its call then (a device server that never answers). The process cannot
// wait for such a thread and cannot unwind past it either (its libraries'
// state is in use), so it must end with std::_Exit once its own work is
// done; the thread waiting for them is left to that end.
bool join_late_threads_within(std::chrono::milliseconds limit);

}  // namespace tiberlin::util
