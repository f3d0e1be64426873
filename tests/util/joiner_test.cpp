#include "util/joiner.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/thread_joins.hpp"

namespace tiberlin::util {
namespace {

// An owner whose going joins its thread, which waits until the gate opens,
// as a decode thread waits in a read of a file that hangs. Notes the thread
// its going ran on.
class HangGate {
public:
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

struct JoinedOwner {
    std::vector<std::string>* order = nullptr;
    std::mutex* order_lock = nullptr;
    std::string name;
    std::thread thread;
    ~JoinedOwner() {
        if (thread.joinable()) thread.join();
        std::array<char, 16> by{};
        ::pthread_getname_np(::pthread_self(), by.data(), by.size());
        const std::lock_guard lock(*order_lock);
        order->push_back(name + " by " + by.data());
    }
};

// Makes owners that record, in order, which thread let them go; an owner
// that waits holds a thread in the gate until it opens.
struct Owners {
    std::vector<std::string> order;
    std::mutex order_lock;
    HangGate gate;

    std::shared_ptr<const void> make(std::string name, bool waits) {
        auto going = std::make_shared<JoinedOwner>();
        going->order = &order;
        going->order_lock = &order_lock;
        going->name = std::move(name);
        if (waits) going->thread = std::thread([this] { gate.wait(); });
        return going;
    }
    // Those gone so far, in order.
    std::vector<std::string> gone() {
        const std::lock_guard lock(order_lock);
        return order;
    }
};

// The owners as the only references to them: a copy left in an initializer
// list could be the last to go, on the test's thread (which would then wait
// on a gate only it opens).
template <class... Owner>
std::vector<std::shared_ptr<const void>> only(Owner&&... owner) {
    std::vector<std::shared_ptr<const void>> list;
    (list.push_back(std::forward<Owner>(owner)), ...);
    return list;
}

// Nothing handed over is let go on the caller's thread, however long its
// thread takes to end; the owners go in the order handed over, and the
// joiner's going waits for them all.
TEST(Joiner, OwnersGoOnItsThreadInOrderAndItsGoingWaitsForThemAll) {
    Owners owners;
    std::vector<std::string> joined_here;
    {
        Joiner joiner;
        {
            const testing::ThreadJoins joins;
            joiner.hand_over(only(owners.make("hanging", true), owners.make("second", false)));
            joiner.hand_over(only(owners.make("third", true)));
            joiner.hand_over({});
            joined_here = joins.seen();
        }
        EXPECT_EQ(joined_here, std::vector<std::string>{});
        EXPECT_EQ(owners.gone(), std::vector<std::string>{}) << "nothing goes while the first still hangs";
        owners.gate.open();
        joiner.wait_idle();
        EXPECT_EQ(owners.gone(), (std::vector<std::string>{"hanging by stream-joiner", "second by stream-joiner",
                                                           "third by stream-joiner"}));
        joiner.hand_over(only(owners.make("last", false)));
    }
    EXPECT_EQ(owners.gone().back(), "last by stream-joiner") << "handed over, then let go as the joiner went";
}

// An owner still hanging when the joiner goes keeps neither its going nor
// the process: past its end wait the joiner's thread is left to the late
// threads, which the process joins within its own bound. That thread goes
// on with what it holds, in order, on state of its own (the joiner is gone).
TEST(Joiner, ItsGoingLeavesAnOwnerThatHangsToTheLateThreads) {
    using namespace std::chrono_literals;
    Owners owners;
    auto joiner = std::make_unique<Joiner>(20ms);
    joiner->hand_over(only(owners.make("hanging", true), owners.make("second", false)));
    auto gone = std::async(std::launch::async, [&] { joiner.reset(); });
    // The wait only keeps a failing test from hanging.
    const bool went = gone.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(went) << "the joiner's going waited for a read that hangs";
    EXPECT_EQ(owners.gone(), std::vector<std::string>{});
    owners.gate.open();
    gone.get();
    // As the process does at its end.
    join_late_threads();
    EXPECT_EQ(owners.gone(), (std::vector<std::string>{"hanging by stream-joiner", "second by stream-joiner"}));
}

}  // namespace
}  // namespace tiberlin::util
