#pragma once
// The cue timers: one run per started cue, by the cue. Engine steps look a
// timer up and change it in place (a pause, a fade, a seek); starting and
// ending runs goes through here.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {

// The milliseconds from `elapsed` to `limit`; never 0, so that an expired
// deadline cannot make a sleeper spin.
std::uint64_t ms_left_of(std::uint64_t limit, std::uint64_t elapsed);

class CueTimers {
    using Map = std::unordered_map<cue::CueId, CueTimer>;

public:
    // ---- One cue's run ------------------------------------------------------

    // The cue's timer in whatever phase; null when the cue has none. The
    // pointer lasts until a run starts or ends.
    CueTimer* find(const cue::CueId& cue_id);
    const CueTimer* find(const cue::CueId& cue_id) const;
    bool has(const cue::CueId& cue_id) const { return timers_.contains(cue_id); }
    // The cue's timer is active or paused in an active phase (what STOP and
    // PANIC reach).
    bool active_or_paused(const cue::CueId& cue_id) const;
    bool in_phase(const cue::CueId& cue_id, CuePhase phase) const;

    // Starts the cue's run, replacing a run it had.
    CueTimer& start_run(const cue::CueId& cue_id, CueTimer timer);
    // Ends the cue's run; false when it had none.
    bool end_run(const cue::CueId& cue_id) { return timers_.erase(cue_id) != 0; }
    void end_all_runs() { timers_.clear(); }

    // ---- Every run ----------------------------------------------------------

    bool empty() const { return timers_.empty(); }
    std::size_t count() const { return timers_.size(); }
    bool any_active_or_paused() const;
    bool any_in_phase(CuePhase phase) const;

    // The cues with a timer, in walking order. A copy: the caller may start
    // and end runs while it goes through them.
    std::vector<cue::CueId> ids() const;
    // The cues whose timer `pick` takes, in walking order; a copy as above.
    template <class Pick>
    std::vector<cue::CueId> ids_where(Pick&& pick) const {
        std::vector<cue::CueId> picked;
        for (const auto& [id, timer] : timers_) {
            if (pick(timer)) picked.push_back(id);
        }
        return picked;
    }

    // Read-only walk over (cue, timer). The order is the same for the same
    // history of starts and ends, so every report built from it repeats.
    Map::const_iterator begin() const { return timers_.begin(); }
    Map::const_iterator end() const { return timers_.end(); }
    // Changes timers in place, in walking order: `visit(cue_id, timer)` must
    // not start or end a run.
    template <class Visit>
    void for_each(Visit&& visit) {
        for (auto& [id, timer] : timers_) visit(id, timer);
    }

    // Milliseconds until the first timed phase or fade runs out, at most
    // `cap`; never 0, so an expired deadline cannot make a sleeper spin.
    std::uint64_t next_deadline_ms(util::MonoTime now, std::uint64_t cap) const;

private:
    Map timers_;
};

}  // namespace tiberlin::core
