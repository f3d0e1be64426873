/*
 * Pins the JSON that an engine snapshot and some of its parts are written as. Two tests work as a
 * pair: an empty snapshot fixes the names that are present in any case, and a filled one fixes the
 * total once the optional members are set too. The others compare dumped text or error messages,
 * so a changed name, default or spelling shows up as a failure. Whoever adds a member to the
 * snapshot has to update the name set, the total, or both.
 */
#include "core/state/engine_state.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "json/json.hpp"
#include "support/record_io.hpp"

namespace tiberlin::core {
namespace {

// Collects top-level names only, and as a set, so the order of writing plays no part. The value
// must be an object, because the result of as_object is dereferenced unchecked.
std::set<std::string> keys_of(const json::Value& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : *object.as_object()) keys.insert(key);
    return keys;
}

// The members written always or as null: an empty snapshot has exactly these.
const std::set<std::string> kAlwaysWritten = {"session_id",
                                              "engine_monotonic_ms",
                                              "version_info",
                                              "engine_status",
                                              "current_project_name",
                                              "cue_list",
                                              "selected_cue_id",
                                              "project_dirty",
                                              "armed_cue_id",
                                              "running_cue_ids",
                                              "paused_cue_ids",
                                              "cue_runtime",
                                              "audio_buses",
                                              "show_mode_locked",
                                              "last_started_cue_id",
                                              "last_completed_cue_id",
                                              "last_stopped_cue_id",
                                              "last_error_cue_id",
                                              "last_error_message",
                                              "cue_tree",
                                              "pending_take_next",
                                              "autosave_enabled",
                                              "can_undo",
                                              "can_redo",
                                              "history_count",
                                              "audio_backend_status",
                                              "audio_backend_name",
                                              "video_audio_path",
                                              "media_ffmpeg_enabled",
                                              "build_stamp",
                                              "cue_energy",
                                              "external_cue_health",
                                              "timecode_triggers_enabled",
                                              "timecode_runtime_policy",
                                              "program_output",
                                              "preview_playhead_ms",
                                              "trigger_input_status",
                                              "trigger_input_learn_state"};

// Comparing whole sets fails in both directions: when an expected member is left out and when an
// optional one is written although nothing was set.
TEST(EngineStateRecord, EmptySnapshotWritesOnlyTheAlwaysWrittenMembers) {
    EngineState state;
    const json::Value value = engine_state_to_value(state);
    EXPECT_EQ(keys_of(value), kAlwaysWritten);
    // Without a value these eight are written as null and not left out, so a reader finds the name
    // in either case. A name listed here must also be in kAlwaysWritten, since the result of find
    // is dereferenced.
    for (const char* null_member :
         {"selected_cue_id", "armed_cue_id", "last_started_cue_id", "last_completed_cue_id", "last_stopped_cue_id",
          "last_error_cue_id", "last_error_message", "pending_take_next"}) {
        EXPECT_TRUE(value.find(null_member)->is_null()) << null_member;
    }
    // These two have no null form: a default state still writes an object, with an empty list of
    // cues or the idle state inside.
    EXPECT_EQ(json::dump(*value.find("cue_list")), R"({"cues":[]})");
    EXPECT_EQ(json::dump(*value.find("trigger_input_learn_state")), R"({"state":"idle"})");
}

// The total is the 38 names in kAlwaysWritten plus the 41 optional members set below, one
// statement for each. A new optional member needs a statement here and a higher total; a new
// unconditional one needs its name in the set and a higher total.
TEST(EngineStateRecord, FullSnapshotWritesAllSeventyNineMembers) {
    EngineState s;
    const cue::CueId id("c");
    // For a list, one default element is enough: it is having any entry, not what the entry holds,
    // that brings the member into the output.
    s.cue_timing_snapshots.emplace_back();
    s.panic_state = "PANIC";
    s.audio_meters["v"] = audio::MeterReading{};
    s.current_project_path = "/p";
    s.autosave_path = "/a";
    s.autosave_previous_path = "/b";
    s.autosave_last_at_ms = 1;
    // An empty object already counts as a status that was set, so the five integrations need no
    // real content here.
    s.osc_status = json::Value::object();
    s.websocket_status = json::Value::object();
    s.ma3_status = json::Value::object();
    s.qlab_status = json::Value::object();
    s.resolume_status = json::Value::object();
    s.output_device_config = audio::OutputDeviceConfig{};
    s.audio_output_info = audio::AudioOutputInfo{};
    s.osc_target_profiles.emplace_back();
    s.midi_output_profiles.emplace_back();
    s.http_endpoint_profiles.emplace_back();
    s.control_mappings.emplace_back();
    s.logical_outputs.emplace_back();
    s.output_mappings.emplace_back();
    s.timecode = timecode::TimecodeState{};
    s.commissioning_output["o"] = output::CommissioningOutputState{};
    s.preview_cue_id = id;
    s.preview_status = PreviewStatus::playing;
    s.preview_instance_id = "i";
    s.preview_cursor_cue_id = id;
    s.preview_cursor_ms = 5;
    s.media_loaded_cue_ids.push_back(id);
    s.runtime_variables.emplace_back();
    // The parenthesised 1 builds a vector of one default entry. The vector is made first and then
    // handed to Shared as a whole, unlike the plain lists above, which grow in place.
    s.variable_audit_log = Shared(std::vector<variables::VariableAuditEntry>(1));
    s.runtime_action_audit_log = Shared(std::vector<variables::RuntimeActionAuditEntry>(1));
    s.flow_decision_log = Shared(std::vector<variables::FlowDecisionEntry>(1));
    s.current_wait_condition = CurrentWaitConditionView{};
    s.current_flow_decision = FlowDecisionView{};
    s.current_jump_target = JumpTargetView{};
    // The window is built from a list of events, and a single default event is enough to have it
    // written.
    s.runtime_events = runtime_events::RuntimeEventWindow::of({runtime_events::RuntimeEvent{}});
    s.video_program = video_transition::VideoProgramState{};
    s.video_next = video_transition::VideoNextState{};
    s.video_transition = video_transition::VideoTransition{};
    s.actor_voice_track_runtime.emplace_back();
    s.audio_bindings.emplace_back();
    // Only the number is compared. Renaming an optional member would pass here, while losing one
    // or adding one changes the count.
    EXPECT_EQ(keys_of(engine_state_to_value(s)).size(), 79u);
}

TEST(EngineStateRecord, EngineStatusIsWrittenWithCapitalInitials) {
    EXPECT_EQ(json::dump(json::to_value(EngineStatus::shutting_down)), R"("ShuttingDown")");
    EXPECT_EQ(json::dump(json::to_value(EngineStatus::starting)), R"("Starting")");
    // Contrast with the two lines above: the capitalised form belongs to EngineStatus alone of
    // these two enums, and the preview status keeps lower case with underscores.
    EXPECT_EQ(json::dump(json::to_value(PreviewStatus::fading_out)), R"("fading_out")");
}

TEST(EngineStateRecord, UnusedProgramOutputWritesItsDefaults) {
    const json::Value value = json::to_value(output::ProgramOutputState{});
    // The comparison is on text, so it also fixes the alphabetical order of the names, the nulls
    // for unset paths and the decimal point in whole numbers such as 1.0. Adjacent literals are
    // joined by the compiler, so the line breaks below are not part of the expected text.
    EXPECT_EQ(json::dump(value),
              R"({"background":"black","blacked_out":false,"display_mode":"black","image_fit_mode":"contain",)"
              R"("image_path":null,"safe_area_enabled":false,"source_cue_id":null,"video_fit_mode":"contain",)"
              R"("video_loop":false,"video_muted":true,"video_path":null,"video_paused":false,)"
              R"("video_playback_mode":"autonomous","video_sync_pending":false,"visual_geometry":{"crop":)"
              R"({"bottom":0.0,"left":0.0,"right":0.0,"top":0.0},"fit_mode":"fit","opacity":1.0,"position_x":0.5,)"
              R"("position_y":0.5,"rotation_degrees":0.0,"scale":1.0}})");
}

TEST(EngineStateRecord, CommissioningPatternsAreMatchedExactly) {
    EXPECT_EQ(tiberlin::testing::read_everywhere<output::CommissioningPattern>(R"("colour_grid")"),
              output::CommissioningPattern::colour_grid);
    EXPECT_EQ(tiberlin::testing::read_everywhere<output::CommissioningPattern>(R"("focus")"),
              output::CommissioningPattern::focus);
    // The names are expected in exactly this order, so adding, renaming or reordering a pattern
    // means changing this text as well.
    const std::string listed =
        "expected one of `alignment_grid`, `keystone_corners`, `geometry_circles`, `overscan_borders`, "
        "`centre_crosshair`, `checkerboard`, `focus`, `grayscale`, `colour_grid`, `gradient`, `moving_sweep`";
    // Three near misses: another case, another spelling and a leading space. Each must be refused,
    // which shows that reading neither folds case nor trims.
    for (const char* text : {R"("Focus")", R"("color_grid")", R"(" focus")"}) {
        const std::string error = tiberlin::testing::value_error<output::CommissioningPattern>(text);
        // Searching for parts of the message leaves the wording around them free to change.
        EXPECT_NE(error.find("unknown variant"), std::string::npos) << error;
        EXPECT_NE(error.find(listed), std::string::npos) << error;
    }
}

TEST(EngineStateRecord, HealthRowWritesANeverSentResultAsNull) {
    // The row is filled by position, so the order of the struct's fields matters here; the closing
    // nullopt is what comes out as last_result.
    ExternalCueHealthEntry row{cue::CueId("c"), "osc", ExternalCueHealthSeverity::error, "No MIDI output selected",
                               std::nullopt};
    EXPECT_EQ(json::dump(json::to_value(row)),
              R"({"cue_id":"c","cue_type":"osc","last_result":null,"message":"No MIDI output selected",)"
              R"("severity":"error"})");
}

TEST(EngineStateRecord, BuildStampFollowsItsTemplate) {
    const std::string stamp = build_stamp();
    // Only a hyphen somewhere and the fixed ending are checked; the rest of the stamp can differ
    // from build to build without failing the test.
    EXPECT_NE(stamp.find('-'), std::string::npos);
    // Media is always decoded through FFmpeg: the build cannot be made without it.
    EXPECT_TRUE(stamp.ends_with(" ffmpeg=true")) << stamp;
}

}  // namespace
}  // namespace tiberlin::core
