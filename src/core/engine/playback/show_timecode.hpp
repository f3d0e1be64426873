#pragma once
// The show's timecode: the clock (counting on its own, or holding the
// position chased from an external source), the runtime policy, the LTC
// input, and the timecode triggers that fire cues: their switch, the cues
// whose trigger fired, and the baseline, the effective frame up to which
// triggers have been looked at.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/engine/playback/timecode_trigger_index.hpp"
#include "cue/id.hpp"
#include "timecode/internal_timecode_clock.hpp"
#include "timecode/ltc_input/manager.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_runtime_policy.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"

namespace tiberlin::cue {
class CueList;
}

namespace tiberlin::timecode {
struct TimecodeConfig;
}

namespace tiberlin::core {

struct PlaybackTestView;

// Whether timecode in `mode` comes from an outside source (LTC or MTC).
inline bool is_external_mode(timecode::TimecodeMode mode) {
    return mode == timecode::TimecodeMode::external_ltc || mode == timecode::TimecodeMode::external_mtc;
}

class ShowTimecode {
public:
    // ---- The clock ----------------------------------------------------------

    const timecode::InternalTimecodeClock& clock() const { return clock_; }
    // A stopped clock at the default settings, counting from `now`.
    void begin_at(util::MonoTime now) { clock_ = timecode::InternalTimecodeClock::stopped_at(now); }
    void tick(util::MonoTime now) { clock_.tick(now); }
    bool running() const { return clock_.state == timecode::TimecodeClockState::running; }
    // Whether the clock holds an external source's position (modes LTC and MTC).
    bool follows_external() const;

    // The transport. Start, stop and reset empty the fired set and forget
    // the baseline; pause and resume keep both.
    // Running from the start frame.
    void start(util::MonoTime now);
    // Stopped at the start frame.
    void stop(util::MonoTime now);
    // A running clock pauses where it is; any other stays as it is.
    void pause(util::MonoTime now);
    // A paused clock runs on; the time paused does not count.
    void resume(util::MonoTime now);
    // At the start frame; a running clock stops, a paused one stays paused.
    void reset(util::MonoTime now);
    // At `frame`, counting on from there when running or paused. Nothing
    // between the old and the new position fires.
    void seek(std::uint64_t frame, util::MonoTime now);

    // An external source's frame: running and locked at `frame`. Refused in
    // modes disabled and internal and for another rate.
    Result<void> chase_external(std::uint64_t frame, timecode::TimecodeRate rate) {
        return clock_.chase_external(frame, rate);
    }
    // An externally driven clock pauses with its lock lost; a clock of its
    // own is left as it is.
    void lose_lock();
    // External timecode handed back to its source: the triggers switched
    // off and the lock lost.
    void release_external();

    // ---- Settings -----------------------------------------------------------

    const timecode::TimecodeRuntimePolicy& runtime_policy() const { return runtime_policy_; }
    void use_runtime_policy(const timecode::TimecodeRuntimePolicy& policy) { runtime_policy_ = policy; }
    // The operator's new settings: the clock takes them at `start_frame`
    // whatever its transport state, and triggers that the new policy does not
    // allow in the new mode are switched off, nothing behind here to fire.
    void configure(const timecode::TimecodeConfig& config, std::uint64_t start_frame, util::MonoTime now);
    // A replaced show's settings: the trigger switch follows the mode and the
    // runtime policy, a clock that is not running takes the settings at
    // `start_frame` (a running clock keeps its own), and the fired set and
    // the baseline are forgotten.
    void take_settings(const timecode::TimecodeConfig& config, std::uint64_t start_frame, util::MonoTime now);

    // ---- The LTC input, made with the engine --------------------------------

    void attach_ltc_input(std::unique_ptr<timecode::LtcInput> input) { ltc_input_ = std::move(input); }
    timecode::LtcInput& ltc_input() { return *ltc_input_; }
    const timecode::LtcInput& ltc_input() const { return *ltc_input_; }

    // ---- The timecode triggers ----------------------------------------------

    bool triggers_enabled() const { return triggers_enabled_; }
    // The operator's switch; the baseline starts here, so nothing behind fires.
    void switch_triggers(bool enabled);
    // Off, and the baseline forgotten: the next pass takes the position then.
    void switch_triggers_off();
    // The same when the show's timecode (`show_mode`) comes from outside: a
    // STOP, a PANIC or a cleared arming hands it back to the source.
    void switch_external_triggers_off(timecode::TimecodeMode show_mode);
    // None until the next pass takes the current position.
    const std::optional<std::uint64_t>& trigger_baseline() const { return trigger_baseline_; }
    // The baseline here: a fresh lock or a jump fires none of the triggers
    // it skipped over.
    void reseed_trigger_baseline() { trigger_baseline_ = clock_.effective_current_frame(); }
    void forget_trigger_baseline() { trigger_baseline_.reset(); }
    // The triggers of `list` crossed between the baseline and here, in
    // cue-list order, and the baseline moved here. None when the baseline
    // is missing or the clock has not moved forward past it.
    std::vector<TimecodeTriggerHit> take_crossed_triggers(const cue::CueList& list);
    // The first `limit` triggers of `list` a pass could fire next, nearest
    // first: past the baseline (past here without one) and at most
    // `ahead_ms` beyond here. Nothing moves.
    std::vector<TimecodeTriggerHit> upcoming_triggers(const cue::CueList& list, std::uint64_t ahead_ms,
                                                      std::size_t limit);

    // The cues whose trigger fired; each fires at most once until forgotten.
    const std::unordered_set<cue::CueId>& fired_triggers() const { return fired_triggers_; }
    bool trigger_fired(const cue::CueId& cue_id) const { return fired_triggers_.contains(cue_id); }
    void mark_trigger_fired(const cue::CueId& cue_id) { fired_triggers_.insert(cue_id); }
    // The cue's trigger may fire again (the cue restarted).
    void rearm_trigger(const cue::CueId& cue_id) { fired_triggers_.erase(cue_id); }
    void forget_fired_triggers() { fired_triggers_.clear(); }

private:
    friend struct PlaybackTestView;

    // Forgets what fired and the baseline: the clock moved to a new run.
    void begin_new_run();

    timecode::InternalTimecodeClock clock_;
    timecode::TimecodeRuntimePolicy runtime_policy_;
    std::unique_ptr<timecode::LtcInput> ltc_input_;
    bool triggers_enabled_ = false;
    std::unordered_set<cue::CueId> fired_triggers_;
    std::optional<std::uint64_t> trigger_baseline_;
    TimecodeTriggerIndex trigger_index_;
};

}  // namespace tiberlin::core
