// Every row of the method table against the front end's list of methods:
// the name exists, the show-lock gate and the correlated command are the
// ones that method has. Families added later are checked as they arrive.

#include "ipc/server/method_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

namespace tiberlin::ipc::server {
namespace {

// Holds a hand-written list of the interface's methods and checks the server's real method table
// against it. The list is first indexed by name and its totals are confirmed, so that a slip in
// the list stops the test before the table is judged by it. Each row of the table is then looked
// up in that index and compared on gate, correlation detail and handler. A second test leaves the
// list aside and builds a tiny table from two families that share a name, to pin down how clashes
// and failed lookups behave.
struct Known {
    // Full method name, used as the key of the lookup map, so it has to be unique within the list.
    // The views point at string literals, which live as long as the program.
    std::string_view name;
    // True where the row must carry Gate::show_lock. Any other gate value counts as not gated,
    // because the test compares only against show_lock.
    bool gated;
    // Empty means the method has no correlated command. Where it is set, it is the method name
    // without its "engine." prefix: "engine.go" carries "go", while "engine.undo" carries nothing.
    std::string_view correlation_detail;
};

// All 187 methods of the interface.
constexpr Known kInterface[] = {
    {"engine.arm_cue", false, "arm_cue"},
    {"engine.autosave", false, ""},
    {"engine.get_state", false, ""},
    {"engine.get_stop_fade_ms", false, ""},
    {"engine.get_version", false, ""},
    {"engine.get_waveform_peaks", false, ""},
    {"engine.go", false, "go"},
    {"engine.journal_state", false, ""},
    {"engine.panic", false, "panic"},
    {"engine.pause", false, "pause"},
    {"engine.ping", false, ""},
    {"engine.recover_from_panic", false, "recover_from_panic"},
    {"engine.redo", false, ""},
    {"engine.report_media_error", false, ""},
    {"engine.report_media_loaded", false, ""},
    {"engine.restart_cue", false, "restart_cue"},
    {"engine.resume", false, "resume"},
    {"engine.set_show_lock", false, ""},
    {"engine.set_stop_fade_ms", false, ""},
    {"engine.shutdown", false, ""},
    {"engine.stop", false, "stop"},
    {"engine.take_next", false, "take_next"},
    {"engine.undo", false, ""},
    {"engine.validate_show", false, ""},
    {"history.get_state", false, ""},
    {"cue.acknowledge_memo", false, ""},
    {"cue.apply_properties", true, ""},
    {"cue.apply_properties_many", true, ""},
    {"cue.audio_channels.set", false, ""},
    {"cue.create", true, ""},
    {"cue.create_many", true, ""},
    {"cue.delete", true, ""},
    {"cue.delete_many", true, ""},
    {"cue.duplicate_many", true, ""},
    {"cue.duplicate_subtree", true, ""},
    {"cue.group_from_selection", true, ""},
    {"cue.move", true, ""},
    {"cue.move_many", true, ""},
    {"cue.move_many_to_target", true, ""},
    {"cue.paste", true, ""},
    {"cue.preview_pause", false, ""},
    {"cue.preview_resume", false, ""},
    {"cue.preview_seek", false, ""},
    {"cue.preview_seek_or_set_cursor", false, ""},
    {"cue.preview_set_cursor", false, ""},
    {"cue.preview_start", false, ""},
    {"cue.preview_stop", false, ""},
    {"cue.relink_media_many", true, ""},
    {"cue.replace_media_many", true, ""},
    {"cue.scrub", false, ""},
    {"cue.seek", false, ""},
    {"cue.step_advance", false, ""},
    {"cue.ungroup", true, ""},
    {"cue.update", true, ""},
    {"variable.apply_action", false, ""},
    {"variable.create", true, ""},
    {"variable.delete", true, ""},
    {"variable.get_audit_log", false, ""},
    {"variable.list", false, ""},
    {"variable.reset_all_to_default", false, ""},
    {"variable.reset_to_default", false, ""},
    {"variable.set_runtime_value", false, ""},
    {"variable.update", true, ""},
    {"runtime_action.get_audit_log", false, ""},
    {"flow_decision.get_log", false, ""},
    {"project.get_http_endpoint_profiles", false, ""},
    {"project.get_metadata", false, ""},
    {"project.get_midi_output_profiles", false, ""},
    {"project.get_osc_target_profiles", false, ""},
    {"project.load", false, ""},
    {"project.new", false, ""},
    {"project.save", false, ""},
    {"project.update_audio_buses", true, ""},
    {"project.update_http_endpoint_profiles", true, ""},
    {"project.update_midi_output_profiles", true, ""},
    {"project.update_osc_target_profiles", true, ""},
    {"recovery.discard", false, ""},
    {"recovery.get_status", false, ""},
    {"recovery.restore_latest", false, ""},
    {"recovery.restore_previous", false, ""},
    {"media.apply_recovery_plan", false, ""},
    {"media.compute_recovery_plan", false, ""},
    {"media.compute_recovery_plan_from_folder", false, ""},
    {"media.relink_intelligent", false, ""},
    {"media.resolve_missing_media", false, ""},
    {"media.set_search_roots", false, ""},
    {"template.apply_cue", true, ""},
    {"template.apply_group", true, ""},
    {"template.apply_property_preset", true, ""},
    {"template.create_cue_from_cue", true, ""},
    {"template.create_default", true, ""},
    {"template.create_group_from_cue", true, ""},
    {"template.create_property_preset_from_cue", true, ""},
    {"template.delete", true, ""},
    {"template.list", false, ""},
    {"template.preview_apply_cue", false, ""},
    {"template.preview_apply_group", false, ""},
    {"template.preview_apply_property_preset", false, ""},
    {"template.rename", true, ""},
    {"trigger_mapping.convert_legacy", true, ""},
    {"trigger_mapping.create", true, ""},
    {"trigger_mapping.create_internal_cue", true, ""},
    {"trigger_mapping.delete", true, ""},
    {"trigger_mapping.save", true, ""},
    {"trigger.test_output", true, ""},
    {"control_mappings.create", true, ""},
    {"control_mappings.delete", true, ""},
    {"control_mappings.list", false, ""},
    {"control_mappings.update", true, ""},
    {"trigger_inputs.get_config", false, ""},
    {"trigger_inputs.get_health", false, ""},
    {"trigger_inputs.learn.cancel", false, ""},
    {"trigger_inputs.learn.confirm", true, ""},
    {"trigger_inputs.learn.start", true, ""},
    {"trigger_inputs.list_midi_ports", false, ""},
    {"trigger_inputs.set_config", true, ""},
    {"preflight.check", false, ""},
    {"timecode.configure", true, ""},
    {"timecode.ltc_test_output_start", true, ""},
    {"timecode.ltc_test_output_stop", false, ""},
    {"timecode.pause", false, ""},
    {"timecode.reset", false, ""},
    {"timecode.resume", false, ""},
    {"timecode.seek", false, ""},
    {"timecode.start", false, ""},
    {"timecode.stop", false, ""},
    {"timecode.triggers.set_enabled", false, ""},
    {"ltc.input.configure", false, ""},
    {"ltc.input.devices", false, ""},
    {"ltc.input.status", false, ""},
    {"mtc.input.clear", true, ""},
    {"mtc.input.inject_test", true, ""},
    {"mtc.input.list_ports", false, ""},
    {"mtc.input.process_bytes", true, ""},
    {"mtc.input.set_device", true, ""},
    {"audio.bindings.get", false, ""},
    {"audio.bindings.remove", false, ""},
    {"audio.bindings.set", false, ""},
    {"audio.debug_voice_census", false, ""},
    {"audio.get_output_config", false, ""},
    {"audio.get_output_info", false, ""},
    {"audio.list_output_devices", false, ""},
    {"audio.set_bus_mute", false, ""},
    {"audio.set_bus_volume", false, ""},
    {"audio.set_output_device", false, ""},
    {"actor_voice_track.activate", false, ""},
    {"actor_voice_track.deactivate", false, ""},
    {"waveform.cancel", false, ""},
    {"waveform.get", false, ""},
    {"beat_grid.analyze", false, ""},
    {"beat_grid.cancel_analysis", false, ""},
    {"beat_grid.cancel_first_beat_suggestion", false, ""},
    {"beat_grid.suggest_first_beat", false, ""},
    {"video.clear_next", false, ""},
    {"video.prepare_next", false, ""},
    {"video.take", false, ""},
    {"output.blackout", false, ""},
    {"output.clear_blackout", false, ""},
    {"output.commissioning.set_pattern", false, ""},
    {"output.commissioning.start", false, ""},
    {"output.commissioning.stop", false, ""},
    {"output.set_safe_area_enabled", false, ""},
    {"output.stop_test_pattern", false, ""},
    {"output.test_pattern", false, ""},
    {"output.update_registry", false, ""},
    {"output_mapping.add_surface", false, ""},
    {"output_mapping.delete_surface", false, ""},
    {"output_mapping.reorder_surfaces", false, ""},
    {"output_mapping.replace", false, ""},
    {"output_mapping.reset_surface", false, ""},
    {"output_mapping.set_enabled", false, ""},
    {"output_mapping.update_surface", false, ""},
    {"osc.configure", false, ""},
    {"osc.get_status", false, ""},
    {"osc.test_send", false, ""},
    {"qlab.configure", false, ""},
    {"qlab.get_status", false, ""},
    {"resolume.configure", false, ""},
    {"resolume.get_status", false, ""},
    {"ma3.configure", false, ""},
    {"ma3.get_status", false, ""},
    {"websocket.configure", false, ""},
    {"websocket.connected_clients", false, ""},
    {"websocket.get_status", false, ""},
    {"midi.list_outputs", false, ""},
    {"midi.test_send", false, ""},
    {"http.test_request", false, ""},
};

// The check runs one way, from the table to the list. A row whose name is not listed fails, but a
// listed method that has no row yet passes unnoticed, so a green run does not prove that the whole
// interface is served.
TEST(MethodTable, EveryRowIsAMethodOfTheInterfaceWithItsGateAndCorrelation) {
    std::map<std::string_view, const Known*> known;
    // Both totals are taken per list entry, while the map counts distinct names. An entry pasted
    // twice therefore leaves the map one short of the number of entries.
    std::size_t gated = 0, correlated = 0;
    for (const Known& k : kInterface) {
        // Storing a pointer is enough, since kInterface has static storage and outlives the map. A
        // repeated name would overwrite the earlier pointer without a word; only the size check
        // below shows it.
        known[k.name] = &k;
        // The bool adds 1 when true and 0 when false, so this counts the entries marked as gated.
        gated += k.gated;
        correlated += !k.correlation_detail.empty();
    }
    // These three totals guard the list itself, not the table. Adding a method means changing 187,
    // and also 51 if it is gated or 9 if it has a correlation detail. They are assertions because
    // comparing rows with a faulty list would only give misleading failures.
    ASSERT_EQ(known.size(), 187u);
    ASSERT_EQ(gated, 51u);
    ASSERT_EQ(correlated, 9u);

    const MethodTable& table = method_table();
    // Has to be asked separately: a table drops the later of two rows with the same name from
    // rows(), so the loop below would never meet the dropped one.
    EXPECT_TRUE(table.duplicates().empty());
    for (const Method* row : table.rows()) {
        auto it = known.find(row->name);
        // Must stop the test here, because the next lines dereference the iterator and end()
        // cannot be dereferenced.
        ASSERT_NE(it, known.end()) << "not a method of the interface: " << row->name;
        // Both sides are bools, so a mismatch is caught in either direction: a gate that is
        // missing, and a gate on a method that should stay open.
        EXPECT_EQ(row->gate == Gate::show_lock, it->second->gated) << row->name;
        EXPECT_EQ(row->correlation_detail, it->second->correlation_detail) << row->name;
        EXPECT_NE(row->handler, nullptr) << row->name;
        // Compares addresses, not contents: looking a row up by its own name must lead back to
        // that very row, so the name index and the row list agree.
        EXPECT_EQ(table.find(row->name), row);
    }
}

// Three rows go in and two share the name "a.x". One duplicate is reported, and "a.x" and "a.y"
// remain. The null handlers do no harm because nothing here calls them.
TEST(MethodTable, DuplicatesAreReportedAndTheFirstRowKept) {
    static constexpr Method first[] = {{"a.x", Gate::open, kUncorrelated, nullptr}};
    // The second "a.x" differs from the first in its gate. If the later row won, a clash between
    // families could change whether a method is gated.
    static constexpr Method second[] = {{"a.x", Gate::show_lock, kUncorrelated, nullptr},
                                        {"a.y", Gate::open, kUncorrelated, nullptr}};
    // The order of the families decides which row is kept: swapping the two arguments would make
    // the show_lock row the first "a.x".
    const MethodTable table{MethodFamily(first), MethodFamily(second)};
    // Asserted rather than expected, since the next line reads element 0 and an empty result would
    // be indexed out of range.
    ASSERT_EQ(table.duplicates().size(), 1u);
    EXPECT_EQ(table.duplicates()[0], "a.x");
    // The address tells the two "a.x" rows apart, which their shared name could not. It also shows
    // that the table hands out pointers to the caller's own rows, so the arrays must outlive it;
    // here they are static.
    EXPECT_EQ(table.find("a.x"), &first[0]);
    EXPECT_EQ(table.rows().size(), 2u);
    // Lookup is case-sensitive, and a name that is not found gives a null pointer, which callers
    // have to test before using the row.
    EXPECT_EQ(table.find("A.x"), nullptr);
}

}  // namespace
}  // namespace tiberlin::ipc::server
