// The outgoing queue while the front end is behind: per-input events fold
// per source into their newest one, which takes the newest one's place;
// replies and every other event stay, one by one, in order; the sources held
// stay bounded however many senders there are.

#include "ipc/server/outgoing_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ipc/server/line_io.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::ipc::server {
namespace {

using namespace std::chrono_literals;

// The sender becomes part of the event's coalescing source but the address does not, so two events
// from one sender can fold whatever their addresses. The tests use the address to tell which event
// survived.
JsonRpcNotification monitor(const std::string& sender, const std::string& address) {
    events::TriggerMonitor event;
    event.entry.protocol = triggers::TriggerInputProtocol::osc;
    event.entry.source_address = sender;
    event.entry.address = address;
    event.entry.result = triggers::TriggerEventResult::unmatched;
    return event_notification(event);
}

// The detail text is not part of the source, so all events made here share one and fold together;
// the detail shows which one was kept.
JsonRpcNotification ignored_input(std::string detail) {
    runtime_events::RuntimeEvent event;
    event.event_type = runtime_events::RuntimeEventType::trigger_ignored;
    event.source = runtime_events::RuntimeEventSource::external_trigger;
    event.detail = std::move(detail);
    return event_notification(events::RuntimeEvent{event});
}

// A reply that fills the queue past the point where folding begins.
OutgoingMessage large_reply(std::uint64_t id, std::size_t bytes = kCoalesceAbove) {
    // success_json takes finished JSON text, so the quotes are added by hand; a run of x needs no
    // escaping.
    return OutgoingMessage(JsonRpcResponse::success_json(id, '"' + std::string(bytes, 'x') + '"'));
}

// Hands all messages to the queue as one batch.
void push(OutgoingQueue& queue, std::vector<OutgoingMessage> messages) {
    std::vector<OutgoingQueue::Weighed> weighed;
    for (OutgoingMessage& message : messages) {
        // Weighed before the move on the next line; afterwards the message would have nothing left
        // to weigh.
        const std::size_t weight = outgoing_weight(message);
        weighed.push_back({std::move(message), weight});
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(queue.push(weighed));
}

// What the writer would take next, one entry at a time.
std::vector<QueuedMessage> take_all(OutgoingQueue& queue) {
    // Each take appends at most one entry and does not wait. The loop ends when the queued bytes
    // reach zero, so it relies on every entry giving back exactly the weight it added.
    std::vector<QueuedMessage> taken;
    while (queue.queued_bytes() > 0) EXPECT_EQ(queue.take(taken, 1, 0ms), OutgoingQueue::Taken::some);
    return taken;
}

// The entry as the test reads it: the line and, when folded, its count.
std::string text_of(const QueuedMessage& queued) {
    // An entry that was never folded has no count in front. The cut to 300 characters keeps large
    // replies out of failure messages, so text the tests search for must lie within it.
    const std::string line = to_line(queued.message);
    return (queued.count > 1 ? std::to_string(queued.count) + "x " : std::string()) + line.substr(0, 300);
}

std::vector<std::string> texts(const std::vector<QueuedMessage>& taken) {
    std::vector<std::string> out;
    for (const QueuedMessage& queued : taken) out.push_back(text_of(queued));
    return out;
}

TEST(OutgoingQueue, OnlyTheListedPerInputEventsHaveASource) {
    events::TriggerInboxReceived inbox;
    inbox.family = "midi";
    inbox.source_address = "Launch Pad";
    runtime_events::RuntimeEvent accepted;
    accepted.event_type = runtime_events::RuntimeEventType::trigger_accepted;
    // The key is the event type and its distinguishing parts, joined by the character 1f; nullopt
    // means the event never folds. The first literal is split because a hex escape would otherwise
    // swallow the digits that follow it.
    const struct {
        JsonRpcNotification notification;
        std::optional<std::string> source;
    } cases[] = {
        {monitor("10.0.0.5:9000", "/a"), "trigger_monitor\x1fosc\x1f" "10.0.0.5:9000"},
        {event_notification(inbox), "trigger_inbox_received\x1fmidi\x1fLaunch Pad"},
        {ignored_input("Duplicate suppressed"), "runtime_event\x1ftrigger_ignored\x1f"},
        {event_notification(events::RuntimeEvent{accepted}), std::nullopt},
        {event_notification(events::CueStarted{}), std::nullopt},
        {event_notification(events::TriggerInboxLearnCaptured{}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.notification.coalescing_source, c.source) << to_line(c.notification);
    }
}

TEST(OutgoingQueue, BelowTheThresholdEveryEventStaysItsOwn) {
    OutgoingQueue queue;
    // Same sender three times, but with no large reply ahead of them the queue is not behind.
    push(queue, {monitor("a", "/1"), monitor("a", "/2"), monitor("a", "/3")});
    const std::vector<QueuedMessage> taken = take_all(queue);
    ASSERT_EQ(taken.size(), 3u);
    for (const QueuedMessage& queued : taken) EXPECT_EQ(queued.count, 1u);
    EXPECT_EQ(queue.folded(), 0u);
}

// Nine messages go in and six come out: /1 and /2 fold into /3, and "one" folds into "two".
TEST(OutgoingQueue, BehindAnInputFoldsIntoItsSourcesNewestEventWhichMovesToTheBack) {
    OutgoingQueue queue;
    push(queue, {large_reply(1), monitor("a", "/1"), event_notification(events::CueStarted{}), monitor("a", "/2"),
                 monitor("b", "/x"), OutgoingMessage(JsonRpcResponse::success(2, json::Value("pong"))),
                 ignored_input("one"), monitor("a", "/3"), ignored_input("two")});
    const std::vector<std::string> got = texts(take_all(queue));
    ASSERT_EQ(got.size(), 6u) << ::testing::PrintToString(got);
    EXPECT_TRUE(got[0].starts_with(R"({"jsonrpc":"2.0","id":1,)")) << got[0];
    // Second in the queue now, because the /1 event that stood before it has moved into its
    // source's newest entry.
    EXPECT_NE(got[1].find(R"("type":"cue_started")"), std::string::npos) << got[1];
    EXPECT_NE(got[2].find(R"("address":"/x")"), std::string::npos) << got[2];
    EXPECT_EQ(got[3], R"({"jsonrpc":"2.0","id":2,"result":"pong"})");
    // Each source's line is its newest event, where that one was raised.
    EXPECT_TRUE(got[4].starts_with("3x ")) << got[4];
    EXPECT_NE(got[4].find(R"("address":"/3")"), std::string::npos) << got[4];
    EXPECT_TRUE(got[5].starts_with("2x ")) << got[5];
    EXPECT_NE(got[5].find(R"("detail":"two")"), std::string::npos) << got[5];
    // Counts the events absorbed, not the entries left: two for sender a and one for the ignored
    // inputs.
    EXPECT_EQ(queue.folded(), 3u);
}

TEST(OutgoingQueue, AnEntryTheWriterTookTakesNoMoreFolds) {
    OutgoingQueue queue;
    // The second large reply stays queued after the two takes below, which keeps the queue behind
    // for the later push.
    push(queue, {large_reply(1), monitor("a", "/1"), large_reply(2)});
    std::vector<QueuedMessage> taken;
    ASSERT_EQ(queue.take(taken, 1, 0ms), OutgoingQueue::Taken::some);
    ASSERT_EQ(queue.take(taken, 1, 0ms), OutgoingQueue::Taken::some);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_NE(text_of(taken[1]).find(R"("address":"/1")"), std::string::npos);
    // Still behind: the next event of the source starts an entry of its own.
    push(queue, {monitor("a", "/2"), monitor("a", "/3")});
    const std::vector<std::string> rest = texts(take_all(queue));
    ASSERT_EQ(rest.size(), 2u);
    // The count is 2, not 3: /2 opened a new entry and /3 folded into it, while /1 had already
    // left. The first entry of rest is the large reply.
    EXPECT_TRUE(rest[1].starts_with("2x ")) << rest[1];
    EXPECT_NE(rest[1].find(R"("address":"/3")"), std::string::npos);
}

TEST(OutgoingQueue, ManySendersFoldByKindOnceFarBehind) {
    OutgoingQueue queue;
    // Twice the threshold, far enough behind that events fold across senders and not only within
    // one.
    push(queue, {large_reply(1, 2 * kCoalesceAbove)});
    constexpr int kSenders = 10'000;
    std::vector<OutgoingMessage> inputs;
    // Every sender is different, so folding by source alone would leave 10,000 entries.
    for (int i = 0; i < kSenders; ++i) inputs.emplace_back(monitor("10.0.0." + std::to_string(i) + ":9000", "/in"));
    push(queue, std::move(inputs));
    // The reply takes up the first part; 4096 bytes are allowed for everything the 10,000 inputs
    // leave behind.
    EXPECT_LT(queue.queued_bytes(), 2 * kCoalesceAbove + 4096);
    const std::vector<QueuedMessage> taken = take_all(queue);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].count, static_cast<std::uint64_t>(kSenders));
}

TEST(OutgoingQueue, AClosedOutputDropsWhatIsQueuedAndRefusesMore) {
    OutgoingQueue queue;
    push(queue, {large_reply(1)});
    // The queued reply already fills the room asked for, and a wait of 0 ms reports that at once
    // instead of blocking.
    EXPECT_EQ(queue.wait_for_room(kCoalesceAbove, 0ms), util::RoomStatus::Timeout);
    queue.close_output();
    EXPECT_EQ(queue.queued_bytes(), 0u);
    // The queue is empty now, yet the answer is Disconnected and not room available, so a waiting
    // sender learns that it should give up.
    EXPECT_EQ(queue.wait_for_room(kCoalesceAbove, 0ms), util::RoomStatus::Disconnected);
    std::vector<OutgoingQueue::Weighed> more;
    // The weight is small and the queue empty, so only the closed output can be the reason for the
    // refusal.
    more.push_back({OutgoingMessage(JsonRpcResponse::success(2, json::Value())), 64});
    EXPECT_FALSE(queue.push(more));
    std::vector<QueuedMessage> taken;
    // Ended, unlike an empty take that merely ran out of time, tells the writer that nothing more
    // will come.
    EXPECT_EQ(queue.take(taken, 1, 0ms), OutgoingQueue::Taken::ended);
    EXPECT_TRUE(taken.empty());
}

}  // namespace
}  // namespace tiberlin::ipc::server
