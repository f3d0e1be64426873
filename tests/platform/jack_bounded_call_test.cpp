// Calls into a JACK server that may not answer: a call that does not return
// within its bound is given up on, JACK then counts as not answering (later
// calls are refused without running, server marks say gone) until the call
// returns; and the process end waits only so long for such a thread.
// Needs no JACK server: the calls here only wait on the test's own gate.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/jack_server.hpp"
#include "util/joiner.hpp"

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

// Which calls went in, and the most that were in at once.
struct Turns {
    std::mutex mutex;
    int inside = 0;
    int most = 0;
    std::vector<char> entered;

    void enter(char who) {
        std::lock_guard lock(mutex);
        most = std::max(most, ++inside);
        entered.push_back(who);
    }
    void leave() {
        std::lock_guard lock(mutex);
        --inside;
    }
    int now_inside() {
        std::lock_guard lock(mutex);
        return inside;
    }
};

// Opening or closing a client while another is in flight makes the server
// wait on the process: calls take turns. One whose caller gave up while it
// waited for its turn is dropped when the turn comes, never run late (a
// late open would make a client nobody closes); the one ahead, given up
// inside, ends its work in its turn.
TEST(JackBoundedCall, CallsTakeTurnsAndOneGivenUpBeforeItsTurnNeverRuns) {
    ASSERT_TRUE(jack_answering());
    auto turns = std::make_shared<Turns>();
    auto door = std::make_shared<Door>();
    const auto call = [turns, door](char who) {
        return call_jack_bounded([turns, door, who] {
            turns->enter(who);
            door->pass();
            turns->leave();
        });
    };
    std::atomic<bool> first_answered{true};
    std::thread first([&] { first_answered = call('a'); });
    ASSERT_TRUE(eventually([&] { return turns->now_inside() == 1; }));
    // Waits its turn behind the first until its own bound runs out.
    EXPECT_FALSE(call('b'));
    first.join();
    EXPECT_FALSE(first_answered.load());
    EXPECT_FALSE(jack_answering());

    door->let_through();
    ASSERT_TRUE(eventually([] { return jack_answering(); }));
    {
        std::lock_guard lock(turns->mutex);
        EXPECT_EQ(turns->most, 1);
        EXPECT_EQ(turns->entered, std::vector<char>{'a'}) << "the call given up before its turn ran late";
    }
    // The turn is free again.
    EXPECT_TRUE(call('c'));
    util::join_late_threads();
}

// Many calls made at once, each answered: every one runs, never two at once.
TEST(JackBoundedCall, CallsMadeTogetherRunOneAtATime) {
    ASSERT_TRUE(jack_answering());
    auto turns = std::make_shared<Turns>();
    constexpr int kCallers = 8;
    std::atomic<int> answered{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kCallers) std::this_thread::yield();
            if (call_jack_bounded([turns, i] {
                    turns->enter(static_cast<char>('a' + i));
                    // Long enough for a second call to come in beside it.
                    std::this_thread::sleep_for(5ms);
                    turns->leave();
                }))
                answered.fetch_add(1);
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(answered.load(), kCallers);
    std::lock_guard lock(turns->mutex);
    EXPECT_EQ(turns->most, 1);
    EXPECT_EQ(turns->entered.size(), static_cast<std::size_t>(kCallers));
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
