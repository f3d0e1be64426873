/*
 * Turns the engine snapshot into JSON, either as a value tree or as text, and names the build it
 * runs in. One description of the record drives all three forms, so they agree on member names and
 * on what is left out. The two text functions lease a sorting writer and pass the record through
 * its codec; the Shared sections then hand over the sorted text they cache, which the first write
 * fills in. They differ in ownership: one returns a string of its own, the other a text that
 * borrows from the snapshot and keeps it alive.
 */
#include "core/state/engine_state.hpp"

#include <fmt/format.h>

#include "json/json.hpp"
#include "json/sorted_json_writer.hpp"

// Pairs each JSON name with the field it is read from. A field added to EngineState reaches the
// front end only once it is listed here too; the compiler does not report one that is left out.
// The specialization has to stand before the first use of the record's codec in this unit, which
// is why it precedes the functions below.
template <>
struct tiberlin::json::Describe<tiberlin::core::EngineState> {
    static constexpr std::string_view name = "EngineState";
    // Being a template, the body is instantiated only when a caller needs the member list, and its
    // deduced return type with it.
    template <class = void>
    static auto members() {
        using S = core::EngineState;
        // The suffix decides how an absent field looks to the reader. Without one the member is
        // written regardless: an unset selected_cue_id appears as null. With omit_when_none an
        // unset preview_cue_id has no member at all, and omit_when_empty does the same for a
        // container such as runtime_variables. Adding or dropping a suffix therefore changes what
        // the front end receives.
        return json::members(
            member("session_id", &S::session_id), member("engine_monotonic_ms", &S::engine_monotonic_ms),
            member("version_info", &S::version_info), member("engine_status", &S::engine_status),
            member("current_project_name", &S::current_project_name), member("cue_list", &S::cue_list),
            member("selected_cue_id", &S::selected_cue_id), member("project_dirty", &S::project_dirty),
            member("armed_cue_id", &S::armed_cue_id), member("running_cue_ids", &S::running_cue_ids),
            member("paused_cue_ids", &S::paused_cue_ids), member("cue_runtime", &S::cue_runtime),
            member("cue_timing_snapshots", &S::cue_timing_snapshots).omit_when_empty(),
            member("audio_buses", &S::audio_buses), member("show_mode_locked", &S::show_mode_locked),
            member("last_started_cue_id", &S::last_started_cue_id),
            member("last_completed_cue_id", &S::last_completed_cue_id),
            member("last_stopped_cue_id", &S::last_stopped_cue_id), member("last_error_cue_id", &S::last_error_cue_id),
            member("last_error_message", &S::last_error_message),
            member("panic_state", &S::panic_state).omit_when_none(), member("cue_tree", &S::cue_tree),
            member("audio_meters", &S::audio_meters).omit_when_empty(),
            member("pending_take_next", &S::pending_take_next),
            member("current_project_path", &S::current_project_path).omit_when_none(),
            member("autosave_path", &S::autosave_path).omit_when_none(),
            member("autosave_previous_path", &S::autosave_previous_path).omit_when_none(),
            member("autosave_last_at_ms", &S::autosave_last_at_ms).omit_when_none(),
            member("autosave_enabled", &S::autosave_enabled), member("can_undo", &S::can_undo),
            member("can_redo", &S::can_redo), member("history_count", &S::history_count),
            member("osc_status", &S::osc_status).omit_when_none(),
            member("websocket_status", &S::websocket_status).omit_when_none(),
            member("ma3_status", &S::ma3_status).omit_when_none(),
            member("qlab_status", &S::qlab_status).omit_when_none(),
            member("resolume_status", &S::resolume_status).omit_when_none(),
            member("audio_backend_status", &S::audio_backend_status),
            member("audio_backend_name", &S::audio_backend_name), member("video_audio_path", &S::video_audio_path),
            member("media_ffmpeg_enabled", &S::media_ffmpeg_enabled), member("build_stamp", &S::build_stamp),
            member("cue_energy", &S::cue_energy),
            member("output_device_config", &S::output_device_config).omit_when_none(),
            member("audio_output_info", &S::audio_output_info).omit_when_none(),
            member("external_cue_health", &S::external_cue_health),
            member("osc_target_profiles", &S::osc_target_profiles).omit_when_empty(),
            member("midi_output_profiles", &S::midi_output_profiles).omit_when_empty(),
            member("http_endpoint_profiles", &S::http_endpoint_profiles).omit_when_empty(),
            member("control_mappings", &S::control_mappings).omit_when_empty(),
            member("logical_outputs", &S::logical_outputs).omit_when_empty(),
            member("output_mappings", &S::output_mappings).omit_when_empty(),
            member("timecode", &S::timecode).omit_when_none(),
            member("timecode_triggers_enabled", &S::timecode_triggers_enabled),
            member("timecode_runtime_policy", &S::timecode_runtime_policy),
            member("program_output", &S::program_output),
            member("commissioning_output", &S::commissioning_output).omit_when_empty(),
            member("preview_cue_id", &S::preview_cue_id).omit_when_none(),
            member("preview_status", &S::preview_status).omit_when_none(),
            member("preview_instance_id", &S::preview_instance_id).omit_when_none(),
            member("preview_cursor_cue_id", &S::preview_cursor_cue_id).omit_when_none(),
            member("preview_cursor_ms", &S::preview_cursor_ms).omit_when_none(),
            member("preview_playhead_ms", &S::preview_playhead_ms),
            member("media_loaded_cue_ids", &S::media_loaded_cue_ids).omit_when_empty(),
            member("trigger_input_status", &S::trigger_input_status),
            member("trigger_input_learn_state", &S::trigger_input_learn_state),
            member("runtime_variables", &S::runtime_variables).omit_when_empty(),
            member("variable_audit_log", &S::variable_audit_log).omit_when_empty(),
            member("runtime_action_audit_log", &S::runtime_action_audit_log).omit_when_empty(),
            member("flow_decision_log", &S::flow_decision_log).omit_when_empty(),
            member("current_wait_condition", &S::current_wait_condition).omit_when_none(),
            member("current_flow_decision", &S::current_flow_decision).omit_when_none(),
            member("current_jump_target", &S::current_jump_target).omit_when_none(),
            member("runtime_events", &S::runtime_events).omit_when_empty(),
            member("video_program", &S::video_program).omit_when_none(),
            member("video_next", &S::video_next).omit_when_none(),
            member("video_transition", &S::video_transition).omit_when_none(),
            member("actor_voice_track_runtime", &S::actor_voice_track_runtime).omit_when_empty(),
            member("audio_bindings", &S::audio_bindings).omit_when_empty());
    }
};

