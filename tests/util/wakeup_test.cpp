// The one wake-up: rings kept until a wait uses them, seen by poll() on its
// descriptor meanwhile, and a stop that ends a wait under way.

#include "util/wakeup.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <stop_token>
#include <thread>

namespace tiberlin::util {
namespace {

using namespace std::chrono_literals;

bool readable(const Wakeup& wake) {
    pollfd watched{wake.fd(), POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

TEST(Wakeup, ARingStaysOnTheDescriptorUntilAWaitUsesItUp) {
    Wakeup wake;
    EXPECT_FALSE(readable(wake));
    // Many rings, more than a pipe holds, count as one.
    for (int i = 0; i < 100000; ++i) wake.notify();
    EXPECT_TRUE(readable(wake));
    EXPECT_TRUE(readable(wake)) << "a poller that never waits sees the ring for good";
    EXPECT_TRUE(wake.wait_for(0ms));
    EXPECT_FALSE(readable(wake));
    EXPECT_FALSE(wake.wait_for(1ms));
}

TEST(Wakeup, ARingOrAStopFromAnotherThreadEndsAWaitUnderWay) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "rung");
        Wakeup wake;
        std::stop_source source;
        std::thread other([&] {
            if (stop) {
                source.request_stop();
            } else {
                wake.notify();
            }
        });
        // Only the ring or the stop ends this wait: neither is lost.
        EXPECT_EQ(wake.wait_for(std::chrono::hours(1), source.get_token()), !stop);
        other.join();
        EXPECT_FALSE(readable(wake));
    }
}

}  // namespace
}  // namespace tiberlin::util
