#pragma once
// The running show: the cursor and arming, cue timers, the GO work queue,
// waits, flow control, the outcome record and the timecode that fires cues.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/engine/playback/cue_timers.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/mtc_input.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/playback/show_timecode.hpp"
#include "core/engine/playback/waits.hpp"
#include "cue/id.hpp"
#include "cue/types/flow_control.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {

// The outcome of a cue's last OSC, MIDI or HTTP send.
struct ExternalSendResult {
    bool success = false;
    std::string message;
};

struct PlaybackTestView;

class Playback {
public:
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

    // ---- The run, the cursor and arming -----------------------------------

    // Engine time 0.
    util::MonoTime started_at() const { return started_at_; }
    void begin_at(util::MonoTime now) { started_at_ = now; }

    const std::optional<cue::CueId>& selected_cue_id() const { return selected_cue_id_; }
    void select(std::optional<cue::CueId> cue_id) { selected_cue_id_ = std::move(cue_id); }
    void deselect() { selected_cue_id_.reset(); }
    // The cue the next GO starts.
    const std::optional<cue::CueId>& armed_cue_id() const { return armed_cue_id_; }
    void arm(std::optional<cue::CueId> cue_id) { armed_cue_id_ = std::move(cue_id); }
    void disarm() { armed_cue_id_.reset(); }

    // Whether a cue plays (running, fading out, or a Call waiting).
    bool playback_active() const { return playback_active_; }
    void note_playback_active(bool active) { playback_active_ = active; }
    // The fade of a STOP.
    std::uint64_t stop_fade_ms() const { return stop_fade_ms_; }
    void use_stop_fade(std::uint64_t fade_ms) { stop_fade_ms_ = fade_ms; }
    // When the timing was last sent.
    util::MonoTime last_timing_update_at() const { return last_timing_update_at_; }
    void note_timing_update(util::MonoTime now) { last_timing_update_at_ = now; }
    // Set while a tick runs. Entering returns what it was, for the way out
    // to put back.
    bool runtime_context() const { return runtime_context_; }
    bool enter_runtime_context() { return std::exchange(runtime_context_, true); }
    void restore_runtime_context(bool outer) { runtime_context_ = outer; }

    // ---- The cue timers ---------------------------------------------------

    CueTimers& timers() { return timers_; }
    const CueTimers& timers() const { return timers_; }

    // ---- The GO work queue ------------------------------------------------

    const GoQueue& go_queue() const { return go_queue_; }
    void queue_go(const cue::CueId& cue_id, std::uint8_t depth, GoSource source = GoSource::go) {
        go_queue_.push_back(GoQueueEntry{cue_id, depth, source});
    }
    // Ahead of every queued entry.
    void queue_go_first(const cue::CueId& cue_id, std::uint8_t depth) {
        go_queue_.push_front(GoQueueEntry{cue_id, depth});
    }
    // Ahead of every queued entry, in their order.
    void queue_go_first(const std::vector<GoQueueEntry>& entries) {
        go_queue_.insert(go_queue_.begin(), entries.begin(), entries.end());
    }
    // The front entry, taken out; none when the queue is empty.
    std::optional<GoQueueEntry> take_go_entry();
    template <class Drop>
    void unqueue_go_if(Drop&& drop) {
        std::erase_if(go_queue_, std::forward<Drop>(drop));
    }
    void clear_go_queue() { go_queue_.clear(); }

    // The cues GO is working on right now and whose start has left no trace
    // of its own yet (a timer, a wait): a scene holding one has not ended.
    bool starting(const cue::CueId& cue_id) const { return std::ranges::find(starting_, cue_id) != starting_.end(); }
    void begin_start(const cue::CueId& cue_id) { starting_.push_back(cue_id); }
    void end_start(const cue::CueId& cue_id) {
        if (const auto at = std::ranges::find(starting_, cue_id); at != starting_.end()) starting_.erase(at);
    }
    // Set while a scene's child starts: the arming stays after the scene.
    // Holding returns what it was, for the way out to put back.
    bool arming_held() const { return arming_held_; }
    bool hold_arming(bool held) { return std::exchange(arming_held_, held); }

