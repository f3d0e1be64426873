// After every journaled edit, undo and redo, the state the front end reads
// counts the journal as it is: no flag lags one edit behind.

#include <gtest/gtest.h>

#include <functional>

#include "audio/bus.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/engine/show/variable_edits.hpp"
#include "core/journal/mutation_journal.hpp"
#include "cue/list.hpp"
#include "cue/types/timecode_metadata.hpp"
#include "support/engine_test_view.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;

// Runs one engine through a fixed chain of edits to cues, variables, audio buses and OSC profiles,
// then undo, redo and a fresh edit. After each step it compares the published state with the
// journal's own status, read as soon as the edit call returns. The steps share one show and build
// on each other: cues made or renamed early are looked up by name later, so their order matters. A
// new kind of journaled edit can be covered by adding a step where the cues it needs exist.
TEST(JournalState, TheStateCountsEveryEditWhenItReturns) {
    Harness h;
    std::unique_ptr<Engine> engine = h.make();
    Outbox outbox = Outbox::attach(*engine);
    Engine& e = *engine;

    const auto create = [&](std::string name, CueType type = CueType::group) {
        CueCreateItem item;
        item.name = std::move(name);
        item.cue_type = type;
        return e.cue_create_advanced_with_group_mode(item).id;
    };
    // Searches the current list on each call and returns the first cue with that name, so a step
    // follows renames made before it: "A" is found until cue.update runs, "A2" from then on. An
    // unmatched name yields the id "?", leaving the edit call to decide the outcome.
    const auto id_of = [&](std::string_view name) {
        for (const auto& c : e.show().cue_list().cues()) {
            if (c.name == name) return c.id;
        }
        return CueId("?");
    };
    // Reduces results of different types to one bool, so every step fits the same std::function
    // signature.
    const auto ok = [](const auto& result) { return result.has_value(); };
    CuePropertyPatch louder;
    louder.volume = 0.5;
    // Declared outside the table because three steps share it: the create step fills it, and the
    // update and delete steps read it.
    variables::RuntimeVariableId variable;

    struct Step {
        const char* what;
        std::function<bool()> edit;
    };
    // The lambdas capture by reference and look up ids only when the loop calls them; building the
    // table edits nothing.
    const Step steps[] = {
        {"cue.create", [&] { return !create("A").text.empty(); }},
        {"cue.create_many",
         [&] {
             CueCreateItem b, c;
             b.name = "B";
             c.name = "C";
             c.cue_type = CueType::memo;
             return ok(testing_view(e).cue_create_many({b, c}));
         }},
        {"cue.update",
         [&] {
             CueUpdate rename;
             rename.name = "A2";
             return ok(e.cue_update_full_with_conditions(id_of("A"), rename));
         }},
        {"cue.apply_properties", [&] { return ok(e.apply_properties_to_cue(id_of("C"), louder)); }},
        {"cue.apply_properties_many",
         [&] {
             CuePropertyPatch quieter;
             // Differs from the 0.5 that C received in the step before, so C's volume really
             // changes here.
             quieter.volume = 0.25;
             return ok(e.apply_properties_to_cues({id_of("C"), id_of("B")}, quieter));
         }},
        {"cue timecode metadata",
         [&] {
             cue::TimecodeMetadata metadata;
             metadata.enabled = true;
             return ok(e.cue_update_timecode_metadata(id_of("C"), metadata));
         }},
        {"cue.move", [&] { return ok(e.cue_move_structural(id_of("C"), id_of("A2"), cue::MovePosition::inside)); }},
        {"cue.move_many", [&] { return ok(e.move_many_cues({id_of("B")}, "up")); }},
        {"cue.move_many_to_target",
         [&] { return ok(e.move_many_cues_to_target({id_of("B")}, id_of("A2"), cue::MovePosition::after)); }},
        {"cue.group_from_selection", [&] { return ok(e.group_from_selection({id_of("B")}, "G")); }},
        {"cue.ungroup", [&] { return ok(e.ungroup_cue(id_of("G"))); }},
        {"cue.duplicate_many", [&] { return ok(testing_view(e).duplicate_many_cues({id_of("B")})); }},
        {"cue.duplicate_subtree", [&] { return ok(e.duplicate_cue_subtree(id_of("A2"))); }},
        {"cue.paste",
         [&] {
             // The result of find is dereferenced unchecked, so a cue named "B" must still exist
             // when this step runs.
             return ok(testing_view(e).paste_cues({*e.show().cue_list().find(id_of("B"))}, id_of("B"),
                                                  cue::MovePosition::after));
         }},
        {"cue.delete", [&] { return ok(e.cue_delete(id_of("B"))); }},
        {"cue.delete_many",
         [&] {
             return ok(testing_view(e).delete_many_cues({id_of("B"), id_of("C")}));
         }},
        {"variable.create",
         [&] {
             RuntimeVariableDefinition d;
             d.name = "level";
             d.type = variables::RuntimeVariableType::number();
             d.default_value = variables::RuntimeVariableValue::number(1);
             auto made = e.create_runtime_variable_with_options(d);
             if (made) variable = made->id;
             return ok(made);
         }},
        {"variable.update",
         [&] {
             RuntimeVariableEdit edit;
             edit.name = "gain";
             return ok(e.update_runtime_variable_with_options(variable, edit));
         }},
        {"variable.delete", [&] { return ok(e.delete_runtime_variable(variable)); }},
        {"project.update_audio_buses",
         [&] {
             // Works on a copy of the bus list, then hands the whole list back with one bus
             // appended.
             std::vector<audio::AudioBus> buses = e.show().audio_buses();
             buses.push_back(audio::AudioBus::make("mon", "Monitor"));
             return ok(e.update_audio_buses(buses));
         }},
        {"project.update_osc_profiles",
         [&] {
             return ok(e.update_osc_target_profiles({{"o", "O", "127.0.0.1", 9000}}));
         }},
        {"engine.undo", [&] { return ok(e.undo()); }},
        {"engine.undo again", [&] { return ok(e.undo()); }},
        {"engine.redo", [&] { return ok(e.redo()); }},
        {"an edit that drops the redo", [&] { return !create("Z").text.empty(); }},
    };

    JournalStatus previous = e.show().journal().status();
    for (const Step& step : steps) {
        // Stops the test on failure, since later steps need the cues this one leaves behind.
        ASSERT_TRUE(step.edit()) << step.what;
        const JournalStatus now = e.show().journal().status();
        // Without a change in the journal, the comparisons below would pass even on a state that
        // was never refreshed.
        EXPECT_NE(now, previous) << step.what << " was not journaled";
        EXPECT_EQ(e.published_state().can_undo, now.can_undo) << step.what;
        EXPECT_EQ(e.published_state().can_redo, now.can_redo) << step.what;
        EXPECT_EQ(e.published_state().history_count, now.count) << step.what;
        // Holds after undo and redo as well, not just after new edits.
        EXPECT_TRUE(e.published_state().project_dirty) << step.what;
        // Each step is measured against the one before it, not against the start. Two undos and
        // one redo leave one edit to redo, which the last create then drops.
        previous = now;
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
