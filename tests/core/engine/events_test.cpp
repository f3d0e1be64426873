/*
 * Follows events from the moment the engine raises them to the two places they can end up: the
 * outgoing channel, read here through an Outbox, and the bounded ring of runtime records kept in
 * the runtime. Plain events reach only the channel, while runtime events are stamped with
 * sequence, tick, time, show and correlation, kept in the ring and also sent. Sequence numbers
 * therefore run on whether or not a channel is attached. The later cases check how held events are
 * packed into items, how blocks of the ring are reused, and how a command links the events that
 * follow it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/after_unlock.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "ipc/types/event.hpp"
#include "runtime_events/runtime_event.hpp"
#include "runtime_events/runtime_event_builder.hpp"
#include "runtime_events/runtime_event_window.hpp"
#include "support/engine_test_view.hpp"
#include "support/runtime_records_view.hpp"
#include "support/show_document_view.hpp"

namespace tiberlin::core::testing {
namespace {

using runtime_events::RuntimeEventBuilder;
using runtime_events::RuntimeEventResult;
using runtime_events::RuntimeEventSource;
using runtime_events::RuntimeEventType;

// Only the cue is filled in; sequence, tick, id, time and show are left for the engine to stamp
// when the event is raised.
RuntimeEventBuilder cue_started(std::string cue_id) {
    RuntimeEventBuilder b(RuntimeEventType::cue_started, RuntimeEventSource::cue, RuntimeEventResult::success);
    b.cue_id(std::move(cue_id));
    return b;
}

TEST(EngineEvents, WithoutSenderEventsAreDroppedButRuntimeEventsAreKept) {
    Harness h;
    auto engine = h.make();
    engine->emit_event(ipc::events::EngineReady{});
    testing_view(*engine).emit_runtime_event(cue_started("c1"));
    testing_view(*engine).emit_runtime_event(cue_started("c2"));

    // EngineReady left no record and used up no number, so the two cue events hold sequences 1 and
    // 2.
    const auto& held = RuntimeRecordsTestView::events(testing_view(*engine).runtime());
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0]->sequence, 1u);
    EXPECT_EQ(held[0]->engine_tick, 1u);
    EXPECT_EQ(held[1]->sequence, 2u);
    EXPECT_EQ(held[1]->engine_tick, 2u);
    EXPECT_EQ(RuntimeRecordsTestView::next_sequence(testing_view(*engine).runtime()), 3u);

    // Attached later, the channel sees only what is raised from then on.
    Outbox outbox = Outbox::attach(*engine);
    testing_view(*engine).emit_runtime_event(cue_started("c3"));
    const auto sent = outbox.drain();
    ASSERT_EQ(sent.size(), 1u);
    // The number continues from the two events raised before the channel existed; attaching does
    // not restart the count.
    EXPECT_EQ(member(member(sent[0], "event"), "sequence"), json::Value(3u));
}

TEST(EngineEvents, EventsAreQueuedInOrderAsNotifications) {
    Harness h;
    auto engine = h.make();
    Outbox outbox = Outbox::attach(*engine);
    // The manual clock starts at 0, so this 42 shows up both as the timestamp and as the last part
    // of the record's id.
    h.clock->advance(std::chrono::milliseconds(42));

    engine->emit_event(ipc::events::EngineReady{});
    testing_view(*engine).emit_runtime_event(cue_started("c1"));

    auto message = outbox.receiver.try_recv();
    ASSERT_TRUE(message);
    EXPECT_EQ(ipc::to_line(*message), R"({"jsonrpc":"2.0","method":"event","params":{"type":"engine_ready"}})");

    const auto rest = outbox.drain();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(member(rest[0], "type"), json::Value("runtime_event"));
    const json::Value& record = member(rest[0], "event");
    // The record sent is the one the bus keeps.
    EXPECT_EQ(record, json::to_value(*RuntimeRecordsTestView::events(testing_view(*engine).runtime()).back()));
    // An id is made of the session id, the sequence and the time in milliseconds, so this first
    // event at 42 ms ends in -1-42.
    EXPECT_EQ(member(record, "id"), json::Value(engine->published_state().session_id + "-1-42"));
    EXPECT_EQ(member(record, "timestamp_ms"), json::Value(42u));
    EXPECT_EQ(member(record, "cue_id"), json::Value("c1"));
    EXPECT_EQ(member(record, "show_id"), json::Value("Untitled Show"));
    // An unset correlation or parent is left out of the JSON altogether and not written as null.
    EXPECT_EQ(record.find("correlation_id"), nullptr);
    EXPECT_EQ(record.find("parent_event_id"), nullptr);
}

TEST(EngineEvents, ShowIdIsTheProjectNameElseItsPathElseEmpty) {
    Harness h;
    auto engine = h.make();
    RuntimeEventBuilder b(RuntimeEventType::warning, RuntimeEventSource::engine, RuntimeEventResult::success);
    // The engine overwrites this value in all three events below, even in the last one, where it
    // has neither a name nor a path to offer.
    b.show_id("set by the raiser");

    ShowDocumentTestView::project_metadata(engine->show())->name = "Gala";
    testing_view(*engine).emit_runtime_event(b);
    // The name takes precedence over the path, so the metadata has to go before the path can show.
    ShowDocumentTestView::project_metadata(engine->show()).reset();
    engine->show().set_project_path("/shows/gala.lumatrel");
    testing_view(*engine).emit_runtime_event(b);
    engine->show().set_project_path(std::nullopt);
    testing_view(*engine).emit_runtime_event(b);

    const auto& held = RuntimeRecordsTestView::events(testing_view(*engine).runtime());
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0]->show_id, "Gala");
    EXPECT_EQ(held[1]->show_id, "/shows/gala.lumatrel");
    EXPECT_EQ(held[2]->show_id, "");
    EXPECT_EQ(member(json::to_value(*held[2]), "show_id"), json::Value(""));
}

TEST(EngineEvents, HeldEventsGoOutAsTheSameLinesInTheSameOrder) {
    // While a lock holder holds them, the events raised in a row are queued
    // as the lines of one item; an event that may be folded, and one too
    // large to copy, stay items of their own where they were raised.
    Harness h;
    auto engine = h.make();
    Outbox outbox = Outbox::attach(*engine);
    // Records are filled by hand with a fixed id and time, so that rendering the same event a
    // second time for the comparison gives identical text.
    const auto runtime_event = [](RuntimeEventType type, std::uint64_t sequence) {
        runtime_events::RuntimeEvent record;
        record.id = "s-" + std::to_string(sequence) + "-5";
        record.timestamp_ms = 5;
        record.event_type = type;
        record.sequence = sequence;
        record.engine_tick = sequence;
        return ipc::events::RuntimeEvent(std::move(record));
    };
    // Traced through the packing: a and sequence 1 share an item; sequence 2 can fold and stands
    // alone; b stands alone because the 70 KiB error after it cannot join; the completion stands
    // alone because sequence 3 can fold. That is seven lines in six items.
    const std::vector<ipc::Event> raised = {
        ipc::events::CueStarted{cue::CueId("a")},
        runtime_event(RuntimeEventType::cue_started, 1),
        // Folded with others of its kind while the front end is behind.
        runtime_event(RuntimeEventType::trigger_ignored, 2),
        ipc::events::CueArmed{cue::CueId("b \"quoted\"")},
        ipc::events::CuePlaybackError{cue::CueId("a"), std::string(70 * 1024, 'x')},
        ipc::events::CueCompleted{cue::CueId("a")},
        runtime_event(RuntimeEventType::control_event_ignored, 3),
    };
    {
        // The inner scope destroys the holder before the receiver is read, so the loop below sees
        // everything that was held.
        AfterUnlock after = AfterUnlock::hold(*engine);
        for (const ipc::Event& event : raised) engine->emit_event(event);
        after.take(*engine);
    }

    std::string written;
    std::vector<std::size_t> lines_per_item;
    std::vector<bool> folds;
    while (auto message = outbox.receiver.try_recv()) {
        const auto& note = std::get<ipc::JsonRpcNotification>(*message);
        folds.push_back(note.coalescing_source.has_value());
        const std::string line = ipc::to_line(*message);
        // An item's text has no newline at its end, so its lines are the newlines inside it plus
        // one: two events joined contain one newline and count as 2.
        lines_per_item.push_back(static_cast<std::size_t>(std::count(line.begin(), line.end(), '\n')) + 1);
        written += line + "\n";
    }
    std::string alone;
    for (const ipc::Event& event : raised) alone += ipc::to_line(ipc::event_notification(event)) + "\n";
    EXPECT_EQ(written, alone);
    EXPECT_EQ(lines_per_item, (std::vector<std::size_t>{2, 1, 1, 1, 1, 1}));
    EXPECT_EQ(folds, (std::vector<bool>{false, true, false, false, false, true}));
}

// The Outbox is destroyed as soon as it is attached, so the engine is left with a channel nobody
// reads. Raising must still work, and the runtime event must still be kept.
TEST(EngineEvents, ClosedChannelLosesEventsQuietly) {
    Harness h;
    auto engine = h.make();
    { Outbox outbox = Outbox::attach(*engine); }
    engine->emit_event(ipc::events::EngineReady{});
    testing_view(*engine).emit_runtime_event(cue_started("c1"));
    EXPECT_EQ(RuntimeRecordsTestView::events(testing_view(*engine).runtime()).size(), 1u);
}

TEST(EngineEvents, BusKeepsTheLatestThousandWhileSequencesCountOn) {
    Harness h;
    auto engine = h.make();
    for (int i = 0; i < 1005; ++i) testing_view(*engine).emit_runtime_event(cue_started("c"));
    const auto& held = RuntimeRecordsTestView::events(testing_view(*engine).runtime());
    ASSERT_EQ(held.size(), 1000u);
    // 1005 events in a ring of 1000 push out the first five, so the oldest one left has sequence
    // 6.
    EXPECT_EQ(held.front()->sequence, 6u);
    EXPECT_EQ(held.back()->sequence, 1005u);
    EXPECT_EQ(held.back()->engine_tick, 1005u);
}

// A block of records that left the ring is never freed, neither by the
// synchronisation that stops showing it (that synchronisation ends a GO,
// before its reply) nor once the holder of the lock lets go: the ring takes
// it again for later records, when no window holds it any more.
TEST(EngineEvents, ABlockThatLeftTheRingComesBackToIt) {
    Harness h;
    auto engine = h.make();
    const auto emit = [&](int count) {
        for (int i = 0; i < count; ++i) testing_view(*engine).emit_runtime_event(cue_started("c"));
    };
    const auto published_blocks = [&] { return engine->published_state().runtime_events.shared_blocks(); };
    emit(1000);
    engine->sync_state();
    engine->take_after_unlock().finish();
    // A weak pointer watches the block without owning it. A shared one would count as a holder and
    // would keep the block from expiring, which would empty the check below of meaning.
    const std::weak_ptr<const runtime_events::RuntimeEventWindow::Block> oldest = published_blocks()->front();
    const auto shown = [&] {
        return std::ranges::find(*published_blocks(), oldest.lock()) != published_blocks()->end();
    };
    // With the ring already full at 1000, one more block's worth of records pushes out exactly the
    // records of the oldest block.
    emit(static_cast<int>(runtime_events::RuntimeEventWindow::kBlockSize));
    engine->sync_state();
    EXPECT_FALSE(shown());
    // The list of blocks the state showed before goes after the lock.
    AfterUnlock after = engine->take_after_unlock();
    EXPECT_FALSE(after.empty());
    after.finish();
    EXPECT_FALSE(oldest.expired());
    // A synchronisation while no block came or went leaves nothing.
    engine->sync_state();
    EXPECT_TRUE(engine->take_after_unlock().empty());

    // Three records a GO, each GO synchronising: within a few blocks' worth
    // the ring writes into the block again.
    bool back = false;
    // At most 300 records are raised here, and the loop stops at the first synchronisation that
    // shows the watched block again.
    for (int go = 0; go < 100 && !back; ++go) {
        emit(3);
        engine->sync_state();
        engine->take_after_unlock().finish();
        back = shown();
    }
    EXPECT_TRUE(back);
    // The records written into it read as the newest, in order.
    const runtime_events::RuntimeEventWindow& window = engine->published_state().runtime_events;
    ASSERT_EQ(window.size(), 1000u);
    // Records left over from the block's earlier use would break this unbroken count.
    for (std::size_t i = 1; i < window.size(); ++i) EXPECT_EQ(window[i].sequence, window[i - 1].sequence + 1);
    EXPECT_EQ(window[window.size() - 1].sequence,
              RuntimeRecordsTestView::events(testing_view(*engine).runtime()).back()->sequence);
}

TEST(EngineCorrelatedCommands, CommandEventOpensTheChainOfLaterEvents) {
    Harness h;
    auto engine = h.make();
    testing_view(*engine).emit_runtime_event(cue_started("before"));
    Outbox outbox = Outbox::attach(*engine);
    h.clock->advance(std::chrono::milliseconds(7));

    // Beginning a command raises an event of its own. "before" took sequence 1, so the command
    // gets 2 and, at 7 ms, an id ending in -2-7; the next event gets 3.
    engine->begin_correlated_command(RuntimeEventSource::operator_, "go", "c1");
    // A correlation id the raising code set itself gives way to the command's.
    RuntimeEventBuilder own = cue_started("x");
    own.correlation_id(std::string("mine"));
    testing_view(*engine).emit_runtime_event(own);

    const auto sent = outbox.drain();
    ASSERT_EQ(sent.size(), 2u);
    const json::Value& command = member(sent[0], "event");
    EXPECT_EQ(member(command, "event_type"), json::Value("transport_command"));
    EXPECT_EQ(member(command, "source"), json::Value("operator"));
    EXPECT_EQ(member(command, "result"), json::Value("success"));
    EXPECT_EQ(member(command, "detail"), json::Value("go"));
    EXPECT_EQ(member(command, "correlation_id"), json::Value("c1"));
    // The command is the root of its chain: it carries the correlation id but has no parent, while
    // later events name it as theirs.
    EXPECT_EQ(command.find("parent_event_id"), nullptr);
    EXPECT_EQ(member(command, "sequence"), json::Value(2u));
    EXPECT_EQ(member(command, "engine_tick"), json::Value(2u));
    ASSERT_TRUE(RuntimeRecordsTestView::command_id(testing_view(*engine).runtime()).has_value());
    EXPECT_EQ(*RuntimeRecordsTestView::command_id(testing_view(*engine).runtime()),
              engine->published_state().session_id + "-2-7");
    EXPECT_EQ(member(command, "id"), json::Value(*RuntimeRecordsTestView::command_id(testing_view(*engine).runtime())));

    const json::Value& next = member(sent[1], "event");
    EXPECT_EQ(member(next, "correlation_id"), json::Value("c1"));
    EXPECT_EQ(member(next, "parent_event_id"),
              json::Value(*RuntimeRecordsTestView::command_id(testing_view(*engine).runtime())));
    EXPECT_EQ(member(next, "sequence"), json::Value(3u));
    EXPECT_EQ(member(next, "engine_tick"), json::Value(3u));
}

TEST(EngineCorrelatedCommands, TheLatestCommandWinsAndNothingClearsIt) {
    Harness h;
    auto engine = h.make();
    engine->begin_correlated_command(RuntimeEventSource::operator_, "go", "first");
    // Copied out, because the second command replaces the stored id.
    const std::string first_command = *RuntimeRecordsTestView::command_id(testing_view(*engine).runtime());
    h.clock->advance(std::chrono::milliseconds(3));
    engine->begin_correlated_command(RuntimeEventSource::operator_, "stop", "second");
    // Shutting down does not end the correlation: the event raised afterwards still belongs to the
    // second command.
    engine->shutdown();
    testing_view(*engine).emit_runtime_event(cue_started("c"));

    const auto& last = *RuntimeRecordsTestView::events(testing_view(*engine).runtime()).back();
    EXPECT_EQ(last.correlation_id, "second");
    EXPECT_EQ(last.parent_event_id, RuntimeRecordsTestView::command_id(testing_view(*engine).runtime()));
    EXPECT_NE(*RuntimeRecordsTestView::command_id(testing_view(*engine).runtime()), first_command);
    EXPECT_EQ(RuntimeRecordsTestView::events(testing_view(*engine).runtime())[1]->detail, "stop");
}

TEST(EngineCorrelatedCommands, BuildersOwnCorrelationStandsOnlyBeforeAnyCommand) {
    Harness h;
    auto engine = h.make();
    RuntimeEventBuilder own = cue_started("x");
    own.correlation_id(std::string("mine"));
    testing_view(*engine).emit_runtime_event(own);
    const auto& record = *RuntimeRecordsTestView::events(testing_view(*engine).runtime()).back();
    EXPECT_EQ(record.correlation_id, "mine");
    EXPECT_FALSE(record.parent_event_id.has_value());
}

}  // namespace
}  // namespace tiberlin::core::testing