    // The cue TAKE NEXT queues once the fading cues have gone.
    const std::optional<cue::CueId>& pending_take_next() const { return pending_take_next_; }
    void hold_take_next(const cue::CueId& cue_id) { pending_take_next_ = cue_id; }
    std::optional<cue::CueId> take_pending_take_next() { return std::exchange(pending_take_next_, std::nullopt); }
    void drop_take_next() { pending_take_next_.reset(); }

    // ---- Waits --------------------------------------------------------------

    // Call cues waiting on their target, by the Call cue.
    const std::unordered_map<cue::CueId, WaitingCall>& waiting_calls() const { return waiting_calls_; }
    void wait_for_call(const cue::CueId& call_id, const WaitingCall& call) { waiting_calls_[call_id] = call; }
    // False when the Call was not waiting.
    bool end_waiting_call(const cue::CueId& call_id) { return waiting_calls_.erase(call_id) != 0; }
    template <class Drop>
    void end_waiting_calls_if(Drop&& drop) {
        std::erase_if(waiting_calls_, std::forward<Drop>(drop));
    }
    void clear_waiting_calls() { waiting_calls_.clear(); }

    // Memo cues awaiting acknowledgement, with the instant they began to.
    const std::unordered_map<cue::CueId, util::MonoTime>& memo_acknowledgements() const {
        return memo_acknowledgements_;
    }
    void await_acknowledgement(const cue::CueId& memo_id, util::MonoTime since) {
        memo_acknowledgements_[memo_id] = since;
    }
    // False when the memo was not awaiting one.
    bool acknowledge_memo(const cue::CueId& memo_id) { return memo_acknowledgements_.erase(memo_id) != 0; }
    void clear_memo_acknowledgements() { memo_acknowledgements_.clear(); }

    // Cues held until a condition of theirs holds.
    const std::unordered_map<cue::CueId, ConditionWaitKind>& condition_waits() const { return condition_waits_; }
    void wait_on_condition(const cue::CueId& cue_id, ConditionWaitKind kind) { condition_waits_[cue_id] = kind; }
    void end_condition_wait(const cue::CueId& cue_id) { condition_waits_.erase(cue_id); }
    void clear_condition_waits() { condition_waits_.clear(); }

    // ---- What a start left waiting for later ------------------------------

    const std::vector<PendingHttpRequest>& http_requests() const { return pending_http_requests_; }
    void track_http_request(PendingHttpRequest request) { pending_http_requests_.push_back(std::move(request)); }
    // Takes out, in their order, the requests answered and those whose
    // thread ended without an answer, each with what it came to.
    std::vector<std::pair<cue::CueId, outputs::http::HttpRequestResult>> take_answered_http_requests();

    const std::vector<PendingMediaTimerGate>& media_timer_gates() const { return media_timer_gates_; }
    void hold_for_media(PendingMediaTimerGate gate) { media_timer_gates_.push_back(std::move(gate)); }
    // Takes out the gates `release` picks, the later ones first, in the order they are found.
    template <class Release>
    std::vector<PendingMediaTimerGate> take_media_gates_if(Release&& release);
    template <class Drop>
    void drop_media_gates_if(Drop&& drop) {
        std::erase_if(media_timer_gates_, std::forward<Drop>(drop));
    }
    void clear_media_gates() { media_timer_gates_.clear(); }

    // ---- Outcome record -------------------------------------------------

    const std::optional<cue::CueId>& last_started_cue_id() const { return last_started_cue_id_; }
    const std::optional<cue::CueId>& last_completed_cue_id() const { return last_completed_cue_id_; }
    const std::optional<cue::CueId>& last_stopped_cue_id() const { return last_stopped_cue_id_; }
    const std::optional<cue::CueId>& last_error_cue_id() const { return last_error_cue_id_; }
    const std::optional<std::string>& last_error_message() const { return last_error_message_; }
    void record_started(const cue::CueId& cue_id) { last_started_cue_id_ = cue_id; }
    void record_completed(const cue::CueId& cue_id) { last_completed_cue_id_ = cue_id; }
    void record_stopped(const cue::CueId& cue_id) { last_stopped_cue_id_ = cue_id; }
    void forget_stopped() { last_stopped_cue_id_.reset(); }
    void record_error(const cue::CueId& cue_id, std::string message) {
        last_error_cue_id_ = cue_id;
        last_error_message_ = std::move(message);
    }
    void clear_error() {
        last_error_cue_id_.reset();
        last_error_message_.reset();
    }
    // Forgets every outcome that names one of `cues` (a restart runs them anew).
    void forget_outcomes_of(const std::unordered_set<cue::CueId>& cues);