namespace tiberlin::core {

EngineState::EngineState() = default;
// Copies the pointers of the Shared sections, so both states use the same nodes and the same
// cached texts; the plain vectors and maps are copied in full.
EngineState::EngineState(const EngineState&) = default;
// Leaves the Shared sections of the source with a null node, so a moved-from state may be assigned
// to or destroyed but its sections must not be read.
EngineState::EngineState(EngineState&&) noexcept = default;
EngineState& EngineState::operator=(const EngineState&) = default;
EngineState& EngineState::operator=(EngineState&&) noexcept = default;
EngineState::~EngineState() = default;

json::Value engine_state_to_value(const EngineState& state) { return json::to_value(state); }

// The pieces are joined while `state` is still referenced, and the returned string owns all its
// characters, so the caller may change or drop the state afterwards.
std::string engine_state_to_json(const EngineState& state) {
    json::SortedJsonWriter::Lease writer;
    json::Codec<EngineState>::write(*writer, state);
    return writer->take_spliced().joined();
}

// `state` must not be null, as it is dereferenced for the write. Taking it by shared pointer lets
// the result share ownership of the snapshot it borrows from.
json::SplicedText engine_state_text(std::shared_ptr<const EngineState> state) {
    json::SortedJsonWriter::Lease writer;
    // Set before the write, so that it holds for the whole record.
    writer->borrow_from(json::kBorrowedRunBytes);
    json::Codec<EngineState>::write(*writer, *state);
    json::SplicedText text = writer->take_spliced();
    // Comes last because the write still reads through `state`, which the move leaves null.
    // Without it the borrowed pieces would dangle as soon as the last other owner let go of the
    // snapshot.
    text.keep(std::move(state));
    return text;
}

// The preprocessor picks exactly one value in each of the three groups, so the stamp tells what
// the binary was compiled for, not the machine it runs on. A 64-bit Linux build on x86 with NDEBUG
// gives "linux-x86_64 release ffmpeg=true".
std::string build_stamp() {
#if defined(__APPLE__)
    constexpr const char* os = "macos";
#elif defined(__linux__)
    constexpr const char* os = "linux";
#else
    constexpr const char* os = "unknown";
#endif
#if defined(__aarch64__)
    constexpr const char* arch = "aarch64";
#elif defined(__x86_64__)
    constexpr const char* arch = "x86_64";
#else
    constexpr const char* arch = "unknown";
#endif
#if defined(NDEBUG)
    // Follows NDEBUG alone: an optimized build that keeps its asserts is still stamped "debug".
    constexpr const char* profile = "release";
#else
    constexpr const char* profile = "debug";
#endif
    // FFmpeg is a required dependency: every build decodes media through it.
    constexpr bool ffmpeg = true;
    // Formatted on the first call only; the language makes that initialization safe between
    // threads, and callers get a copy.
    static const std::string stamp = fmt::format("{}-{} {} ffmpeg={}", os, arch, profile, ffmpeg);
    return stamp;
}

}  // namespace tiberlin::core
