// The trigger input manager: the sink's copy window and keys, the listeners'
// health and retry, keeping and restarting listeners, and stops that never
// wait on a full queue (the engine's own use of it: tests/core/engine).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "inputs/http.hpp"
#include "inputs/manager.hpp"
#include "inputs/midi.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"
#include "support/virtual_midi.hpp"
#include "util/channel.hpp"

namespace tiberlin::inputs {
namespace {

using namespace std::chrono_literals;
using triggers::TriggerInboxCandidate;
using triggers::TriggerInputConfig;
using triggers::TriggerInputQueueEntry;

// Both ends of one bounded channel. A test gives tx to the manager and its sinks and keeps rx, so
// it reads on its own thread what the sinks queued.
struct Queue {
    TriggerQueueSender tx;
    TriggerQueueReceiver rx;
};

// The default of 64 is far above what a test queues between two reads, so sends there find room.
// Tests that need a full queue ask for a capacity of 1.
Queue make_queue(std::size_t capacity = 64) {
    auto [tx, rx] = util::BoundedChannel<TriggerInputQueueEntry>::make(capacity);
    return {std::move(tx), std::move(rx)};
}

// Takes what is queued at this moment and never waits, so an entry that a listener thread queues a
// little later is missed. A test that expects one from another thread waits with recv_for instead.
std::vector<TriggerInputQueueEntry> drain(TriggerQueueReceiver& rx) {
    std::vector<TriggerInputQueueEntry> out;
    while (auto entry = rx.try_recv()) out.push_back(std::move(*entry));
    return out;
}

using testing::free_udp_port;
using testing::HeldPort;
using testing::osc_go;
using testing::send_udp;

struct ManagerFixture : ::testing::Test {
    // Time stands still until a test moves it, which makes the copy window and the retry delay
    // exact to the millisecond. Wall and monotonic time are set apart from each other, so a test
    // can change one and leave the other.
    std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>(
        util::WallTime(std::chrono::milliseconds(1'700'000'000'123)), util::MonoTime(std::chrono::hours(1)));
    std::shared_ptr<platform::midi::VirtualMidiSystem> midi = std::make_shared<platform::midi::VirtualMidiSystem>();
    Queue queue = make_queue();
    // Handed to the sink as the listener's own running flag. No test clears this one, so an entry
    // held back under it was held back by the manager or the queue.
    std::atomic<bool> listener_running{true};