    // Present while PANIC is active.
    const std::optional<std::string>& panic_message() const { return panic_message_; }
    void latch_panic(std::string message) { panic_message_ = std::move(message); }
    void release_panic() { panic_message_.reset(); }

    // Whether the end of the show was reported; a GO, STOP or restart
    // lets it be reported again.
    bool show_completed_reported() const { return show_completed_reported_; }
    void report_show_completed() { show_completed_reported_ = true; }
    void rearm_show_completed() { show_completed_reported_ = false; }

    // The outcome of the cue's last OSC, MIDI or HTTP send; null before any.
    const ExternalSendResult* send_result(const cue::CueId& cue_id) const;
    void record_send_result(const cue::CueId& cue_id, bool success, std::string message) {
        external_send_results_[cue_id] = ExternalSendResult{success, std::move(message)};
    }

    // ---- Flow control and its recursion guards --------------------------

    // The skip-next decision waiting for its cue's continue.
    const std::optional<std::pair<cue::CueId, cue::FlowControl>>& pending_flow_action() const {
        return pending_flow_action_;
    }
    void hold_flow_action(const cue::CueId& cue_id, const cue::FlowControl& action) {
        pending_flow_action_ = std::pair{cue_id, action};
    }
    void drop_flow_action() { pending_flow_action_.reset(); }

    // A jump to a marker: the cue and the marker's time in ms, sought once
    // the GO has started the cue.
    const std::optional<std::pair<cue::CueId, std::uint64_t>>& jump_target() const { return current_jump_target_; }
    void aim_jump(const cue::CueId& cue_id, std::uint64_t marker_ms) {
        current_jump_target_ = std::pair{cue_id, marker_ms};
    }
    std::optional<std::pair<cue::CueId, std::uint64_t>> take_jump_target() {
        return std::exchange(current_jump_target_, std::nullopt);
    }

    // The jumps taken since the operator's last GO began a chain.
    std::uint8_t jump_chain_depth() const { return jump_chain_depth_; }
    bool jump_chain_holds(const cue::CueId& cue_id) const;
    void enter_jump(const cue::CueId& target) {
        ++jump_chain_depth_;
        jump_chain_.push_back(target);
    }
    void restart_jump_chain() {
        jump_chain_depth_ = 0;
        jump_chain_.clear();
    }
    // The held flow decision, the jump target and the jump chain.
    void drop_flow() {
        drop_flow_action();
        current_jump_target_.reset();
        restart_jump_chain();
    }

    // The depth of the continue chain the current cue runs in.
    std::uint8_t continue_chain_depth() const { return continue_chain_depth_; }
    void continue_at_depth(std::uint8_t depth) { continue_chain_depth_ = depth; }
    // Call cues nested in one another.
    std::uint8_t call_nesting_depth() const { return call_nesting_depth_; }
    void enter_call() { ++call_nesting_depth_; }
    void leave_call() {
        // A STOP or PANIC inside the call ended the chain already.
        if (call_nesting_depth_ > 0) --call_nesting_depth_;
    }
    // Cues started by markers and trigger targets of markers, one inside another.
    std::uint8_t trigger_depth() const { return trigger_depth_; }
    void enter_trigger() { ++trigger_depth_; }
    void leave_trigger() {
        // A PANIC inside the trigger ended the chain already.
        if (trigger_depth_ > 0) --trigger_depth_;
    }
    void end_trigger_chain() { trigger_depth_ = 0; }
    // The continue chain and the Call nesting end (a STOP, a restart).
    void end_chains() {
        continue_chain_depth_ = 0;
        call_nesting_depth_ = 0;
    }

    // ---- Timeline markers fired per run of their cue --------------------

