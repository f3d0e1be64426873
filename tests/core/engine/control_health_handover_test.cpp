// A show put in whole (a load, a restored autosave, an undo or redo to other
// target profiles) comes with its control cues' health rows built with the
// engine lock let go. The show's first refresh takes them only while what
// they were built from is still what a build would read (the show's records
// and target profiles, the MIDI outputs listed), and builds again the rows
// of the cues that have sent; whichever way, the rows are those a build of
// every row gives.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/ltc_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/engine/show/project_load.hpp"
#include "core/engine/show/snapshot_restore.hpp"
#include "cue/types/ltc_output.hpp"
#include "cue/types/target_profiles.hpp"
#include "json/json.hpp"
#include "project/autosave/autosave_file.hpp"
#include "support/control_senders_view.hpp"
#include "support/engine_test_view.hpp"
#include "support/ltc_outputs_view.hpp"
#include "timecode/ltc_output.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;

// Every way a control cue finds its destination: an OSC profile and a
// direct address, a MIDI port named and one through a profile, an HTTP
// endpoint profile; a memo between them has no row.
std::vector<cue::Cue> control_show() {
    cue::Cue osc = make_cue("osc", CueType::osc);
    osc.osc_target_profile_id = "desk";
    osc.osc_address = "/go";
    cue::Cue direct = make_cue("direct", CueType::osc);
    direct.osc_host = "127.0.0.1";
    direct.osc_port = 9000;
    direct.osc_address = "/direct";
    cue::Cue midi = make_cue("midi", CueType::midi);
    midi.midi_output_id = "port-a";
    cue::Cue lights = make_cue("lights", CueType::midi);
    lights.midi_output_profile_id = "lights";
    cue::Cue http = make_cue("http", CueType::http);
    http.http_endpoint_profile_id = "api";
    http.http_path = "/scene";
    cue::Cue timed = make_cue("timed", CueType::memo);
    timed.ltc_output.emplace().enabled = true;
    return {osc, direct, make_cue("memo", CueType::memo), midi, lights, http, timed};
}

void use_profiles(Engine& e, const std::string& lights_port) {
    e.show().set_osc_target_profiles({cue::OscTargetProfile{"desk", "Desk", "10.0.0.2", 8000}});
    e.show().set_midi_output_profiles({cue::MidiOutputProfile{"lights", "Lights", lights_port, std::nullopt}});
    e.show().set_http_endpoint_profiles({cue::HttpEndpointProfile{"api", "API", "http://10.0.0.3", {}}});
}

class ControlHealthHandover : public EngineTest {
public:
    // The ports listed, and taken in by a refresh of a show that wants them.
    void list_ports(std::vector<MidiOutputEndpoint> ports) {
        h.midi->endpoints = std::move(ports);
        engine->outputs().control().relist_midi_outputs(h.midi);
        ControlSendersTestView::wait_for_midi_listing(engine->outputs().control());
        engine->sync_state();
    }
    // The ports a listing under way finds; applied by the next refresh.
    void ports_listed_meanwhile(std::vector<MidiOutputEndpoint> ports) {
        h.midi->endpoints = std::move(ports);
        engine->outputs().control().relist_midi_outputs(h.midi);
        ControlSendersTestView::wait_for_midi_listing(engine->outputs().control());
    }
    std::vector<const ExternalCueHealthSlot*> held_slots() const {
        std::vector<const ExternalCueHealthSlot*> held;
        for (const auto& slot : ControlSendersTestView::slots(engine->outputs().control())) held.push_back(slot.get());
        return held;
    }
    static std::vector<const ExternalCueHealthSlot*> slots_of(const PreparedControlHealth& prepared) {
        std::vector<const ExternalCueHealthSlot*> held;
        for (const auto& slot : prepared.built.slots) held.push_back(slot.get());
        return held;
    }
    std::string published_rows() const {
        return json::to_text(json::to_value(engine->published_state().external_cue_health));
    }
    // The rows every row built again under the lock gives.
    std::string rows_built_now() {
        engine->outputs().control().mark_health_stale();
        engine->sync_state();
        return published_rows();
    }
    void expect_ltc_counts_of_the_show() const {
        const timecode::CueLtcAssignmentCounts now = timecode::count_cue_ltc_assignments(engine->show().cue_list());
        const timecode::CueLtcAssignmentCounts& kept = LtcOutputsTestView::assignment_counts(engine->outputs().ltc());
        EXPECT_EQ(std::tie(kept.enabled, kept.planned, kept.incomplete),
                  std::tie(now.enabled, now.planned, now.incomplete));
    }
};

struct Meanwhile {
    const char* name;
    // Between the rows' building and the show's hand-over.
    std::function<void(ControlHealthHandover&, Engine&)> change;
    bool taken;
};

