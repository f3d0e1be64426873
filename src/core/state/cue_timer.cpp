#include "core/state/cue_timer.hpp"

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
            return 0;
    }
}

}  // namespace

std::uint64_t CueTimer::current_phase_length_ms() const {
    if (phase == CuePhase::paused) return previous_phase ? length_of(*previous_phase, *this) : 0;
    return length_of(phase, *this);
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