    // The manager shares the fixture's clock and MIDI system, so moving the clock or adding a
    // source in a test acts on a manager already made.
    std::unique_ptr<TriggerInputManager> make(TriggerInputConfig config = {}) {
        return std::make_unique<TriggerInputManager>(std::move(config), TriggerInputManager::Options{clock, midi});
    }
    // A MIDI start reports on its thread: its outcome is taken once it came,
    // as the next tick would (the manual clock keeps retries from running).
    static void settle(TriggerInputManager& manager) {
        // A default stop token can never ask for a stop, so this wait ends by itself only. It must
        // also return when no MIDI start is pending, because the copy window test settles a
        // manager with MIDI off.
        manager.pending_start_wait()(std::stop_token());
        manager.retry_failed_listeners();
    }
    TriggerInboxCandidate midi_candidate(std::vector<std::uint8_t> bytes) {
        // The parse result is dereferenced unchecked, so the bytes passed in must form a message
        // the parser accepts.
        return *parse_midi_bytes(bytes, "Pad", std::nullopt, *clock);
    }
};

// ---- the sink -------------------------------------------------------------

// A copy (the same input within 50 ms of the last) is queued marked, so the
// engine reports it; every later press passes, each with its arrival time.
// So it goes for presses a MIDI listener reads together once it goes on
// after a stall (a callback held by a full queue): each is timed by when the
// MIDI system says it came, not by when it is read.
TEST_F(ManagerFixture, OnlyACopyWithin50MsOfTheLastArrivalIsMarked) {
    const std::uint8_t bytes[] = {0x90, 0x3C, 0x64};
    const auto pad = midi->add_source("Pad");
    TriggerInputConfig midi_on;
    midi_on.midi.enabled = true;
    midi_on.midi.input_id = "Pad";
    struct Step {
        std::chrono::milliseconds at;
        bool copy;
    };
    // A steady stream of copies stays copies: each is timed from the last.
    const Step steps[] = {{0ms, false},   {10ms, true},   {40ms, true},   {100ms, false}, {150ms, true},
                          {201ms, false}, {601ms, false}, {1001ms, false}};
    for (const bool read_together : {false, true}) {
        SCOPED_TRACE(read_together ? "through a MIDI port, read together at the end" : "into the sink as they come");
        auto manager = make(read_together ? midi_on : TriggerInputConfig{});
        manager->start(queue.tx);
        // The port must be open before the first delivery below, which expects to reach one
        // listener.
        settle(*manager);
        const auto sink = manager->make_sink(queue.tx);
        const auto note = midi_candidate({0x90, 0x3C, 0x64});
        const util::MonoTime opened = clock->now_mono();
        // 100 ms after the last step, so 1101 ms after opened. Each step then lies in the past and
        // has a positive age.
        const util::MonoTime read_at = opened + steps[std::size(steps) - 1].at + 100ms;
        for (const auto& step : steps) {
            if (read_together) {
                // The clock shows the same moment for each delivery. Timed by reading, the presses
                // would be 0 ms apart and the one at 100 ms would wrongly come out as a copy.
                clock->set_mono(read_at);
                // The last argument is the age of the message. For the step at 150 ms it is 1101 -
                // 150 = 951 ms, and taking that from the reading time gives opened + 150 ms again.
                ASSERT_EQ(midi->deliver(pad, bytes, read_at - (opened + step.at)), 1U);
            } else {
                clock->set_mono(opened + step.at);
                sink(note, listener_running);
            }
            const auto entries = drain(queue.rx);
            ASSERT_EQ(entries.size(), 1U) << "at " << step.at.count() << " ms";
            EXPECT_EQ(entries[0].duplicate, step.copy) << "at " << step.at.count() << " ms";
            EXPECT_EQ(entries[0].arrived_at, opened + step.at);
        }
        manager->stop();
        // The second pass starts later than any time used in the first.
        clock->set_mono(read_at + 1s);
    }
}

// The queue's reader sleeps until an entry is queued, not until its period
// ends.
TEST_F(ManagerFixture, EachQueuedEntryRingsTheReadersWake) {
    auto manager = make();
    const auto wake = std::make_shared<util::Wakeup>();
    manager->ring_on_queued(wake);
    manager->start(queue.tx);
    const auto sink = manager->make_sink(queue.tx);
    const std::stop_token never;
    // A wait of 0 ms only looks whether a ring is there. None is yet: starting the manager does
    // not count as a queued entry.
    EXPECT_FALSE(wake->wait_for(0ms, never));
    sink(midi_candidate({0x90, 0x3C, 0x64}), listener_running);
    EXPECT_TRUE(wake->wait_for(0ms, never));
    EXPECT_FALSE(wake->wait_for(0ms, never)) << "a ring is used up by the wait it ends";
    sink(midi_candidate({0x90, 0x3C, 0x64}), listener_running);  // a copy, still reported
    EXPECT_TRUE(wake->wait_for(0ms, never));
    EXPECT_EQ(drain(queue.rx).size(), 2U);
}

TEST_F(ManagerFixture, EntriesCarryTheWallClockInMillisecondsAndZeroBeforeTheEpoch) {
    auto manager = make();
    manager->start(queue.tx);
    const auto sink = manager->make_sink(queue.tx);
    sink(midi_candidate({0x90, 0x3C, 0x64}), listener_running);
    // 5 ms before the epoch. The field is compared as an unsigned number, where -5 would wrap to a
    // huge time, so 0 is expected instead.
    clock->set_wall(util::WallTime(-std::chrono::milliseconds(5)));
    sink(midi_candidate({0x90, 0x3D, 0x64}), listener_running);
    const auto entries = drain(queue.rx);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].received_at_ms, 1'700'000'000'123U);
    // 0x3C is note 60, and channel nibble 0 in the status byte 0x90 is shown as channel 1.
    EXPECT_EQ(entries[0].candidate.display_name, "note_on Ch1 60");
    EXPECT_EQ(entries[1].received_at_ms, 0U);
}

