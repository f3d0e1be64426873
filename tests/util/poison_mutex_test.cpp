#include "util/poison_mutex.hpp"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tiberlin::util {
namespace {

using namespace std::chrono_literals;

TEST(PoisonMutex, ExceptionWhileHeldPoisonsForLaterLockers) {
    PoisonMutex<std::vector<int>> state;
    // Throw on another thread (and catch there, as every thread must), the way
    // a failing request would leave the shared state.
    std::thread([&state] {
        try {
            auto guard = state.lock();
            guard->push_back(1);
            throw std::runtime_error("half-way through an update");
        } catch (const std::exception&) {
        }
    }).join();

    EXPECT_TRUE(state.is_poisoned());
    {
        auto guard = state.lock();
        EXPECT_TRUE(guard.was_poisoned());
        EXPECT_EQ(*guard, std::vector<int>{1}) << "the data is kept as it was left";
    }
    state.clear_poison();
    EXPECT_FALSE(state.is_poisoned());
    EXPECT_FALSE(state.lock().was_poisoned());
}

TEST(PoisonMutex, NormalReleaseDoesNotPoison) {
    PoisonMutex<int> state(5);
    { auto guard = state.lock(); *guard = 6; }
    EXPECT_FALSE(state.is_poisoned());
    EXPECT_EQ(*state.lock(), 6);
}

// A lock taken and released inside a destructor that runs during unwinding
// is not itself unwound: only a guard that an exception passes through poisons.
TEST(PoisonMutex, LockUsedDuringUnrelatedUnwindingDoesNotPoison) {
    PoisonMutex<int> state;
    struct TouchesStateOnDestruction {
        PoisonMutex<int>& state;
        ~TouchesStateOnDestruction() {
            auto guard = state.lock();
            ++*guard;
        }
    };
    try {
        TouchesStateOnDestruction touch{state};
        throw std::runtime_error("unrelated");
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(state.is_poisoned());
    EXPECT_EQ(*state.lock(), 1);
}

TEST(PoisonMutex, MovedGuardPoisonsOnlyFromWhereItEnds) {
    PoisonMutex<int> state;
    try {
        auto outer = state.lock();
        auto inner = std::move(outer);  // the moved-from guard must not act
        throw std::runtime_error("while held");
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(state.is_poisoned());
}

TEST(PoisonMutex, TryLockForFailsWhileAnotherThreadHoldsIt) {
    PoisonMutex<int> state;
    std::promise<void> locked;
    std::promise<void> release;
    std::jthread holder([&] {
        auto guard = state.lock();
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    EXPECT_FALSE(state.try_lock_for(1ms).has_value());
    release.set_value();
    holder.join();

    auto guard = state.try_lock_for(1s);
    ASSERT_TRUE(guard.has_value());
    EXPECT_FALSE(guard->was_poisoned());
}

}  // namespace
}  // namespace tiberlin::util
