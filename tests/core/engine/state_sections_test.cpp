// The published state follows its sources section by section: after each
// kind of operation, what the front end would read equals a state taken
// afresh from every source, and writes the same text as its json::Value.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "audio/bus.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/engine/show/variable_edits.hpp"
#include "cue/list.hpp"
#include "cue/types/flow_control.hpp"
#include "cue/types/timeline_marker.hpp"
#include "json/json.hpp"
#include "project/schema/format_version.hpp"
#include "runtime_events/runtime_event.hpp"
#include "runtime_events/runtime_event_bus.hpp"
#include "runtime_events/runtime_event_window.hpp"
#include "support/engine_test_view.hpp"
#include "support/publication_view.hpp"
#include "support/show_document_view.hpp"
#include "variables/actions.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;

// A state kept up to date section by section must read as one taken from
// nothing; the text is compared whole, so any stale section shows.
void expect_same_as_taken_afresh(Engine& engine, const std::string& step) {
    // The engine's clock reading is the one part that may differ.
    const auto without_clock = [](EngineState state) {
        state.engine_monotonic_ms = 0;
        return state;
    };
    const EngineState kept_state = without_clock(engine.published_state());
    const std::string kept = engine_state_to_json(kept_state);
    EXPECT_EQ(kept, json::dump(engine_state_to_value(kept_state))) << step;
    PublicationTestView::forget_sources(testing_view(engine).publication());
    engine.sync_state();
    const std::string fresh = engine_state_to_json(without_clock(engine.published_state()));
    if (fresh == kept) return;
    // The texts are long: show where they part.
    const auto parted = std::mismatch(fresh.begin(), fresh.end(), kept.begin(), kept.end());
    const auto at = static_cast<std::size_t>(parted.first - fresh.begin());
    const std::size_t from = at > 120 ? at - 120 : 0;
    ADD_FAILURE() << step << ": the kept state parts from a fresh one at byte " << at << "\n fresh: "
                  << fresh.substr(from, 240) << "\n  kept: " << kept.substr(from, 240);
}

TEST(StateSections, EveryOperationLeavesTheStateAsATakenAfreshOneWouldBe) {
    Harness h;
    TempDir dir;
    std::unique_ptr<Engine> engine = h.make();
    Outbox outbox = Outbox::attach(*engine);
    Engine& e = *engine;

    // Groups with timed children, a marker, a variable that cues change, a
    // flow decision and enough runtime events to fill several blocks.
    RuntimeVariableDefinition level;
    level.name = "level";
    level.type = variables::RuntimeVariableType::number();
    level.default_value = variables::RuntimeVariableValue::number(1);
    auto made = e.create_runtime_variable_with_options(level);
    ASSERT_TRUE(made.has_value());
    const variables::RuntimeVariableId variable = made->id;

    cue::Cue first = timed_wait("a", 4000);
    cue::TimelineMarker marker;
    marker.id = "m1";
    marker.name = "Hit";
    marker.time_ms = 1000;
    first.markers.push_back(marker);
    first.runtime_actions = {variables::RuntimeAction{variables::RuntimeAction::NumberIncrement{variable, 1}}};
    cue::Cue jumper = timed_wait("b", 0);
    jumper.flow_control = cue::FlowControl{cue::FlowControl::SkipNext{}};
    e.show().edit_cue_list().assign({group("g", cue::GroupMode::sequential), child_of(first, "g"), child_of(jumper, "g"),
                              timed_wait("c", 2000), group("h", cue::GroupMode::scene),
                              child_of(timed_wait("h1", 3000), "h")});
    ShowDocumentTestView::mark_rows_stale(e.show());
    testing_view(e).playback().arm(CueId("a"));
    e.sync_state();
    expect_same_as_taken_afresh(e, "loaded by hand");

    const std::string project = (dir.path() / "show.json").string();
    struct Step {
        const char* what;
        std::function<bool()> run;
    };
    const auto ok = [](const auto& result) { return result.has_value(); };
    const Step steps[] = {
        {"GO", [&] { return ok(e.go()); }},
        {"time passes past the marker",
         [&] {
             h.clock->advance(1500ms);
             testing_view(e).process_timers();
             // The marker stage comes after the tick's synchronisation: the
             // next one publishes what it fired.
             testing_view(e).process_timers();
             return true;
         }},
        {"pause", [&] { return ok(e.pause(std::nullopt)); }},
        {"resume", [&] { return ok(e.resume(std::nullopt)); }},
        {"GO again", [&] { return ok(e.go()); }},
        {"many GOs",
         [&] {
             for (int i = 0; i < 70; ++i) {
                 e.arm_cue(CueId("a"));
                 if (!e.go()) return false;
             }
             return true;
         }},
        {"STOP", [&] { return ok(e.stop(std::nullopt)); }},
        {"an edit",
         [&] {
             CueUpdate rename;
             rename.name = "Renamed";
             return ok(e.cue_update_full_with_conditions(CueId("c"), rename));
         }},
        {"a move", [&] { return ok(e.cue_move_structural(CueId("c"), CueId("h"), cue::MovePosition::inside)); }},
        {"undo", [&] { return ok(e.undo()); }},
        {"redo", [&] { return ok(e.redo()); }},
        {"a bus edit",
         [&] {
             std::vector<audio::AudioBus> buses = e.show().audio_buses();
             buses.push_back(audio::AudioBus::make("mon", "Monitor"));
             return ok(e.update_audio_buses(buses));
         }},
        {"save", [&] { return ok(testing_view(e).save_project(project)); }},
        {"new", [&] { return ok(e.project_new(std::nullopt)); }},
        {"load", [&] { return ok(e.load_project_with_error(project)); }},
        {"GO after load",
         [&] {
             e.arm_cue(CueId("a"));
             return ok(e.go());
         }},
        {"new again", [&] { return ok(e.project_new(std::string("Empty"))); }},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(step.run()) << step.what;
        expect_same_as_taken_afresh(e, step.what);
    }
}

