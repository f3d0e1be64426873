/*
 * Moves a cue timer from phase to phase and measures the time spent in the current one. No clock
 * is read here: callers pass `now`, and it is up to them to decide when a phase has run its length
 * and to call the next change. Elapsed time is `until` minus total_paused minus phase_started_at.
 * The start of the body and its end therefore set both fields afresh, while a resume adds to
 * total_paused and a seek rewrites phase_started_at.
 */
#include "core/state/cue_timer.hpp"

#include <algorithm>
#include <utility>

namespace tiberlin::core {

bool is_active_phase(CuePhase phase) {
    return phase == CuePhase::pre_waiting || phase == CuePhase::running || phase == CuePhase::post_waiting ||
           phase == CuePhase::fading_out;
}

cue::CueStatus status_of_phase(CuePhase phase) {
    switch (phase) {
        case CuePhase::idle:
            return cue::CueStatus::idle;
        case CuePhase::pre_waiting:
            return cue::CueStatus::pre_waiting;
        case CuePhase::running:
            return cue::CueStatus::running;
        case CuePhase::paused:
            return cue::CueStatus::paused;
        case CuePhase::post_waiting:
            return cue::CueStatus::post_waiting;
        case CuePhase::completed:
            return cue::CueStatus::completed;
        case CuePhase::stopped:
            return cue::CueStatus::stopped;
        case CuePhase::fading_out:
            return cue::CueStatus::fading_out;
        case CuePhase::error:
            return cue::CueStatus::error;
    }
    return cue::CueStatus::idle;
}

namespace {

std::uint64_t length_of(CuePhase phase, const CueTimer& timer) {
    switch (phase) {
        case CuePhase::pre_waiting:
            return timer.pre_wait_ms;
        case CuePhase::running:
            return timer.duration_ms;
        case CuePhase::post_waiting:
            return timer.post_wait_ms;
        default:
            // A fade keeps its own length in fade_ms, so fading_out gives 0 here, as do the phases
            // that have no length.
            return 0;
    }
}

}  // namespace

std::uint64_t CueTimer::current_phase_length_ms() const {
    if (phase == CuePhase::paused) return previous_phase ? length_of(*previous_phase, *this) : 0;
    return length_of(phase, *this);
}

void CueTimer::start_running(util::MonoTime now) {
    phase = CuePhase::running;
    phase_started_at = now;
    actual_start = now;
    total_paused = std::chrono::nanoseconds{0};
}

void CueTimer::end_body(util::MonoTime now) {
    phase_started_at = now;
    total_paused = std::chrono::nanoseconds{0};
    current_gain = 0.0f;
    if (post_wait_ms > 0) {
        phase = CuePhase::post_waiting;
    } else {
        complete(now);
    }
}

void CueTimer::complete(util::MonoTime now) {
    phase = CuePhase::completed;
    completed_at = now;
}

// phase_started_at and total_paused stay as they are, so ms_in_phase goes on counting from the
// start of the phase the fade interrupted; the fade itself is measured from fade_started_at.
void CueTimer::begin_fade_out(util::MonoTime now, std::uint64_t length_ms, bool ends_as_stop) {
    phase = CuePhase::fading_out;
    fade_started_at = now;
    fade_ms = length_ms;
    stop_after_fade = ends_as_stop;
}

void CueTimer::pause(util::MonoTime now) {
    // Saved before phase is overwritten. The timer must not be paused already, or previous_phase
    // would itself become paused and resume would have no phase to return to.
    previous_phase = phase;
    phase = CuePhase::paused;
    paused_at = now;
}

bool CueTimer::resume(util::MonoTime now) {
    if (!paused_at) return false;
    // Held at 0 or more, so a `now` earlier than paused_at cannot shrink total_paused.
    const std::chrono::nanoseconds paused_for =
        std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds{0}, util::duration_between(*paused_at, now));
    total_paused = util::saturating_add(total_paused, paused_for);
    paused_at.reset();
    if (previous_phase) phase = *std::exchange(previous_phase, std::nullopt);
    // total_paused does not enter the fade's own start, so that start moves instead: a fade begun
    // at 1000 ms, paused at 1400 and resumed at 2000 now starts at 1600, still 400 ms in.
    if (phase == CuePhase::fading_out && fade_started_at) {
        fade_started_at = util::saturating_add(*fade_started_at, paused_for);
    }
    return true;
}

void CueTimer::seek_to(std::chrono::nanoseconds elapsed, util::MonoTime now) {
    // Solves the elapsed formula for the start: with now 10000 ms, total_paused 2000 and elapsed
    // 3000 the start becomes 5000, and ms_in_phase gives 10000 - 2000 - 5000 = 3000.
    if (phase == CuePhase::running) {
        phase_started_at = util::saturating_sub(util::saturating_sub(now, total_paused), elapsed);
    } else if (paused_at) {
        // A paused timer is measured up to paused_at, so the start is worked out from there;
        // resume later adds the whole pause to total_paused.
        phase_started_at = util::saturating_sub(util::saturating_sub(*paused_at, total_paused), elapsed);
    }
}

std::uint64_t ms_in_phase(const CueTimer& timer, util::MonoTime until) {
    // The pauses come off the end rather than the start: a seek far ahead
    // moves the start to the clock's distant past, and it still measures
    // exactly from there.
    return util::ms_between(timer.phase_started_at, util::saturating_sub(until, timer.total_paused));
}

std::uint64_t timer_elapsed_ms(const CueTimer& timer, util::MonoTime now) {
    return ms_in_phase(timer, timer.paused_at.value_or(now));
}

}  // namespace tiberlin::core
