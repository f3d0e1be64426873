#include "util/channel.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tiberlin::util {
namespace {

using namespace std::chrono_literals;

// Long enough that only a hang reaches it; nothing here is a speed claim.
constexpr auto kHangGuard = 2s;

struct Tagged {
    int sender;
    int seq;
};

// Three senders interleave; the receiver must see every item exactly once
// and each sender's items in the order sent. Run over both channel kinds: a
// small bounded channel makes the senders block and wake constantly.
template <class Tx>
void three_senders_deliver_everything_in_order(Tx tx, Receiver<Tagged> rx) {
    constexpr int kSenders = 3;
    constexpr int kPerSender = 2000;
    std::vector<std::jthread> threads;
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([tx, s] {  // each thread owns a copy: one more sender
            for (int i = 0; i < kPerSender; ++i) (void)tx.send(Tagged{s, i});
        });
    }
    { auto last_local = std::move(tx); }  // only the threads' copies remain

    std::vector<int> next(kSenders, 0);
    int total = 0;
    while (auto item = rx.recv()) {
        ASSERT_GE(item->sender, 0);
        ASSERT_LT(item->sender, kSenders);
        ASSERT_EQ(item->seq, next[item->sender]) << "sender " << item->sender;
        ++next[item->sender];
        ++total;
    }
    EXPECT_EQ(total, kSenders * kPerSender);
}

TEST(Channel, ThreeSendersDeliverEverythingOnceInPerSenderOrder) {
    auto [tx, rx] = Channel<Tagged>::make();
    three_senders_deliver_everything_in_order(std::move(tx), std::move(rx));
}

TEST(BoundedChannel, ThreeSendersDeliverEverythingOnceInPerSenderOrder) {
    auto [tx, rx] = BoundedChannel<Tagged>::make(4);
    three_senders_deliver_everything_in_order(std::move(tx), std::move(rx));
}

TEST(Channel, DisconnectedOnlyAfterTheQueueDrains) {
    auto [tx, rx] = Channel<int>::make();
    auto second = tx;
    ASSERT_TRUE(tx.send(1));
    { auto gone = std::move(tx); }
    EXPECT_EQ(*rx.recv_for(0ms), 1);
    EXPECT_TRUE(rx.recv_for(0ms).is_timeout()) << "a copy of the sender is still alive";

    ASSERT_TRUE(second.send(2));
    ASSERT_TRUE(second.send(3));
    { auto gone = std::move(second); }
    EXPECT_EQ(*rx.recv_for(0ms), 2) << "queued items outlive their senders";
    EXPECT_EQ(*rx.try_recv(), 3);
    EXPECT_TRUE(rx.recv_for(1ms).is_disconnected());
    EXPECT_TRUE(rx.try_recv().is_disconnected());
    EXPECT_TRUE(rx.recv().is_disconnected());
}

TEST(Channel, TryRecvTellsEmptyFromDisconnected) {
    auto [tx, rx] = Channel<int>::make();
    EXPECT_TRUE(rx.try_recv().is_empty());
    ASSERT_TRUE(tx.send(7));
    auto item = rx.try_recv();
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, 7);
    { auto gone = std::move(tx); }
    EXPECT_TRUE(rx.try_recv().is_disconnected());
}

