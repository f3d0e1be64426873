// The show document's own operations, on a document alone: what a whole-show
// replacement brings and ensures, how a save leaves the dirty flag when the
// show changed while the file was written, the edits of its lists that must
// touch the first entry with an id only, and the stamps its sections move.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/engine/show/show_document.hpp"
#include "project/schema/project_file.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {
namespace {

triggers::TriggerMapping doc_mapping(std::string id, bool enabled) {
    triggers::TriggerMapping m;
    m.id = std::move(id);
    m.enabled = enabled;
    return m;
}

TEST(ShowDocument, ReplacementTakesTheFileSectionsAndKeepsAMainOutput) {
    ShowDocument doc;
    doc.set_project_path("/shows/old.json");
    doc.add_control_mapping(doc_mapping("old", true));

    struct Case {
        const char* name;
        std::vector<output::Output> outputs;
        std::size_t expected_outputs;
    };
    for (const Case& c : std::vector<Case>{
             {"no outputs: the main output alone", {}, 1},
             {"its own outputs kept", {output::Output{"a", "A", true, std::nullopt},
                                       output::Output{"b", "B", true, std::nullopt}}, 2},
         }) {
        SCOPED_TRACE(c.name);
        project::ProjectFile file;
        file.metadata.name = "Gala";
        file.audio_buses = {audio::AudioBus::make("fx", "FX")};
        file.output_registry.outputs = c.outputs;
        file.control_mappings = {doc_mapping("new", true)};
        cue::Cue cue;
        cue.id = cue::CueId("q1");
        const std::uint64_t rows_before = doc.rows_stamp();
        doc.replace_show(file, cue::CueList({cue}));

        ASSERT_TRUE(doc.project_metadata());
        EXPECT_EQ(doc.project_metadata()->name, "Gala");
        ASSERT_EQ(doc.cue_list().size(), 1u);
        EXPECT_EQ(doc.rows().size(), 1u);
        EXPECT_NE(doc.rows_stamp(), rows_before);
        EXPECT_EQ(doc.output_registry().outputs.size(), c.expected_outputs);
        ASSERT_EQ(doc.control_mappings().size(), 1u);
        EXPECT_EQ(doc.control_mappings()[0].id, "new");
        // The paths belong to the operation that replaced the show.
        EXPECT_EQ(doc.project_path(), "/shows/old.json");
        // Only a later step makes sure of the master bus.
        ASSERT_EQ(doc.audio_buses().size(), 1u);
        doc.ensure_master_bus();
        doc.ensure_master_bus();
        ASSERT_EQ(doc.audio_buses().size(), 2u);
        EXPECT_EQ(doc.audio_buses()[1].id, audio::kMasterBusId);
    }

    doc.mark_dirty();
    doc.reset_for_new_show(project::ProjectMetadata::make("Fresh", util::SystemClock{}));
    EXPECT_EQ(doc.project_metadata()->name, "Fresh");
    EXPECT_FALSE(doc.project_path());
    EXPECT_TRUE(doc.cue_list().empty());
    EXPECT_TRUE(doc.control_mappings().empty());
    ASSERT_EQ(doc.audio_buses().size(), 1u);
    EXPECT_EQ(doc.audio_buses()[0].id, audio::kMasterBusId);
    EXPECT_EQ(doc.output_registry().outputs.size(), 1u);
    EXPECT_FALSE(doc.project_dirty());
    EXPECT_FALSE(doc.journal().can_undo());
}

TEST(ShowDocument, SaveClearsTheDirtyFlagOnlyWhenNothingChangedSinceTheView) {
    struct Case {
        const char* name;
        bool edited_during_write;
        bool dirty_after;
    };
    for (const Case& c : std::vector<Case>{{"unchanged", false, false}, {"edited meanwhile", true, true}}) {
        SCOPED_TRACE(c.name);
        ShowDocument doc;
        doc.reset_for_new_show(project::ProjectMetadata::make(std::string(project::kUntitledShowName),
                                                               util::SystemClock{}));
        doc.mark_dirty();
        const std::uint64_t revision = doc.project_dirty().revision();
        if (c.edited_during_write) doc.mark_dirty();
        doc.saved_to("/shows/Spring Gala.json", revision);

        EXPECT_EQ(bool(doc.project_dirty()), c.dirty_after);
        EXPECT_EQ(doc.journal().at_saved_position(), !c.dirty_after);
        EXPECT_EQ(doc.project_path(), "/shows/Spring Gala.json");
        // An untitled show takes the file's name.
        EXPECT_EQ(doc.project_metadata()->name, "Spring Gala");
    }
}

// A load takes the old show's history and rows out before replacing it, so
// that they can be freed later: what is taken is the old show whole, and the
// document is left with an empty history and builds its rows anew.
TEST(ShowDocument, TheOldHistoryAndRowsTakenOutOutliveTheReplacement) {
    ShowDocument doc;
    cue::Cue old_cue;
    old_cue.id = cue::CueId("old");
    doc.edit_cue_list().assign({old_cue});
    for (const char* command : {"a", "b"}) {
        JournalEntry entry;
        entry.id = command;
        entry.command = command;
        doc.record_edit(std::move(entry));
    }
    ASSERT_EQ(doc.rows().size(), 1u);

    const Shared<cue::CueTreeRows> kept_rows = doc.built_rows();
    const MutationJournal kept_history = doc.take_history();
    ASSERT_EQ(kept_history.size(), 2u);
    EXPECT_EQ(kept_history.entries().back().command, "b");
    EXPECT_EQ(doc.journal().size(), 0u);
    EXPECT_FALSE(doc.journal().can_undo());
    EXPECT_TRUE(doc.journal().at_saved_position());
    EXPECT_EQ(doc.journal().max_entries(), kept_history.max_entries());

    project::ProjectFile file;
    cue::Cue first;
    first.id = cue::CueId("new1");
    cue::Cue second;
    second.id = cue::CueId("new2");
    doc.replace_show(file, cue::CueList({first, second}));
    // Asking for the rows as built does not build them.
    EXPECT_EQ(&*doc.built_rows(), &*kept_rows);
    ASSERT_EQ(doc.rows().size(), 2u);
    EXPECT_EQ(doc.rows()[0].cue_id, cue::CueId("new1"));
    ASSERT_EQ(kept_rows->size(), 1u);
    EXPECT_EQ((*kept_rows)[0].cue_id, cue::CueId("old"));
}

TEST(ShowDocument, ListEditsTouchTheFirstEntryWithTheIdAndReportAMiss) {
    ShowDocument doc;
    doc.add_control_mapping(doc_mapping("twin", false));
    doc.add_control_mapping(doc_mapping("twin", false));

    EXPECT_TRUE(doc.replace_control_mapping("twin", doc_mapping("twin", true)));
    EXPECT_TRUE(doc.control_mappings()[0].enabled);
    EXPECT_FALSE(doc.control_mappings()[1].enabled);
    EXPECT_FALSE(doc.replace_control_mapping("none", doc_mapping("none", true)));

    const auto removed = doc.remove_control_mapping("twin");
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->enabled);
    ASSERT_EQ(doc.control_mappings().size(), 1u);
    EXPECT_FALSE(doc.remove_control_mapping("none"));

