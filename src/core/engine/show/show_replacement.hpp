#pragma once
// The steps shared by the operations that replace the whole show (project
// load, new project, undo and redo): what the old show leaves behind is
// stopped and cleared without per-cue events, and the new show's settings
// are brought into force. Each operation calls them in its own order.

#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/show/cue_list_rows.hpp"

namespace tiberlin::cue {
class CueList;
}

namespace tiberlin::core {

// Reaches the engine steps that only a replaced show takes.
struct ShowReplacement {
    // Silences the show: the armed cue, every cue timer and the media gates
    // holding timers go, every voice the engine knows of is stopped, and the
    // cue's LTC output ends.
    static void stop_show_playback(Engine& engine);
    // Also ends the LTC test output and drops the extra device backends after
    // stopping their voices (load and new project).
    static void stop_auxiliary_sound(Engine& engine);
    // The audition ends without its event and the preview cursor returns to none.
    static void stop_preview(Engine& engine);
    // Analysis requests still waiting for a slot, the waveform jobs (flagged to
    // stop) and the files waiting for one, and the HTTP cue requests in flight
    // are dropped.
    static void drop_pending_jobs(Engine& engine);
    // The GO queue, waiting Calls, take-next, chain depths, per-cue playback
    // and marker bookkeeping, fired timecode triggers and the trigger baseline,
    // video-audio streaming.
    static void clear_transport_runtime(Engine& engine);
    // The last started, completed, stopped and error cue ids and the message.
    static void clear_outcome_record(Engine& engine);
    // The variable, runtime-action and flow-decision logs, condition waits, the
    // pending flow decision, the jump target and the jump-chain trace.
    static void clear_flow_runtime(Engine& engine);
    // The old show's program: the visual compositions with their overlays, the
    // commissioning patterns, the video program, next and transition.
    static void clear_visuals(Engine& engine);

    // The document's show replaces the engine's: the show document takes its
    // sections (moved out of `document`) and `cues`, playback its selection;
    // the OSC senders follow the new profiles, and the buses' runtime gains go
    // with the old buses. Rows built for `cues` are taken as the show's rows.
    // The control cues' health rows are all built again when the target
    // profiles changed; else only those of the records the old list lacks.
    static void replace_show(Engine& engine, project::ProjectFile& document, cue::CueList cues, CueListRows rows = {});

    // Puts the project timecode settings in force: the trigger switch follows
    // the runtime policy, an unreadable start timecode falls back to the
    // defaults, a clock that is not running takes the settings at its start
    // frame (a running clock keeps its own), the fired triggers and the trigger
    // baseline are forgotten, and the MTC input and LTC output follow.
    static void apply_timecode_settings(Engine& engine, timecode::TimecodeConfig config);

    // The variable table rebuilt from a document's list (a later duplicate id
    // replaces an earlier one).
    static void replace_runtime_variables(Engine& engine, std::vector<variables::RuntimeVariable> variables,
                                          bool reset_ephemeral_values);

    // The new show's media readiness: worked out here, or announced as a
    // load planned it off the lock (media/files_probed.hpp).
    static void recompute_all_readiness(Engine& engine, Engine::WaveformRequests requests);
    static void apply_load_readiness(Engine& engine, LoadReadiness plan);
    static void apply_snapshot_readiness(Engine& engine, const SnapshotReadiness& plan,
                                         Engine::WaveformRequests requests);

    // The components whose own resets a load orders among the steps above,
    // and whose disk cache writer it starts off the lock.
    static Playback& playback(Engine& engine);
    static MediaWork& media(Engine& engine);
    static TriggerIntake& trigger_intake(Engine& engine);
};

}  // namespace tiberlin::core