// The ring's window shares blocks with the ring: windows taken earlier keep
// what they saw while the ring moves on and drops its oldest records.
TEST(StateSections, RuntimeEventWindowsKeepWhatTheySawAcrossBlocks) {
    runtime_events::RuntimeEventBus bus(100);
    const auto push = [&](int n) {
        for (int i = 0; i < n; ++i) {
            runtime_events::RuntimeEvent event;
            event.sequence = bus.take_sequence();
            bus.publish(std::move(event));
        }
    };
    const auto sequences = [](const runtime_events::RuntimeEventWindow& w) {
        std::vector<std::uint64_t> out;
        w.for_each([&](const runtime_events::RuntimeEvent& e) { out.push_back(e.sequence); });
        return out;
    };
    const auto range = [](std::uint64_t from, std::uint64_t to) {
        std::vector<std::uint64_t> out;
        for (std::uint64_t s = from; s <= to; ++s) out.push_back(s);
        return out;
    };
    EXPECT_TRUE(bus.window().empty());
    struct Case {
        int pushed;
        std::uint64_t first, last;
    };
    // Within a block, at a block's end, past it, full, and dropping across
    // one and then several block edges.
    const Case cases[] = {{1, 1, 1}, {63, 1, 64}, {1, 1, 65}, {35, 1, 100}, {28, 29, 128}, {200, 229, 328}};
    std::vector<std::pair<runtime_events::RuntimeEventWindow, std::vector<std::uint64_t>>> taken;
    for (const Case& c : cases) {
        push(c.pushed);
        const auto window = bus.window();
        EXPECT_EQ(sequences(window), range(c.first, c.last)) << c.pushed;
        EXPECT_EQ(window.size(), bus.size());
        taken.emplace_back(window, range(c.first, c.last));
    }
    for (const auto& [window, seen] : taken) EXPECT_EQ(sequences(window), seen);

    // Compared by their records, not by where they are kept.
    std::vector<runtime_events::RuntimeEvent> copies;
    bus.window().for_each([&](const runtime_events::RuntimeEvent& e) { copies.push_back(e); });
    EXPECT_EQ(runtime_events::RuntimeEventWindow::of(copies), bus.window());
    copies.back().detail = "other";
    EXPECT_FALSE(runtime_events::RuntimeEventWindow::of(copies) == bus.window());
}

}  // namespace
}  // namespace tiberlin::core::testing
