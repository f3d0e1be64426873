#pragma once
// The method families, one file of rows each.

#include <cstddef>
#include <string>
#include <type_traits>

#include "ipc/server/method.hpp"
#include "json/json.hpp"

namespace tiberlin::ipc::server {

// Null once `act` has run, or the engine's error when it can fail.
template <class Act>
Outcome null_unless_failed(Act&& act) {
    if constexpr (std::is_void_v<std::invoke_result_t<Act>>) {
        act();
        return Outcome::null();
    } else {
        return Outcome::from(act());
    }
}

// A method that has the engine do one thing and answers null, or the
// engine's error when the thing can fail.
template <auto Act>
Outcome engine_does(MethodCall& call) {
    return null_unless_failed([&] { return (call.engine().*Act)(); });
}

// The names of the members the one-member methods read.
inline constexpr char kId[] = "id";
inline constexpr char kCueId[] = "cue_id";
inline constexpr char kFilePath[] = "file_path";
inline constexpr char kOutputId[] = "output_id";
inline constexpr char kLocked[] = "locked";
inline constexpr char kTimecode[] = "timecode";

// A method that has the engine act on the member `Name`, read by `Read`, and
// answers null, or the engine's error when the act can fail.
template <auto Act, auto Read = &Params::text, const char* Name = kId>
Outcome engine_does_to(MethodCall& call) {
    auto value = (call.params().*Read)(Name);
    if (!value) return Outcome::invalid_params(std::string("Missing ") + Name);
    return null_unless_failed([&] { return (call.engine().*Act)(*value); });
}

// Applies a batch `slice_items` at a time, letting whoever waits for the
// engine lock (the tick with its timers, fades and waits) have it between
// two slices. The requests after this one still wait for the whole batch.
template <class Batch>
void apply_in_slices(MethodCall& call, Batch& batch, std::size_t slice_items) {
    std::size_t slices = 0;
    while (!batch.done()) {
        if (slices++ > 0) call.pause_for_waiters();
        batch.apply(call.engine(), slice_items);
    }
    // The journal entry and the state refresh that end a batch of several
    // slices are a step of their own.
    if (slices > 1) call.pause_for_waiters();
}

// A record's JSON form, for Outcome::from.
inline constexpr auto as_json = [](const auto& record) { return json::to_value(record); };
// A value already in its JSON form, for Outcome::from.
inline json::Value as_is(json::Value value) { return value; }

// A method that answers one engine read in its JSON form.
template <auto Read>
Outcome engine_answers(MethodCall& call) {
    return Outcome::value(json::to_value((call.engine().*Read)()));
}

// engine.* and history.get_state: transport, show lock, stop fade, state,
// version, journal.
MethodFamily engine_methods();
// variable.*, runtime_action.get_audit_log, flow_decision.get_log: runtime
// variables and their logs.
MethodFamily variable_methods();
// cue.*: creating, editing, moving and reading cues.
MethodFamily cue_methods();
// cue.seek, cue.scrub: moving the playhead of a running cue.
// cue.preview_*: auditioning an audio cue outside the show.
MethodFamily cue_playback_methods();
// project.*: files, profiles and audio buses of the show.
MethodFamily project_methods();
// media.*, cue.relink_media_many, cue.replace_media_many: finding missing
// media and relinking media paths.
MethodFamily media_methods();
// audio.*: bus levels and mutes.
// audio.* devices, bindings and voice census; actor_voice_track.*.
MethodFamily audio_methods();
// timecode.*: the show's timecode settings, the internal clock's transport
// and the arming of timecode triggers.
MethodFamily timecode_methods();
// template.*: the user's template library.
MethodFamily template_methods();
// waveform.*: a cue's waveform, and stopping a file's analysis.
MethodFamily analysis_methods();
// preflight.check: whether the show is ready to run.
MethodFamily preflight_methods();
// The show's checks run with the engine lock let go and their outcome
// settled under it again: whether they passed, and in `reply` their result.
bool check_preflight(MethodCall& call, json::Value* reply = nullptr);
// output.*: the main program output's blackout, safe area and test
// pattern, and output commissioning.
MethodFamily output_methods();
// trigger_mapping.*, control_mappings.*, trigger_inputs.*: the mappings on
// markers and in the project, and the trigger input listeners and learn mode.
MethodFamily trigger_methods();

}  // namespace tiberlin::ipc::server