    // A bus change marks the show dirty; a miss changes nothing.
    doc.set_audio_buses({audio::AudioBus::make("fx", "FX")});
    EXPECT_FALSE(doc.set_bus_volume("none", 0.5f));
    EXPECT_FALSE(doc.set_bus_muted("none", true));
    EXPECT_FALSE(doc.project_dirty());
    EXPECT_TRUE(doc.set_bus_muted("fx", true));
    EXPECT_TRUE(doc.audio_buses()[0].muted);
    EXPECT_TRUE(doc.project_dirty());

    doc.set_media_search_roots({"", "/media", ""});
    EXPECT_EQ(doc.media_search_roots(), std::vector<std::string>{"/media"});
}

// What is worked out from the buses or the timecode settings (the LTC
// readiness, the resolved bindings) is kept while their stamps stay: every
// change of a section moves its stamp, and a miss or another section's
// change leaves it.
TEST(ShowDocument, EveryChangeOfTheBusesOrTimecodeSettingsMovesTheirStamp) {
    using Step = std::function<void(ShowDocument&)>;
    struct Case {
        const char* what;
        Step prepare;  // before the stamps are read
        Step change;
        bool buses_move;
        bool timecode_moves;
    };
    const Step no_master = [](ShowDocument& d) { d.set_audio_buses({audio::AudioBus::make("fx", "FX")}); };
    const Case cases[] = {
        {"buses set", {}, no_master, true, false},
        {"a bus's volume", {}, [](ShowDocument& d) { d.set_bus_volume("master", 0.5f); }, true, false},
        {"a bus muted", {}, [](ShowDocument& d) { d.set_bus_muted("master", true); }, true, false},
        {"a missing bus's volume", {}, [](ShowDocument& d) { d.set_bus_volume("none", 0.5f); }, false, false},
        {"a missing bus muted", {}, [](ShowDocument& d) { d.set_bus_muted("none", true); }, false, false},
        {"the master bus brought back", no_master, [](ShowDocument& d) { d.ensure_master_bus(); }, true, false},
        {"the master bus already there", {}, [](ShowDocument& d) { d.ensure_master_bus(); }, false, false},
        {"a new show", no_master, [](ShowDocument& d) { d.reset_for_new_show(project::ProjectMetadata{}); }, true,
         false},
        {"a replaced show",
         {},
         [](ShowDocument& d) {
             project::ProjectFile file;
             d.replace_show(file, cue::CueList{});
         },
         true,
         false},
        {"the timecode settings",
         {},
         [](ShowDocument& d) { d.set_timecode_config(timecode::TimecodeConfig{}); },
         false,
         true},
        {"another section", {}, [](ShowDocument& d) { d.set_media_search_roots({"/media"}); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowDocument doc;
        doc.reset_for_new_show(project::ProjectMetadata{});
        if (c.prepare) c.prepare(doc);
        const std::uint64_t buses = doc.audio_buses_stamp();
        const std::uint64_t timecode = doc.timecode_config_stamp();
        c.change(doc);
        EXPECT_EQ(doc.audio_buses_stamp() != buses, c.buses_move);
        EXPECT_EQ(doc.timecode_config_stamp() != timecode, c.timecode_moves);
    }
}

}  // namespace
}  // namespace tiberlin::core