TEST_F(ManagerFixture, AnInputIsACopyOnlyWithTheSameIdentityAndValue) {
    // Each fader candidate has the same id, so only the summary tells two positions apart: 0.5
    // gives "0.500" and 0.6 gives "0.600".
    const auto fader = [&](float v) {
        TriggerInboxCandidate c;
        c.protocol = triggers::TriggerInputProtocol::osc;
        c.candidate_id = "inbox-fader";
        c.payload_summary = fmt::format("{:.3f}", v);
        return c;
    };
    TriggerInboxCandidate go;
    go.protocol = triggers::TriggerInputProtocol::osc;
    go.candidate_id = "inbox-go";
    TriggerInboxCandidate hook;
    hook.protocol = triggers::TriggerInputProtocol::http;
    hook.candidate_id = "inbox-hook";
    hook.payload_summary = "body";
    struct Case {
        const char* what;
        TriggerInboxCandidate first, second;
        bool second_is_copy;
    };
    // Both presses of a case arrive at the same clock time, well inside the window, so only
    // identity and value can make the second one new. The softer note keeps its number and changes
    // velocity from 100 to 80, which is enough.
    const Case cases[] = {
        {"control change moved", midi_candidate({0xB0, 0x07, 0x40}), midi_candidate({0xB0, 0x07, 0x41}), false},
        {"control change repeated", midi_candidate({0xB0, 0x07, 0x40}), midi_candidate({0xB0, 0x07, 0x40}), true},
        {"pitch bend moved", midi_candidate({0xE0, 0x00, 0x40}), midi_candidate({0xE0, 0x00, 0x41}), false},
        {"note pressed again softer", midi_candidate({0x90, 0x3C, 0x64}), midi_candidate({0x90, 0x3C, 0x50}), false},
        {"another note", midi_candidate({0x90, 0x3C, 0x64}), midi_candidate({0x90, 0x3D, 0x64}), false},
        {"program change again", midi_candidate({0xC0, 0x05}), midi_candidate({0xC0, 0x05}), true},
        {"OSC fader moved", fader(0.5F), fader(0.6F), false},
        {"OSC message without arguments", go, go, true},
        {"webhook with another body", hook, [&] {
             auto h = hook;
             h.payload_summary = "other";
             return h;
         }(), false},
        {"webhook with the same body", hook, hook, true},
    };
    for (const auto& c : cases) {
        // A fresh manager for each case, since the clock does not move: the first two cases begin
        // with the same control change, and a press remembered from one could mark the other's
        // first entry.
        auto manager = make();
        manager->start(queue.tx);
        const auto sink = manager->make_sink(queue.tx);
        sink(c.first, listener_running);
        sink(c.second, listener_running);
        const auto entries = drain(queue.rx);
        ASSERT_EQ(entries.size(), 2U) << c.what;
        EXPECT_FALSE(entries[0].duplicate) << c.what;
        EXPECT_EQ(entries[1].duplicate, c.second_is_copy) << c.what;
    }
}

TEST_F(ManagerFixture, NothingPassesBeforeStartOrAfterStop) {
    auto manager = make();
    // Made before the start and used again after the stop, so the sink has to look at the
    // manager's state on each call, not once when it is made.
    const auto sink = manager->make_sink(queue.tx);
    sink(midi_candidate({0x90, 0x3C, 0x64}), listener_running);
    EXPECT_TRUE(drain(queue.rx).empty());
    manager->start(queue.tx);
    manager->stop();
    sink(midi_candidate({0x90, 0x3C, 0x64}), listener_running);
    EXPECT_TRUE(drain(queue.rx).empty());
}

TEST_F(ManagerFixture, ASendIntoAFullQueueGivesUpOnceTheManagerOrTheListenerStops) {
    for (const bool stop_manager : {true, false}) {
        Queue small = make_queue(1);
        auto manager = make();
        manager->start(small.tx);
        const auto sink = manager->make_sink(small.tx);
        // A flag of its own for each pass, because the second pass clears it to stand for a
        // listener that is stopping while its manager runs on.
        std::atomic<bool> own{true};
        sink(midi_candidate({0x90, 0x3C, 0x64}), own);  // fills the queue
        std::atomic<bool> sending{false};
        std::thread listener([&] {
            sending = true;
            sink(midi_candidate({0x90, 0x3D, 0x64}), own);  // waits for room
        });
        while (!sending) std::this_thread::yield();
        // The flag above only says the thread is about to send. Stopping before it blocks would
        // not exercise a send that is already waiting.
        std::this_thread::sleep_for(50ms);  // let it reach the wait
        if (stop_manager) {
            manager->stop();
        } else {
            own = false;
        }
        // Nobody has read from the queue yet, so the thread can end only if its send gave up. Were
        // it still waiting for room, the test would hang here.
        listener.join();
        // The entry that was waiting is the one counted. The first one stays in the queue and can
        // still be read.
        EXPECT_EQ(manager->dropped_candidates(), 1U) << (stop_manager ? "manager stopped" : "listener stopped");
        EXPECT_EQ(drain(small.rx).size(), 1U);
    }
}

