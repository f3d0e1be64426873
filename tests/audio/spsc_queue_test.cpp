// The command queue between the engine thread and the render callback.

#include "audio/spsc_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tiberlin::audio {
namespace {

// The loop stops when no value comes back, not on a zero: round 0 of the wrap test stores a 0
// first and still drains as {0, 1, 2}.
std::vector<int> drain(SpscQueue<int>& queue) {
    std::vector<int> out;
    while (auto value = queue.try_pop()) out.push_back(*value);
    return out;
}

TEST(SpscQueue, PushSomeTakesWhatFitsInOrder) {
    struct Case {
        const char* what;
        std::vector<int> before;
        std::vector<int> batch;
        std::size_t taken;
    };
    const Case cases[] = {
        {"empty batch", {1}, {}, 0},
        {"room for all", {1}, {2, 3}, 2},
        {"exactly full", {1}, {2, 3, 4}, 3},
        {"more than fits", {1, 2}, {3, 4, 5, 6}, 2},
        {"full already", {1, 2, 3, 4}, {5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpscQueue<int> queue(4);
        for (int v : c.before) ASSERT_TRUE(queue.try_push(v));
        EXPECT_EQ(queue.try_push_some(c.batch.begin(), c.batch.end()), c.taken);
        // The earlier items come first, then the first taken items of the batch: {1, 2} followed
        // by {3, 4, 5, 6} in a queue of four drains as 1, 2, 3, 4.
        std::vector<int> expected = c.before;
        expected.insert(expected.end(), c.batch.begin(), c.batch.begin() + static_cast<std::ptrdiff_t>(c.taken));
        EXPECT_EQ(drain(queue), expected);
    }
}

TEST(SpscQueue, PushSomeWrapsAroundTheRing) {
    // Five rounds of three pass 15 values through room for four, so storage has to be reused
    // without upsetting the order.
    SpscQueue<int> queue(4);
    for (int round = 0; round < 5; ++round) {
        const std::vector<int> batch = {round * 10, round * 10 + 1, round * 10 + 2};
        ASSERT_EQ(queue.try_push_some(batch.begin(), batch.end()), 3u);
        EXPECT_EQ(drain(queue), batch);
    }
}

// A consumer never sees part of a batch: whenever it finds the queue
// non-empty, it finds the whole batch there.
TEST(SpscQueue, AConsumerSeesABatchWholeOrNotAtAll) {
    constexpr int kBatches = 20000;
    constexpr int kSize = 3;
    SpscQueue<int> queue(64);
    std::atomic<int> torn{0};
    std::thread consumer([&] {
        int seen = 0;
        while (seen < kBatches * kSize) {
            const int* front = queue.front();
            if (front == nullptr) continue;
            int here = 0;
            // The producer may add batches while this loop runs, so the count can be 3, 6 or more.
            // A remainder after division by 3 means the queue looked empty in mid-batch.
            while (queue.try_pop()) {
                ++here;
                ++seen;
            }
            if (here % kSize != 0) torn.fetch_add(1);
        }
    });
    std::vector<int> batch(kSize);
    for (int i = 0; i < kBatches; ++i) {
        for (int k = 0; k < kSize; ++k) batch[static_cast<std::size_t>(k)] = i * kSize + k;
        while (queue.free_slots() < kSize) std::this_thread::yield();
        // This thread is the sole producer, so the room seen by the wait cannot shrink before the
        // push.
        EXPECT_EQ(queue.try_push_some(batch.begin(), batch.end()), static_cast<std::size_t>(kSize));
    }
    consumer.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace tiberlin::audio
