#pragma once
// The running show: the cursor and arming, cue timers, the GO work queue,
// waits, flow control, the outcome record and the timecode that fires cues.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/state/cue_timer.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/playback/timecode_trigger_index.hpp"
#include "core/engine/playback/waits.hpp"
#include "cue/id.hpp"
#include "cue/types/flow_control.hpp"
#include "timecode/internal_timecode_clock.hpp"
#include "timecode/ltc_input/manager.hpp"
#include "timecode/mtc.hpp"
#include "timecode/mtc_input.hpp"
#include "timecode/timecode_runtime_policy.hpp"
#include "util/time_text.hpp"

namespace tiberlin::timecode {
struct TimecodeConfig;
}

namespace tiberlin::core {

// The outcome of a cue's last OSC, MIDI or HTTP send.
struct ExternalSendResult {
    bool success = false;
    std::string message;
};

struct Playback {
    // What a replaced show (a new or loaded project, an undo, a restored
    // autosave) leaves behind here; each caller takes the parts it drops.
    // The armed cue, the cue timers, the media gates holding them and the
    // running flag.
    void stop_cues();
    // The GO queue, waiting Calls, take-next, the chain depths, fired
    // markers and marker positions, and the fired timecode triggers.
    void clear_transport();
    // The HTTP cue requests in flight (their threads finish unobserved).
    void drop_http_requests();
    // The last started, completed, stopped and error cue ids and the message.
    void clear_outcomes();
    // Condition waits, the pending flow decision, the jump target and the
    // jump-chain trace.
    void clear_flow();
    // What only a new or loaded show forgets as well: PANIC, memo
    // acknowledgements, the external send results and the show-completed
    // report.
    void reset_for_new_show();
    // Puts timecode settings in force here: the trigger switch follows the
    // mode and the runtime policy, a clock that is not running takes the
    // settings at `start_frame` (a running clock keeps its own), and the
    // fired triggers and the trigger baseline are forgotten.
    void take_timecode_settings(const timecode::TimecodeConfig& config, std::uint64_t start_frame,
                                util::MonoTime now);

    util::MonoTime started_at{};  // engine time 0

    // Cursor and cue runtime.
    std::optional<cue::CueId> selected_cue_id;
    std::optional<cue::CueId> armed_cue_id;
    std::unordered_map<cue::CueId, CueTimer> cue_timers;
    bool playback_active = false;
    std::uint64_t stop_fade_ms = 2000;
    util::MonoTime last_timing_update_at{};
    bool runtime_context = false;  // set while a tick runs

    // Outcome record.
    std::optional<cue::CueId> last_started_cue_id;
    std::optional<cue::CueId> last_completed_cue_id;
    std::optional<cue::CueId> last_stopped_cue_id;
    std::optional<cue::CueId> last_error_cue_id;
    std::optional<std::string> last_error_message;
    std::optional<std::string> panic_message;  // present while PANIC is active
    bool show_completed_reported = false;

    // Waits and the GO work queue.
    std::unordered_map<cue::CueId, WaitingCall> waiting_calls;  // by the Call cue
    std::unordered_map<cue::CueId, util::MonoTime> memo_acknowledgements;
    std::unordered_map<cue::CueId, ConditionWaitKind> condition_waits;
    GoQueue go_queue;
    std::optional<cue::CueId> pending_take_next;
    std::vector<PendingHttpRequest> pending_http_requests;
    std::vector<PendingMediaTimerGate> media_timer_gates;
    std::unordered_map<cue::CueId, ExternalSendResult> external_send_results;

    // Flow control and its recursion guards.
    std::optional<std::pair<cue::CueId, cue::FlowControl>> pending_flow_action;
    std::optional<std::pair<cue::CueId, std::uint64_t>> current_jump_target;  // cue, marker time ms
    std::vector<cue::CueId> jump_chain;
    std::uint8_t continue_chain_depth = 0;
    std::uint8_t jump_chain_depth = 0;
    std::uint8_t call_nesting_depth = 0;
    std::uint8_t trigger_depth = 0;

    // Timeline markers fired per run of their cue.
    std::unordered_map<cue::CueId, std::set<std::string>> fired_markers;
    std::unordered_map<cue::CueId, std::uint64_t> marker_positions;

    // Timecode that fires cues, and the MTC input.
    timecode::InternalTimecodeClock timecode_clock;
    timecode::TimecodeRuntimePolicy timecode_runtime_policy;
    // LTC capture from an audio input, made with the engine.
    std::unique_ptr<timecode::LtcInput> ltc_input;
    bool timecode_triggers_enabled = false;
    std::unordered_set<cue::CueId> timecode_trigger_state;  // cues whose timecode trigger fired
    // The effective frame up to which triggers have been looked at; none
    // until the next pass takes the current one.
    std::optional<std::uint64_t> timecode_trigger_baseline;
    TimecodeTriggerIndex timecode_trigger_index;
    timecode::MtcReceiver mtc_receiver;
    std::unique_ptr<timecode::MtcInputBackend> mtc_backend;  // made on the first device selection
    std::unique_ptr<timecode::MtcInputListenerHandle> mtc_listener;
    std::optional<std::string> mtc_device_label;
    std::optional<std::string> mtc_last_error;
    bool mtc_stop_requested = false;
    // The frame the clock last chased from MTC: a position that is not a
    // small step forward from it is a jump, and skipped triggers must not fire.
    std::optional<std::uint64_t> mtc_last_chased_frame;
};

}  // namespace tiberlin::core