TEST_F(ManagerFixture, AQueueWithoutReceiverDropsWithoutWaiting) {
    auto manager = make();
    Queue gone = make_queue(1);
    manager->start(gone.tx);
    const auto sink = manager->make_sink(gone.tx);
    { auto rx = std::move(gone.rx); }
    sink(midi_candidate({0x90, 0x3C, 0x64}), listener_running);
    // The queue holds one entry, so this second send would wait for ever if a missing reader were
    // taken for a slow one.
    sink(midi_candidate({0x90, 0x3D, 0x64}), listener_running);
    // Entries for a reader that is gone are not counted, unlike a send given up while waiting for
    // room.
    EXPECT_EQ(manager->dropped_candidates(), 0U);
}

// ---- health, retry, keep and restart -------------------------------------

TEST_F(ManagerFixture, AFailedOscStartIsRecordedAndRetriedAtTheFirstTickAfter500Ms) {
    // Holds a UDP port, so the bind on it fails each time until release() is called.
    HeldPort busy(SOCK_DGRAM);
    TriggerInputConfig config;
    config.osc.enabled = true;
    config.osc.bind_address = "127.0.0.1";
    config.osc.port = busy.port;
    auto manager = make(config);
    manager->start(queue.tx);
    auto health = manager->status().osc;
    EXPECT_TRUE(health.enabled);
    EXPECT_FALSE(health.active);
    ASSERT_TRUE(health.last_error);
    // rfind with position 0 is a prefix test. The rest of the text comes from the failed bind and
    // is not fixed here.
    EXPECT_EQ(health.last_error->rfind("OSC input bind failed: ", 0), 0U) << *health.last_error;
    EXPECT_EQ(health.error_count, 1U);
    EXPECT_FALSE(manager->status().any_active);

    clock->advance(499ms);
    manager->retry_failed_listeners();
    EXPECT_EQ(manager->status().osc.error_count, 1U);
    // The limit is inclusive: at 499 ms nothing is tried, at exactly 500 ms the second attempt
    // runs and fails.
    clock->advance(1ms);
    manager->retry_failed_listeners();
    EXPECT_EQ(manager->status().osc.error_count, 2U);

    // Freed: the next retry starts it and clears the record.
    busy.release();
    // The delay does not grow after a second failure: another 500 ms is enough.
    clock->advance(500ms);
    manager->retry_failed_listeners();
    health = manager->status().osc;
    EXPECT_TRUE(health.active);
    EXPECT_EQ(health.error_count, 0U);
    EXPECT_FALSE(health.last_error);
    EXPECT_TRUE(manager->status().any_active);
    EXPECT_FALSE(manager->retry_at());
}

TEST_F(ManagerFixture, AWebhookStartInTheSamePassClearsTheRetry) {
    HeldPort busy(SOCK_DGRAM);
    TriggerInputConfig config;
    config.osc.enabled = true;
    config.osc.bind_address = "127.0.0.1";
    config.osc.port = busy.port;
    config.http.enabled = true;
    config.http.port = 0;
    auto manager = make(config);
    manager->start(queue.tx);
    EXPECT_EQ(manager->status().osc.error_count, 1U);
    EXPECT_TRUE(manager->status().http.active);
    // A missing port is read as 0, so this fails both for no port and for an unresolved one.
    EXPECT_NE(manager->status().http.bound_port.value_or(0), 0);
    // The OSC start failed first and the webhook start succeeded after it, and no retry time is
    // left.
    EXPECT_FALSE(manager->retry_at());
    // Twice the 500 ms delay, so a retry still pending would have run and raised the count to 2.
    clock->advance(1s);
    manager->retry_failed_listeners();
    EXPECT_EQ(manager->status().osc.error_count, 1U);
}

TEST_F(ManagerFixture, MidiWithoutAnInputIsNotRetriedAndAMissingPortIs) {
    TriggerInputConfig config;
    config.midi.enabled = true;
    auto manager = make(config);
    manager->start(queue.tx);
    EXPECT_EQ(manager->status().midi.last_error, "Select a MIDI input device before enabling MIDI.");
    EXPECT_EQ(manager->status().midi.error_count, 1U);
    // Waiting cannot supply a device choice, so no retry is set. A port that is not found may
    // still be plugged in, and further down it does get one.
    EXPECT_FALSE(manager->retry_at());

    config.midi.input_id = "x";
    manager->set_config(config);
    manager->apply_config(queue.tx);
    settle(*manager);
    EXPECT_EQ(manager->status().midi.last_error, "MIDI input port 'x' not found");
    // The count goes on from the earlier failure. A changed config does not reset it, a successful
    // start does.
    EXPECT_EQ(manager->status().midi.error_count, 2U);
    ASSERT_TRUE(manager->retry_at());

    // The port appears: the retry opens it.
    midi->add_source("x");
    clock->advance(500ms);
    manager->retry_failed_listeners();
    // The retry only begins the MIDI start. This second settle takes its outcome, without which
    // the status would not yet show the port as active.
    settle(*manager);
    EXPECT_TRUE(manager->status().midi.active);
    EXPECT_EQ(manager->status().midi.bound_device, "x");
    EXPECT_EQ(manager->status().midi.error_count, 0U);
}

