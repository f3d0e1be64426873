// A new or loaded show leaves nothing of the old one: an engine that ran a
// show (timers, waits, a fired marker, variables and their logs, a preview,
// timecode, PANIC) publishes, after project.new or project.load, the same
// state as an engine that only ticked and did the same.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/show/variable_edits.hpp"
#include "cue/types/ltc_output.hpp"
#include "cue/types/timeline_marker.hpp"
#include "json/json.hpp"
#include "project/schema/format_version.hpp"
#include "support/engine_test_view.hpp"
#include "support/manual_clock.hpp"
#include "support/show_document_view.hpp"
#include "timecode/cue_ltc_runtime_status.hpp"
#include "timecode/ltc_timecode.hpp"
#include "variables/actions.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;

// Time passes alike for both engines, so that the clock alone cannot tell
// them apart.
constexpr auto kShowRunsFor = 1500ms;

// A show that leaves something in every part of the engine the front end sees.
void run_a_show(Engine& e, util::ManualClock& clock) {
    RuntimeVariableDefinition level;
    level.name = "level";
    level.type = variables::RuntimeVariableType::number();
    level.default_value = variables::RuntimeVariableValue::number(1);
    auto made = e.create_runtime_variable_with_options(level);
    ASSERT_TRUE(made.has_value());

    cue::Cue first = timed_wait("a", 4000);
    cue::TimelineMarker marker;
    marker.id = "m1";
    marker.name = "Hit";
    marker.time_ms = 1000;
    first.markers.push_back(marker);
    first.runtime_actions = {variables::RuntimeAction{variables::RuntimeAction::NumberIncrement{made->id, 1}}};
    cue::Cue memo = make_cue("memo", CueType::memo);
    memo.memo_requires_ack = true;
    e.show().edit_cue_list().assign({group("g", cue::GroupMode::scene), child_of(first, "g"), child_of(memo, "g"),
                                     timed_wait("long", 60'000), make_cue("b", CueType::audio)});
    ShowDocumentTestView::mark_rows_stale(e.show());
    e.sync_state();

    e.arm_cue(CueId("g"));
    ASSERT_TRUE(e.go().has_value());
    e.timecode_triggers_set_enabled(true);
    clock.advance(kShowRunsFor);
    testing_view(e).process_timers();
    testing_view(e).process_timers();
    // A preview playing, with its cursor on another cue.
    e.outputs().audio().preview().start(CueId("long"), "preview_long_1", 1234);
    e.outputs().audio().preview().set_cursor(CueId("b"), 500);
    e.sync_state();
}

// A cue whose LTC the default policy blocks: the runtime shows why.
void block_a_cue_ltc(Engine& e, util::ManualClock& clock) {
    cue::Cue c = timed_wait("ltc", 20000);
    c.ltc_output = cue::CueLtcOutputAssignment{};
    c.ltc_output->enabled = true;
    c.ltc_output->start_timecode = timecode::LtcTimecode{1, 0, 0, 0, timecode::LtcFrameRate::fps25};
    c.ltc_output->frame_rate = timecode::LtcFrameRate::fps25;
    c.ltc_output->duration_ms = 10000;
    e.show().edit_cue_list().assign({c});
    ShowDocumentTestView::mark_rows_stale(e.show());
    ASSERT_TRUE(testing_view(e).go_cue_id(CueId("ltc")).has_value());
    clock.advance(kShowRunsFor);
    testing_view(e).process_timers();
    e.sync_state();
    ASSERT_EQ(e.published_state().timecode->cue_ltc_runtime_status->state, timecode::CueLtcRuntimeState::blocked);
}

// The published state as a fresh engine's would read: the parts that are
// the engine's own and not the show's go.
json::Value comparable_state(Engine& e) {
    EngineState published = e.published_state();
    published.engine_monotonic_ms = 0;
    json::Value state = engine_state_to_value(published);
    json::Value::Object* sections = state.as_object();
    EXPECT_NE(sections, nullptr);
    if (!sections) return state;
    // The run's own history: runtime events are numbered from the start of
    // the session, whatever show is open.
    for (const char* engine_own : {"runtime_events", "runtime_event_count"}) sections->erase(engine_own);
    return state;
}

void expect_same_sections(const json::Value& used, const json::Value& fresh, const std::string& step) {
    const auto* a = used.as_object();
    const auto* b = fresh.as_object();
    ASSERT_TRUE(a && b);
    for (const auto& [key, value] : *b) {
        const auto it = a->find(key);
        if (it == a->end()) {
            ADD_FAILURE() << step << ": the used engine lacks section " << key;
            continue;
        }
        EXPECT_EQ(json::dump(it->second), json::dump(value)) << step << ": section " << key << " differs";
    }
    for (const auto& [key, value] : *a) {
        if (!b->contains(key)) ADD_FAILURE() << step << ": only the used engine has section " << key;
    }
}

struct Replacement {
    const char* what;
    std::function<void(Engine&, const std::string& project)> run;
};

struct OldShow {
    const char* what;
    std::function<void(Engine&, util::ManualClock&)> run;
};

TEST(ShowReplacement, AReplacedShowLeavesNoStateOfTheOldOne) {
    TempDir dir;
    const std::string project = (dir.path() / "other.json").string();
    {
        Harness h;
        auto maker = h.make();
        maker->show().edit_cue_list().assign({timed_wait("x", 1000)});
        ShowDocumentTestView::mark_rows_stale(maker->show());
        ASSERT_TRUE(testing_view(*maker).save_project(project).has_value());
    }
    const Replacement replacements[] = {
        {"project.new", [](Engine& e, const std::string&) { ASSERT_TRUE(e.project_new(std::string("Next"))); }},
        {"project.load",
         [](Engine& e, const std::string& path) { ASSERT_TRUE(e.load_project_with_error(path).has_value()); }},
    };
    const OldShow old_shows[] = {
        {"a running show", [](Engine& e, util::ManualClock& clock) { run_a_show(e, clock); }},
        {"a show whose cue LTC was blocked", [](Engine& e, util::ManualClock& clock) { block_a_cue_ltc(e, clock); }},
        {"a show in PANIC",
         [](Engine& e, util::ManualClock& clock) {
             run_a_show(e, clock);
             e.panic();
         }},
    };
    for (const OldShow& old_show : old_shows) {
        for (const Replacement& replacement : replacements) {
            const std::string step = std::string(replacement.what) + " after " + old_show.what;
            SCOPED_TRACE(step);
            Harness used_harness;
            used_harness.with_backend();
            auto used = used_harness.make();
            old_show.run(*used, *used_harness.clock);
            if (::testing::Test::HasFatalFailure()) return;

            Harness fresh_harness;
            fresh_harness.with_backend();
            auto fresh = fresh_harness.make();
            // It ticks as well: what a tick alone settles (the LTC input's
            // first look at its settings) is no trace of a show.
            fresh_harness.clock->advance(kShowRunsFor);
            testing_view(*fresh).process_timers();

            replacement.run(*used, project);
            replacement.run(*fresh, project);
            used->sync_state();
            fresh->sync_state();
            expect_same_sections(comparable_state(*used), comparable_state(*fresh), step);
        }
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