// Everything queued, taken at once in order; the channel goes on as before,
// and tells when nothing can come after what was taken.
TEST(Channel, TryRecvAllTakesTheWholeQueueInOrder) {
    auto [tx, rx] = Channel<int>::make();
    const auto items = [](const Receiver<int>::Batch& batch) {
        std::vector<int> out;
        if (batch.slots)
            for (const auto& slot : *batch.slots) out.push_back(slot.item);
        return out;
    };
    const auto nothing = rx.try_recv_all();
    EXPECT_FALSE(nothing.slots.has_value());
    EXPECT_FALSE(nothing.disconnected);

    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(tx.send(i));
    const auto first = rx.try_recv_all();
    EXPECT_EQ(items(first), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(first.disconnected);
    EXPECT_TRUE(rx.try_recv().is_empty());

    ASSERT_TRUE(tx.send(4));
    { auto gone = std::move(tx); }
    const auto last = rx.try_recv_all();
    EXPECT_EQ(items(last), (std::vector<int>{4}));
    EXPECT_TRUE(last.disconnected);
    EXPECT_TRUE(rx.try_recv().is_disconnected());
    const auto after = rx.try_recv_all();
    EXPECT_FALSE(after.slots.has_value());
    EXPECT_TRUE(after.disconnected);
}

// An item whose first move, which a send makes inside the channel's lock,
// waits until the test lets it go.
struct Gate {
    std::promise<void> inside;
    std::promise<void> go;
    std::shared_future<void> let_go = go.get_future().share();
    std::atomic<bool> entered{false};
};
struct HeldInSend {
    explicit HeldInSend(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
    HeldInSend(HeldInSend&& other) noexcept : gate(std::move(other.gate)) {
        if (gate && !gate->entered.exchange(true)) {
            gate->inside.set_value();
            gate->let_go.wait();
        }
    }
    HeldInSend& operator=(HeldInSend&&) = delete;
    std::shared_ptr<Gate> gate;
};

TEST(Channel, TryRecvAllNeverWaitsForASenderQueueing) {
    auto gate = std::make_shared<Gate>();
    auto inside = gate->inside.get_future();
    auto [tx, rx] = Channel<HeldInSend>::make();
    auto sending = std::async(std::launch::async, [&tx, gate] { return tx.send(HeldInSend(gate)); });
    ASSERT_EQ(inside.wait_for(kHangGuard), std::future_status::ready);
    const auto while_sending = rx.try_recv_all();
    EXPECT_TRUE(while_sending.busy);
    EXPECT_FALSE(while_sending.slots.has_value());
    EXPECT_FALSE(while_sending.disconnected);
    gate->go.set_value();
    ASSERT_EQ(sending.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_TRUE(sending.get());
    const auto after = rx.try_recv_all();
    EXPECT_FALSE(after.busy);
    ASSERT_TRUE(after.slots.has_value());
    EXPECT_EQ(after.slots->size(), 1u);
}

TEST(Channel, BlockedRecvWakesWhenTheLastSenderGoes) {
    auto [tx, rx] = Channel<int>::make();
    auto result = std::async(std::launch::async, [&rx] { return rx.recv().status(); });
    { auto gone = std::move(tx); }
    ASSERT_EQ(result.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(result.get(), RecvStatus::Disconnected);
}

TEST(Channel, CopiesCountAsSendersAndMovesDoNot) {
    auto [tx, rx] = Channel<int>::make();
    auto [other_tx, other_rx] = Channel<int>::make();

    Sender<int> moved = std::move(tx);
    EXPECT_FALSE(tx.send(1)) << "a moved-from sender sends nothing";
    EXPECT_TRUE(rx.try_recv().is_empty()) << "moving must not disconnect";

    // Assigning over a channel's only sender releases it.
    other_tx = moved;
    EXPECT_TRUE(other_rx.try_recv().is_disconnected());
    ASSERT_TRUE(other_tx.send(2));
    { auto gone = std::move(moved); }
    EXPECT_EQ(*rx.try_recv(), 2) << "the assigned copy still feeds the first channel";
    { auto gone = std::move(other_tx); }
    EXPECT_TRUE(rx.try_recv().is_disconnected());
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneAndQueuedItemsAreReleased) {
    auto [tx, rx] = Channel<std::shared_ptr<int>>::make();
    auto item = std::make_shared<int>(1);
    ASSERT_TRUE(tx.send(item));
    EXPECT_FALSE(tx.is_disconnected());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_disconnected());
    EXPECT_EQ(item.use_count(), 1) << "the queue went with the receiver";
    EXPECT_FALSE(tx.send(item));
    EXPECT_EQ(item.use_count(), 1) << "a refused item is not kept";
}

TEST(BoundedChannel, TrySendReportsFullUntilTheReceiverMakesRoom) {
    auto [tx, rx] = BoundedChannel<int>::make(2);
    EXPECT_EQ(tx.try_send(1), SendStatus::Sent);
    EXPECT_EQ(tx.try_send(2), SendStatus::Sent);
    EXPECT_EQ(tx.try_send(3), SendStatus::Full);
    EXPECT_EQ(*rx.try_recv(), 1);
    EXPECT_EQ(tx.try_send(4), SendStatus::Sent);
    EXPECT_EQ(*rx.try_recv(), 2);
    EXPECT_EQ(*rx.try_recv(), 4);
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.try_send(5), SendStatus::Disconnected);
}

TEST(BoundedChannel, ZeroCapacityHoldsOneItem) {
    auto [tx, rx] = BoundedChannel<int>::make(0);
    EXPECT_EQ(tx.try_send(1), SendStatus::Sent);
    EXPECT_EQ(tx.try_send(2), SendStatus::Full);
}

// A stop flag as the question send_unless asks.
auto stopped(const std::atomic<bool>& stop) {
    return [&stop] { return stop.load(); };
}

TEST(BoundedChannel, BlockedSendIsCancelledByItsStopFlag) {
    auto [tx, rx] = BoundedChannel<int>::make(1);
    ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
    std::atomic<bool> stop{false};
    auto result = std::async(std::launch::async, [&tx, &stop] { return tx.send_unless(2, stopped(stop)); });
    EXPECT_EQ(result.wait_for(5ms), std::future_status::timeout) << "must wait while full";

    stop.store(true);
    ASSERT_EQ(result.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(result.get(), SendStatus::Cancelled);
    EXPECT_EQ(*rx.try_recv(), 1);
    EXPECT_TRUE(rx.try_recv().is_empty()) << "the cancelled item was not queued";
}

TEST(BoundedChannel, StopFlagOnlyCancelsWaiting) {
    auto [tx, rx] = BoundedChannel<int>::make(1);
    const std::atomic<bool> stop{true};
    EXPECT_EQ(tx.send_unless(1, stopped(stop)), SendStatus::Sent) << "room was free";
    EXPECT_EQ(tx.send_unless(2, stopped(stop)), SendStatus::Cancelled);
    int running_checks = 0;
    EXPECT_EQ(tx.send_unless(3, [&] { return ++running_checks > 2; }), SendStatus::Cancelled);
    EXPECT_EQ(*rx.try_recv(), 1);
}

TEST(BoundedChannel, BlockedSendCompletesWhenTheReceiverMakesRoom) {
    auto [tx, rx] = BoundedChannel<int>::make(1);
    ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
    const std::atomic<bool> stop{false};
    auto result = std::async(std::launch::async, [&tx, &stop] { return tx.send_unless(2, stopped(stop)); });
    EXPECT_EQ(*rx.recv(), 1);
    ASSERT_EQ(result.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(result.get(), SendStatus::Sent);
    auto second = rx.recv_for(kHangGuard);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 2);
}

TEST(BoundedChannel, TakingEverythingMakesRoomForABlockedSend) {
    auto [tx, rx] = BoundedChannel<int>::make(1);
    ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
    const std::atomic<bool> stop{false};
    auto result = std::async(std::launch::async, [&tx, &stop] { return tx.send_unless(2, stopped(stop)); });
    const auto batch = rx.try_recv_all();
    ASSERT_TRUE(batch.slots.has_value());
    ASSERT_EQ(batch.slots->size(), 1u);
    EXPECT_EQ(batch.slots->front().item, 1);
    ASSERT_EQ(result.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(result.get(), SendStatus::Sent);
    auto second = rx.recv_for(kHangGuard);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 2);
}

TEST(BoundedChannel, BlockedSendEndsWhenTheReceiverGoes) {
    auto [tx, rx] = BoundedChannel<int>::make(1);
    ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
    auto result = std::async(std::launch::async, [&tx] { return tx.send(2); });
    { auto gone = std::move(rx); }
    ASSERT_EQ(result.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(result.get(), SendStatus::Disconnected);
}

// A weighed bounded channel of text, weighed by length.
std::size_t length(const std::string& s) { return s.size(); }

TEST(BoundedChannel, AWeighedCapacityCountsWeightAndLetsAnOversizedItemGoAlone) {
    auto [tx, rx] = BoundedChannel<std::string>::make_weighed(10, length);
    EXPECT_EQ(tx.try_send("abcd"), SendStatus::Sent);
    EXPECT_EQ(tx.try_send("efghij"), SendStatus::Sent);  // exactly full
    EXPECT_EQ(tx.try_send("k"), SendStatus::Full);
    EXPECT_EQ(*rx.try_recv(), "abcd");
    EXPECT_EQ(tx.try_send("lmno"), SendStatus::Sent);
    EXPECT_EQ(tx.try_send(std::string(50, 'x')), SendStatus::Full) << "heavier than the room left";
    EXPECT_EQ(*rx.try_recv(), "efghij");
    EXPECT_EQ(*rx.try_recv(), "lmno");
    EXPECT_EQ(tx.send(std::string(50, 'x')), SendStatus::Sent) << "an empty queue takes any item";
    EXPECT_EQ(tx.try_send(""), SendStatus::Full);

    // A blocked send goes once the heavy item is taken.
    auto result = std::async(std::launch::async, [&tx] { return tx.send("later"); });
    EXPECT_EQ(result.wait_for(5ms), std::future_status::timeout) << "must wait while full";
    EXPECT_EQ(rx.recv()->size(), 50u);
    ASSERT_EQ(result.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(result.get(), SendStatus::Sent);
    EXPECT_EQ(*rx.try_recv(), "later");
}

TEST(Channel, WaitingForRoomFollowsTheQueuedWeightWhileSendsNeverWait) {
    auto [tx, rx] = Channel<std::string>::make_weighed(length);
    EXPECT_EQ(tx.wait_for_room(1, 0ms), RoomStatus::Room);
    ASSERT_TRUE(tx.send(std::string(8, 'a')));
    ASSERT_TRUE(tx.send(std::string(8, 'b')));
    ASSERT_TRUE(tx.send(std::string(8, 'c'))) << "over any limit, still queued";
    EXPECT_EQ(tx.wait_for_room(24, 0ms), RoomStatus::Timeout);
    EXPECT_EQ(tx.wait_for_room(25, 0ms), RoomStatus::Room);

    // A waiter wakes as the receiver takes items, once the load is below.
    auto waiting = std::async(std::launch::async, [&tx] { return tx.wait_for_room(9, kHangGuard); });
    EXPECT_EQ(waiting.wait_for(5ms), std::future_status::timeout);
    EXPECT_EQ(*rx.recv(), std::string(8, 'a'));
    EXPECT_EQ(waiting.wait_for(5ms), std::future_status::timeout) << "16 still queued";
    EXPECT_EQ(*rx.recv(), std::string(8, 'b'));
    ASSERT_EQ(waiting.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(waiting.get(), RoomStatus::Room);

    // Ends once the receiver goes, whatever was queued.
    auto orphaned = std::async(std::launch::async, [&tx] { return tx.wait_for_room(1, 10s); });
    { auto gone = std::move(rx); }
    ASSERT_EQ(orphaned.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(orphaned.get(), RoomStatus::Disconnected);
}

TEST(Channel, SendAllQueuesInOrderWithTheirWeightsAndOneWakeUp) {
    auto [tx, rx] = Channel<std::string>::make_weighed(length);
    auto woken = std::async(std::launch::async, [&rx] { return rx.recv(); });
    std::vector<std::string> batch{"one", "two", "three"};
    ASSERT_TRUE(tx.send_all(batch));
    EXPECT_TRUE(batch.empty());
    ASSERT_EQ(woken.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(*woken.get(), "one");
    EXPECT_EQ(tx.wait_for_room(8, 0ms), RoomStatus::Timeout) << "two and three weigh 8";
    EXPECT_EQ(tx.wait_for_room(9, 0ms), RoomStatus::Room);
    EXPECT_EQ(*rx.try_recv(), "two");
    EXPECT_EQ(*rx.try_recv(), "three");

    std::vector<std::string> empty;
    EXPECT_TRUE(tx.send_all(empty)) << "nothing to send is no failure";
    { auto gone = std::move(rx); }
    std::vector<std::string> late{"late"};
    EXPECT_FALSE(tx.send_all(late));
    EXPECT_TRUE(late.empty()) << "refused items are not kept";
}

}  // namespace
}  // namespace tiberlin::util