TEST_F(ManagerFixture, OnlyASenderFilterChangeKeepsTheOscListenerAndANewPortRestartsIt) {
    TriggerInputConfig config;
    config.osc.enabled = true;
    config.osc.bind_address = "127.0.0.1";
    // A fixed port is needed here: with port 0 the listener is restarted on the next pass, and the
    // test could not show that it is kept.
    config.osc.port = free_udp_port();
    auto manager = make(config);
    manager->start(queue.tx);
    ASSERT_TRUE(manager->status().osc.active);

    // Kept: it still takes datagrams from 127.0.0.1, with its old filter.
    config.osc.remote_host = "192.0.2.1";
    manager->set_config(config);
    manager->apply_config(queue.tx);
    send_udp(config.osc.port, osc_go());
    // The datagram arrives on the listener's thread, so the test has to wait. Five seconds is only
    // the upper limit, reached when nothing comes.
    auto got = queue.rx.recv_for(5s);
    ASSERT_TRUE(got) << "the listener was restarted with the new filter";
    EXPECT_EQ(got->candidate.display_name, "/go");

    // A busy port fails and counts; a free one restarts and resets the count.
    HeldPort busy(SOCK_DGRAM);
    config.osc.port = busy.port;
    manager->set_config(config);
    manager->apply_config(queue.tx);
    EXPECT_EQ(manager->status().osc.error_count, 1U);
    config.osc.port = free_udp_port();
    // Without this the listener starting on the new port would take over the foreign filter.
    config.osc.remote_host.reset();
    manager->set_config(config);
    manager->apply_config(queue.tx);
    EXPECT_TRUE(manager->status().osc.active);
    EXPECT_EQ(manager->status().osc.error_count, 0U);
    EXPECT_EQ(manager->status().osc.bound_port, config.osc.port);
}

TEST_F(ManagerFixture, PortZeroBindsAFreePortAndIsRestartedOnTheNextPass) {
    TriggerInputConfig config;
    config.osc.enabled = true;
    config.osc.bind_address = "127.0.0.1";
    config.osc.port = 0;
    auto manager = make(config);
    manager->start(queue.tx);
    const auto first = manager->status().osc.bound_port;
    ASSERT_TRUE(first);
    EXPECT_NE(*first, 0);
    EXPECT_EQ(manager->status().osc.bound_address, "127.0.0.1");
    // The config is unchanged, yet the listener is restarted. The new port is not compared with
    // the first, as the system may pick either the same or another one.
    manager->apply_config(queue.tx);
    EXPECT_TRUE(manager->status().osc.active);
}

TEST_F(ManagerFixture, StopKeepsEnabledAndBoundValuesAndClearsActive) {
    TriggerInputConfig config;
    config.osc.enabled = true;
    config.osc.bind_address = "127.0.0.1";
    config.osc.port = 0;
    config.http.enabled = true;
    config.http.port = 0;
    auto manager = make(config);
    manager->start(queue.tx);
    // A copy taken before the stop, so the bound values can be compared afterwards.
    const auto before = manager->status();
    ASSERT_TRUE(before.any_active);
    manager->stop();
    const auto after = manager->status();
    for (const auto* pair : {&before.osc, &before.http}) {
        // The pointer's address tells which listener this round is about, and so which half of the
        // later status belongs to it.
        const auto& now = pair == &before.osc ? after.osc : after.http;
        EXPECT_TRUE(now.enabled);
        EXPECT_FALSE(now.active);
        EXPECT_EQ(now.bound_port, pair->bound_port);
        EXPECT_EQ(now.bound_address, pair->bound_address);
    }
    EXPECT_FALSE(after.any_active);
    // Nothing is tried again while stopped.
    clock->advance(1s);
    manager->retry_failed_listeners();
    EXPECT_FALSE(manager->status().osc.active);
}

}  // namespace
}  // namespace tiberlin::inputs
