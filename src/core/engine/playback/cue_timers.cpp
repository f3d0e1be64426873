/*
 * Keeps the timers in a hash map keyed by cue id and answers questions about them: one cue's
 * phase, whether some timer matches, and how soon the next one runs out. The phase queries for one
 * cue go through find, where a null result counts as no. The deadline query walks the whole map
 * and passes each timed phase through ms_left_of.
 */
#include "core/engine/playback/cue_timers.hpp"

#include <algorithm>

#include "util/saturating_time.hpp"

namespace tiberlin::core {

std::uint64_t ms_left_of(std::uint64_t limit, std::uint64_t elapsed) {
    // Both values are unsigned, so the comparison keeps an overrun from wrapping to a huge wait:
    // limit 500 and elapsed 700 leave 0, returned as 1.
    const std::uint64_t remaining = limit > elapsed ? limit - elapsed : 0;
    return remaining <= 1 ? 1 : remaining;
}

CueTimer* CueTimers::find(const cue::CueId& cue_id) {
    auto it = timers_.find(cue_id);
    return it == timers_.end() ? nullptr : &it->second;
}

const CueTimer* CueTimers::find(const cue::CueId& cue_id) const {
    auto it = timers_.find(cue_id);
    return it == timers_.end() ? nullptr : &it->second;
}

bool CueTimers::active_or_paused(const cue::CueId& cue_id) const {
    const CueTimer* timer = find(cue_id);
    // The prefix is needed: unqualified, the name would find this member function, which takes a
    // cue id, not a phase.
    return timer && core::active_or_paused(timer->phase);
}

bool CueTimers::in_phase(const cue::CueId& cue_id, CuePhase phase) const {
    const CueTimer* timer = find(cue_id);
    return timer && timer->phase == phase;
}

CueTimer& CueTimers::start_run(const cue::CueId& cue_id, CueTimer timer) {
    return timers_.insert_or_assign(cue_id, std::move(timer)).first->second;
}

bool CueTimers::any_active_or_paused() const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [](const auto& entry) { return core::active_or_paused(entry.second.phase); });
}

bool CueTimers::any_in_phase(CuePhase phase) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [phase](const auto& entry) { return entry.second.phase == phase; });
}

std::vector<cue::CueId> CueTimers::ids() const {
    std::vector<cue::CueId> all;
    all.reserve(timers_.size());
    for (const auto& [id, timer] : timers_) all.push_back(id);
    return all;
}

std::uint64_t CueTimers::next_deadline_ms(util::MonoTime now, std::uint64_t cap) const {
    // With a cap of 50, a running timer 980 ms into 1000 gives 20; with no timed phase the cap
    // comes back unchanged.
    std::uint64_t result = cap;
    for (const auto& [id, timer] : timers_) {
        std::uint64_t limit = 0;
        std::uint64_t elapsed = 0;
        switch (timer.phase) {
            case CuePhase::pre_waiting:
            case CuePhase::running:
            case CuePhase::post_waiting: {
                limit = timer.current_phase_length_ms();
                // The deadline counts from now even for a timer that holds a pause instant.
                elapsed = ms_in_phase(timer, now);
                break;
            }
            case CuePhase::fading_out:
                if (!timer.fade_started_at || !timer.fade_ms) continue;
                limit = *timer.fade_ms;
                elapsed = util::ms_between(*timer.fade_started_at, now);
                break;
            // Leaves this timer out. Reaching the min below with limit and elapsed both 0 would
            // report a deadline of 1 ms.
            default:
                continue;
        }
        result = std::min(result, ms_left_of(limit, elapsed));
    }
    return result;
}

}  // namespace tiberlin::core