    // The marker ids fired in the cue's run; null when none has been looked at.
    const std::set<std::string>* fired_markers(const cue::CueId& cue_id) const;
    bool marker_fired(const cue::CueId& cue_id, const std::string& marker_id) const;
    void mark_marker_fired(const cue::CueId& cue_id, const std::string& marker_id) {
        fired_markers_[cue_id].insert(marker_id);
    }
    // The playhead where the cue's markers were last looked at.
    std::optional<std::uint64_t> marker_position(const cue::CueId& cue_id) const;
    void note_marker_position(const cue::CueId& cue_id, std::uint64_t playhead) {
        marker_positions_[cue_id] = playhead;
    }
    // The cue's run ended: its markers fire again in the next one.
    void forget_markers(const cue::CueId& cue_id) {
        fired_markers_.erase(cue_id);
        marker_positions_.erase(cue_id);
    }
    void forget_all_markers() {
        fired_markers_.clear();
        marker_positions_.clear();
    }

    // ---- Timecode that fires cues, and the MTC input ------------------------

    ShowTimecode& timecode() { return timecode_; }
    const ShowTimecode& timecode() const { return timecode_; }
    MtcInput& mtc_input() { return mtc_input_; }
    const MtcInput& mtc_input() const { return mtc_input_; }

private:
    friend struct PlaybackTestView;

    // Declared first: the MTC listener and the LTC input's worker are let go
    // of only after the rest of playback.
    ShowTimecode timecode_;
    MtcInput mtc_input_;

    // The run, the cursor and arming.
    util::MonoTime started_at_{};
    CueTimers timers_;
    std::optional<cue::CueId> selected_cue_id_;
    std::optional<cue::CueId> armed_cue_id_;
    bool playback_active_ = false;
    std::uint64_t stop_fade_ms_ = 2000;
    util::MonoTime last_timing_update_at_{};
    bool runtime_context_ = false;

    // Waits and the GO work queue.
    std::unordered_map<cue::CueId, WaitingCall> waiting_calls_;  // by the Call cue
    std::unordered_map<cue::CueId, util::MonoTime> memo_acknowledgements_;
    std::unordered_map<cue::CueId, ConditionWaitKind> condition_waits_;
    GoQueue go_queue_;
    std::vector<cue::CueId> starting_;
    bool arming_held_ = false;
    std::optional<cue::CueId> pending_take_next_;
    std::vector<PendingHttpRequest> pending_http_requests_;
    std::vector<PendingMediaTimerGate> media_timer_gates_;

    // Outcome record.
    std::optional<cue::CueId> last_started_cue_id_;
    std::optional<cue::CueId> last_completed_cue_id_;
    std::optional<cue::CueId> last_stopped_cue_id_;
    std::optional<cue::CueId> last_error_cue_id_;
    std::optional<std::string> last_error_message_;
    std::optional<std::string> panic_message_;
    bool show_completed_reported_ = false;
    std::unordered_map<cue::CueId, ExternalSendResult> external_send_results_;

    // Flow control and its recursion guards.
    std::optional<std::pair<cue::CueId, cue::FlowControl>> pending_flow_action_;
    std::optional<std::pair<cue::CueId, std::uint64_t>> current_jump_target_;
    std::vector<cue::CueId> jump_chain_;
    std::uint8_t continue_chain_depth_ = 0;
    std::uint8_t jump_chain_depth_ = 0;
    std::uint8_t call_nesting_depth_ = 0;
    std::uint8_t trigger_depth_ = 0;

    // Timeline markers fired per run of their cue.
    std::unordered_map<cue::CueId, std::set<std::string>> fired_markers_;
    std::unordered_map<cue::CueId, std::uint64_t> marker_positions_;
};

template <class Release>
std::vector<PendingMediaTimerGate> Playback::take_media_gates_if(Release&& release) {
    std::vector<PendingMediaTimerGate> taken;
    for (std::size_t i = media_timer_gates_.size(); i-- > 0;) {
        if (!release(std::as_const(media_timer_gates_[i]))) continue;
        taken.push_back(std::move(media_timer_gates_[i]));
        media_timer_gates_.erase(media_timer_gates_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return taken;
}

}  // namespace tiberlin::core
