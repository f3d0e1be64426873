/*
 * Clears playback's runtime state in separate groups: what is running, the queued transport, HTTP
 * requests, outcomes, flow, and what belongs to one show. The group resets do not call one
 * another, so a full reset takes several calls. The other methods look up the same members or take
 * finished work out of them, removing each entry they hand over.
 */
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/engine/playback/playback.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

void Playback::stop_cues() {
    armed_cue_id_.reset();
    timers_.end_all_runs();
    // A gate holds timers of the old show; with the timers gone it would
    // only hold back a later start of the same cue.
    media_timer_gates_.clear();
    playback_active_ = false;
}

// The depth counters go to zero together with the queue and the waiting calls, so a later start
// does not inherit nesting from dropped ones. Of the timecode only the fired set is emptied; its
// baseline stays.
void Playback::clear_transport() {
    go_queue_.clear();
    waiting_calls_.clear();
    pending_take_next_.reset();
    continue_chain_depth_ = 0;
    jump_chain_depth_ = 0;
    call_nesting_depth_ = 0;
    trigger_depth_ = 0;
    fired_markers_.clear();
    marker_positions_.clear();
    timecode_.forget_fired_triggers();
}

void Playback::drop_http_requests() { pending_http_requests_.clear(); }

std::vector<std::pair<cue::CueId, outputs::http::HttpRequestResult>> Playback::take_answered_http_requests() {
    std::vector<std::pair<cue::CueId, outputs::http::HttpRequestResult>> arrived;
    // A loop of its own: each request's channel is read as it goes, work a
    // filter's predicate should not hide.
    for (auto it = pending_http_requests_.begin(); it != pending_http_requests_.end();) {
        auto received = it->result.try_recv();
        // A disconnected channel counts as answered, with an error: no result can come any more,
        // and the request would otherwise wait forever. A request with neither stays for a later
        // call.
        if (received.has_value() || received.is_disconnected()) {
            outputs::http::HttpRequestResult result =
                received.has_value() ? std::move(*received) : fail("HTTP worker disconnected");
            arrived.emplace_back(std::move(it->cue_id), std::move(result));
            // erase() returns the element after the removed one, so this branch must not step the
            // iterator again.
            it = pending_http_requests_.erase(it);
        } else {
            ++it;
        }
    }
    return arrived;
}

void Playback::clear_outcomes() {
    last_started_cue_id_.reset();
    last_completed_cue_id_.reset();
    last_stopped_cue_id_.reset();
    last_error_cue_id_.reset();
    last_error_message_.reset();
}

void Playback::clear_flow() {
    condition_waits_.clear();
    pending_flow_action_.reset();
    current_jump_target_.reset();
    jump_chain_.clear();
}

void Playback::reset_for_new_show() {
    panic_message_.reset();
    memo_acknowledgements_.clear();
    external_send_results_.clear();
    show_completed_reported_ = false;
}

std::optional<GoQueueEntry> Playback::take_go_entry() {
    if (go_queue_.empty()) return std::nullopt;
    GoQueueEntry entry = std::move(go_queue_.front());
    go_queue_.pop_front();
    return entry;
}

void Playback::forget_outcomes_of(const std::unordered_set<cue::CueId>& cues) {
    const auto forget = [&](std::optional<cue::CueId>& id) {
        if (id && cues.contains(*id)) id.reset();
    };
    forget(last_started_cue_id_);
    forget(last_completed_cue_id_);
    forget(last_stopped_cue_id_);
    // An error has a message beside its cue id, so it goes through clear_error() and not the
    // lambda, which resets an id alone.
    if (last_error_cue_id_ && cues.contains(*last_error_cue_id_)) clear_error();
}

// The pointer leads into external_send_results_, so it must not be kept across
// reset_for_new_show(), which empties that container.
const ExternalSendResult* Playback::send_result(const cue::CueId& cue_id) const {
    auto found = external_send_results_.find(cue_id);
    return found == external_send_results_.end() ? nullptr : &found->second;
}

bool Playback::jump_chain_holds(const cue::CueId& cue_id) const {
    return std::find(jump_chain_.begin(), jump_chain_.end(), cue_id) != jump_chain_.end();
}

const std::set<std::string>* Playback::fired_markers(const cue::CueId& cue_id) const {
    auto found = fired_markers_.find(cue_id);
    return found == fired_markers_.end() ? nullptr : &found->second;
}

bool Playback::marker_fired(const cue::CueId& cue_id, const std::string& marker_id) const {
    const std::set<std::string>* fired = fired_markers(cue_id);
    return fired && fired->contains(marker_id);
}

std::optional<std::uint64_t> Playback::marker_position(const cue::CueId& cue_id) const {
    auto found = marker_positions_.find(cue_id);
    if (found == marker_positions_.end()) return std::nullopt;
    return found->second;
}

}  // namespace tiberlin::core
