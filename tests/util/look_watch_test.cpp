#include "util/look_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "util/joiner.hpp"

namespace tiberlin::util {
namespace {

using namespace std::chrono_literals;

// A look that answers at once, and one that does not return until its gate
// opens, as a look into a device server that stopped answering.
TEST(LookWatch, AnswersAndItsEndDoesNotWaitForALookThatHangs) {
    {
        LookWatch<int, int> quick([](int ask) { return ask * 2; });
        ASSERT_TRUE(quick.request(21));
        EXPECT_FALSE(quick.request(1)) << "one look at a time";
        quick.wait_idle();
        EXPECT_EQ(quick.take(), 42);
        EXPECT_EQ(quick.take(), std::nullopt);
    }

    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    auto started = std::make_shared<std::promise<void>>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto watch = std::make_unique<LookWatch<int, int>>([opened, started, returned](int ask) {
        started->set_value();
        opened.wait();
        returned->store(true);
        return ask;
    });
    ASSERT_TRUE(watch->request(1));
    started->get_future().wait();

    const auto before = std::chrono::steady_clock::now();
    watch.reset();
    // Its bound, not the look's end; generous for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, (LookWatch<int, int>::kEndWait + 5s));
    EXPECT_FALSE(returned->load());

    // The look returns later, on the state it kept, and its thread is
    // joined with the process's late threads.
    gate->set_value();
    EXPECT_TRUE(join_late_threads_within(20s));
    EXPECT_TRUE(returned->load());
}

}  // namespace
}  // namespace tiberlin::util