TEST_F(ControlHealthHandover, ALoadTakesTheRowsBuiltOffTheLockWhileTheyStillHold) {
    use_profiles(*engine, "port-b");
    load(control_show());
    list_ports({{"port-a", "Port A"}});
    const std::string path = (dir.path() / "Control.json").string();
    ASSERT_TRUE(testing_view(*engine).save_project(path).has_value());

    const Meanwhile cases[] = {
        {"nothing", [](ControlHealthHandover&, Engine&) {}, true},
        // The load puts the file's profiles in force: an edit of the old
        // show's is no input of the new rows.
        {"the profiles edited", [](ControlHealthHandover&, Engine& e) { use_profiles(e, "port-a"); }, true},
        {"a listing finding the same ports",
         [](ControlHealthHandover& t, Engine&) {
             t.ports_listed_meanwhile({{"port-a", "Port A"}});
         },
         true},
        {"a port appearing",
         [](ControlHealthHandover& t, Engine&) {
             t.ports_listed_meanwhile({{"port-a", "Port A"}, {"port-b", "Port B"}});
         },
         false},
        {"the port going", [](ControlHealthHandover& t, Engine&) { t.ports_listed_meanwhile({}); }, false},
    };
    for (const Meanwhile& c : cases) {
        SCOPED_TRACE(c.name);
        use_profiles(*engine, "port-b");
        list_ports({{"port-a", "Port A"}});
        ProjectFileForLoad read = read_project_for_load(path);
        ASSERT_TRUE(read.has_value());
        prepare_project_for_load(*read, path, take_load_preparation(*engine));
        const std::vector<const ExternalCueHealthSlot*> prepared = slots_of(read->control_health);
        c.change(*this, *engine);
        ReplacedShow replaced;
        ASSERT_TRUE(finish_project_load(*engine, path, std::move(read), &replaced).has_value());

        EXPECT_EQ(held_slots() == prepared, c.taken);
        const std::string published = published_rows();
        EXPECT_EQ(published, rows_built_now());
        expect_ltc_counts_of_the_show();
    }
}

TEST_F(ControlHealthHandover, ARestoredAutosaveTakesTheRowsBuiltOffTheLockWhileTheyStillHold) {
    use_profiles(*engine, "port-b");
    load(control_show());
    list_ports({{"port-a", "Port A"}});
    const project::ProjectFile saved = testing_view(*engine).project_snapshot();
    // The old show's cue of the same id sent: a restore keeps the send
    // results, so its row must say so.
    const auto sent = [](ControlHealthHandover&, Engine& e) {
        testing_view(e).playback().record_send_result(CueId("http"), false, "timed out");
        e.outputs().control().note_send_result(CueId("http"));
    };

    const Meanwhile cases[] = {
        {"nothing", [](ControlHealthHandover&, Engine&) {}, true},
        {"the profiles edited", [](ControlHealthHandover&, Engine& e) { use_profiles(e, "port-a"); }, true},
        {"a port appearing",
         [](ControlHealthHandover& t, Engine&) {
             t.ports_listed_meanwhile({{"port-a", "Port A"}, {"port-b", "Port B"}});
         },
         false},
        {"a cue sending", sent, false},
    };
    for (const Meanwhile& c : cases) {
        SCOPED_TRACE(c.name);
        testing_view(*engine).playback().reset_for_new_show();
        use_profiles(*engine, "port-b");
        list_ports({{"port-a", "Port A"}});
        SnapshotPreparation preparation = take_whole_show_preparation(*engine);
        project::AutosaveFile file;
        file.project = saved;
        preparation.records = file.project.cue_list.records();
        prepare_snapshot(preparation, &file.project);
        ASSERT_TRUE(preparation.control_health.has_value());
        const std::vector<const ExternalCueHealthSlot*> prepared = slots_of(*preparation.control_health);
        c.change(*this, *engine);
        ReplacedShow replaced;
        restore_autosave_file(*engine, std::move(file), &replaced, &preparation);

        const std::vector<const ExternalCueHealthSlot*> held = held_slots();
        ASSERT_EQ(held.size(), prepared.size());
        std::size_t kept = 0;
        for (std::size_t p = 0; p < held.size(); ++p) kept += held[p] && held[p] == prepared[p];
        // A cue that sent has its row built again; the others are taken.
        const std::size_t rows = engine->published_state().external_cue_health.size();
        EXPECT_EQ(kept, c.taken ? rows : (c.name == std::string("a cue sending") ? rows - 1 : 0u));
        const std::string published = published_rows();
        EXPECT_EQ(published, rows_built_now());
        expect_ltc_counts_of_the_show();
    }
}

