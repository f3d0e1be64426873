#pragma once
// One run of a started cue: its phase, the instants that measure it and the
// lengths of its phases. Elapsed time leaves pauses out.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cue/types/enums.hpp"
#include "json/describe.hpp"
#include "util/saturating_time.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {

// Active phases: pre_waiting, running, post_waiting and fading_out. Log lines
// show a phase by its debug name ("PreWaiting"), the snapshot by its JSON
// text ("pre_waiting").
enum class CuePhase : std::uint8_t {
    idle,
    pre_waiting,
    running,
    paused,
    post_waiting,
    completed,
    stopped,
    fading_out,
    error
};

bool is_active_phase(CuePhase phase);
// Active, or paused in an active phase: what STOP and PANIC reach.
inline bool active_or_paused(CuePhase phase) { return is_active_phase(phase) || phase == CuePhase::paused; }
// The cue status shown for a timer in this phase (the one of the same name).
cue::CueStatus status_of_phase(CuePhase phase);

struct CueTimer {
    std::string instance_id;  // a new UUID for every start
    util::MonoTime scheduled_start{};
    util::MonoTime phase_started_at{};
    std::chrono::nanoseconds total_paused{0};  // within the current phase
    std::optional<util::MonoTime> actual_start;
    std::optional<util::MonoTime> completed_at;
    std::optional<util::MonoTime> paused_at;  // only while paused
    std::optional<util::MonoTime> fade_started_at;
    std::optional<std::uint64_t> fade_ms;
    std::uint64_t pre_wait_ms = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t post_wait_ms = 0;
    float current_gain = 1.0f;
    bool stop_after_fade = false;
    bool holds_until_stopped = false;  // no end of its own
    CuePhase phase = CuePhase::pre_waiting;
    std::optional<CuePhase> previous_phase;  // what a pause interrupted

    // The length of the current phase: the pre-wait, duration or post-wait
    // of the phase (for paused: of the phase the pause interrupted); 0 for
    // any other phase.
    std::uint64_t current_phase_length_ms() const;

    // ---- Phase changes ------------------------------------------------------

    // The pre-wait ran out: running from `now`, the cue's actual start.
    void start_running(util::MonoTime now);
    // The body ran out at `now`: silent, and into the post-wait, or
    // completed when there is none.
    void end_body(util::MonoTime now);
    // Completed at `now`: a post-wait or a fade-out ran out.
    void complete(util::MonoTime now);
    // A fade-out of `length_ms` from `now`. A STOP's fade (`ends_as_stop`)
    // reports a stop when it ends; any other fade ends as a completion.
    void begin_fade_out(util::MonoTime now, std::uint64_t length_ms, bool ends_as_stop);
    // Paused at `now`, keeping the phase the pause interrupted.
    void pause(util::MonoTime now);
    // Back in the interrupted phase; the time paused does not count, and a
    // fade picks up at the level it was paused at. False when not paused.
    bool resume(util::MonoTime now);
    // The current phase counted as if `elapsed` had passed in it by `now`,
    // pauses left out; a paused timer stays paused and goes on from there.
    void seek_to(std::chrono::nanoseconds elapsed, util::MonoTime now);
};

// Milliseconds spent in the timer's current phase up to `until`, pauses left
// out, never below 0.
std::uint64_t ms_in_phase(const CueTimer& timer, util::MonoTime until);
// ms_in_phase up to `now`, or to the pause of a paused timer.
std::uint64_t timer_elapsed_ms(const CueTimer& timer, util::MonoTime now);

// Whole milliseconds of a duration, 0 when it is negative.
using util::whole_ms;

}  // namespace tiberlin::core

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(core::CuePhase, "CuePhaseRuntime", "idle", "pre_waiting", "running", "paused",
                            "post_waiting", "completed", "stopped", "fading_out", "error");

}  // namespace tiberlin::json
