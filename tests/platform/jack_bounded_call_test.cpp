// Calls into a JACK server that may not answer: a call that does not return
// within its bound is given up on, JACK then counts as not answering (later
// calls are refused without running, server marks say gone) until the call
// returns; and the process end waits only so long for such a thread.
// Needs no JACK server: the calls here only wait on the test's own gate.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/jack_server.hpp"
#include "util/late_threads.hpp"

namespace tiberlin::platform {
namespace {

using namespace std::chrono_literals;

// A door the test opens; a call waiting at it stands for a server that
// does not answer.
struct Door {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;

    void pass() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return open; });
    }
    void let_through() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(JackBoundedCall, AHungCallIsGivenUpAndJackIsLeftAloneUntilItReturns) {
    ASSERT_TRUE(jack_answering());
    // An answering call runs to its end before the caller goes on.
    int answered = 0;
    EXPECT_TRUE(call_jack_bounded([&answered] { answered = 1; }));
    EXPECT_EQ(answered, 1);

    auto door = std::make_shared<Door>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(call_jack_bounded([door, returned] {
        door->pass();
        returned->store(true);
    }));
    EXPECT_FALSE(returned->load());
    EXPECT_FALSE(jack_answering());

    // Nothing else is sent into libjack meanwhile, and no client is closed.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(call_jack_bounded([ran] { ran->store(true); }));
    EXPECT_FALSE(ran->load());
    const JackServerMark mark = JackServerMark::current();
    EXPECT_FALSE(mark.still_running());

    door->let_through();
    ASSERT_TRUE(eventually([] { return jack_answering(); }));
    EXPECT_TRUE(returned->load());
    EXPECT_TRUE(call_jack_bounded([ran] { ran->store(true); }));
    EXPECT_TRUE(ran->load());
    util::join_late_threads();
}

TEST(LateThreads, TheEndWaitsOnlySoLongForAThreadThatDoesNotReturn) {
    auto door = std::make_shared<Door>();
    util::adopt_late_thread(std::thread([door] { door->pass(); }));
    EXPECT_FALSE(util::join_late_threads_within(50ms));
    door->let_through();

    auto quick = std::make_shared<Door>();
    quick->let_through();
    util::adopt_late_thread(std::thread([quick] { quick->pass(); }));
    EXPECT_TRUE(util::join_late_threads_within(20s));
}

}  // namespace
}  // namespace tiberlin::platform