// Undo and redo back to other target profiles would build every row again
// under the lock: the rows come built with the snapshot instead, and are
// taken as a restored autosave's are. Back to the same profiles, nothing is
// built ahead: the refresh builds only the rows of records that changed.
TEST_F(ControlHealthHandover, AnUndoToOtherProfilesTakesTheRowsBuiltOffTheLock) {
    use_profiles(*engine, "port-b");
    load(control_show());
    list_ports({{"port-a", "Port A"}});
    const auto sent = [](ControlHealthHandover&, Engine& e) {
        testing_view(e).playback().record_send_result(CueId("http"), false, "timed out");
        e.outputs().control().note_send_result(CueId("http"));
    };
    const auto desk_moved = [](Engine& e) {
        return e.update_osc_target_profiles({cue::OscTargetProfile{"desk", "Desk", "10.0.0.9", 9000}});
    };
    const auto port_renamed = [](Engine& e) {
        return e.update_midi_output_profiles({cue::MidiOutputProfile{"lights", "Lights", "port-a", std::nullopt}});
    };
    const auto memo_renamed = [](Engine& e) {
        CueUpdate update;
        update.name = "Renamed";
        return e.cue_update_full_with_conditions(CueId("memo"), update);
    };
    struct Case {
        const char* name;
        std::function<Result<void>(Engine&)> edit;
        HistoryStep step;
        std::function<void(ControlHealthHandover&, Engine&)> meanwhile;
        bool built_ahead;
        bool taken;
    };
    const auto nothing = [](ControlHealthHandover&, Engine&) {};
    const Case cases[] = {
        {"undo to the OSC profiles before", desk_moved, HistoryStep::undo, nothing, true, true},
        {"redo to the OSC profiles after", desk_moved, HistoryStep::redo, nothing, true, true},
        {"undo to the MIDI profiles before", port_renamed, HistoryStep::undo, nothing, true, true},
        {"a cue sending meanwhile", desk_moved, HistoryStep::undo, sent, true, false},
        {"undo to the same profiles", memo_renamed, HistoryStep::undo, nothing, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_view(*engine).playback().reset_for_new_show();
        use_profiles(*engine, "port-b");
        load(control_show());
        list_ports({{"port-a", "Port A"}});
        ASSERT_TRUE(c.edit(*engine).has_value());
        if (c.step == HistoryStep::redo) {
            ASSERT_TRUE(engine->undo().has_value());
        }

        std::optional<SnapshotPreparation> preparation = take_history_snapshot(*engine, c.step);
        ASSERT_TRUE(preparation.has_value());
        prepare_snapshot(*preparation);
        ASSERT_EQ(preparation->control_health.has_value(), c.built_ahead);
        const std::vector<const ExternalCueHealthSlot*> prepared =
            c.built_ahead ? slots_of(*preparation->control_health) : std::vector<const ExternalCueHealthSlot*>{};
        c.meanwhile(*this, *engine);
        ReplacedShow replaced;
        const Result<json::Value> stepped = c.step == HistoryStep::undo ? engine->undo(&*preparation, &replaced)
                                                                         : engine->redo(&*preparation, &replaced);
        ASSERT_TRUE(stepped.has_value());

        if (c.built_ahead) {
            const std::vector<const ExternalCueHealthSlot*> held = held_slots();
            ASSERT_EQ(held.size(), prepared.size());
            std::size_t kept = 0;
            for (std::size_t p = 0; p < held.size(); ++p) kept += held[p] && held[p] == prepared[p];
            // A cue that sent has its row built again; the others are taken.
            const std::size_t rows = engine->published_state().external_cue_health.size();
            EXPECT_EQ(kept, c.taken ? rows : rows - 1);
        }
        const std::string published = published_rows();
        EXPECT_EQ(published, rows_built_now());
        expect_ltc_counts_of_the_show();
    }
}

// The guard itself, for what a hand-over inside one hold cannot change:
// rows offered for other records or other profiles are not taken.
TEST_F(ControlHealthHandover, RowsBuiltFromWhatTheShowNoLongerHoldsAreBuiltAgain) {
    use_profiles(*engine, "port-b");
    load(control_show());
    list_ports({{"port-a", "Port A"}});
    const auto osc = [](Engine& e) { return e.show().osc_target_profiles(); };
    const auto midi = [](Engine& e) { return e.show().midi_output_profiles(); };
    const auto http = [](Engine& e) { return e.show().http_endpoint_profiles(); };
    struct Case {
        const char* name;
        std::function<void(Engine&, PreparedControlHealth&)> differ;
        bool taken;
    };
    const Case cases[] = {
        {"the same", [](Engine&, PreparedControlHealth&) {}, true},
        {"another OSC profile", [](Engine&, PreparedControlHealth& p) { p.osc_profiles.at(0).port = 1; }, false},
        {"another MIDI profile", [](Engine&, PreparedControlHealth& p) { p.midi_profiles.clear(); }, false},
        {"another HTTP profile",
         [](Engine&, PreparedControlHealth& p) { p.http_profiles.at(0).base_url = "http://10.0.0.4"; }, false},
        {"a list edited after",
         [](Engine& e, PreparedControlHealth&) { e.show().edit_cue_list().push_back(make_cue("more", CueType::osc)); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(control_show());
        PreparedControlHealth prepared =
            prepare_control_health(engine->show().cue_list().cues(), take_control_health_inputs(*engine), osc(*engine),
                                   midi(*engine), http(*engine));
        c.differ(*engine, prepared);
        const std::vector<const ExternalCueHealthSlot*> built = slots_of(prepared);
        engine->outputs().control().offer_health(std::move(prepared));
        engine->outputs().control().mark_health_stale();
        engine->sync_state();
        EXPECT_EQ(held_slots() == built, c.taken);
        const std::string published = published_rows();
        EXPECT_EQ(published, rows_built_now());
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
