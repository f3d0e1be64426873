/*
 * Copies out of the engine what a show feed snapshot is built from: the time, the armed cue, the
 * lock, the cues, an entry for each timer and the energy readings. A timer's phase is turned into
 * a feed status and the length its remaining time counts down from. One monotonic instant serves
 * all the timers, so their elapsed times agree with each other.
 */
#include "core/engine/publish/show_feed_source.hpp"

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/show/show_document.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

using showfeed::ShowFeedCueStatus;

struct FeedTimerView {
    ShowFeedCueStatus status;
    std::uint64_t reference_ms;  // what remaining_ms counts down from
};

FeedTimerView feed_view_of(const CueTimer& timer) {
    switch (timer.phase) {
        case CuePhase::idle:
            return {ShowFeedCueStatus::idle, 0};
        case CuePhase::pre_waiting:
            return {ShowFeedCueStatus::pre_waiting, timer.pre_wait_ms};
        case CuePhase::running:
            return {ShowFeedCueStatus::running, timer.duration_ms};
        case CuePhase::paused: {
            // A paused timer's phase no longer tells which length applies, so the phase it was
            // paused in decides. Paused in a pre-wait of 2000 ms, the reference is 2000 whatever
            // the cue's duration; any previous phase not named here leaves 0.
            std::uint64_t reference = 0;
            if (timer.previous_phase == CuePhase::pre_waiting) reference = timer.pre_wait_ms;
            if (timer.previous_phase == CuePhase::running) reference = timer.duration_ms;
            if (timer.previous_phase == CuePhase::post_waiting) reference = timer.post_wait_ms;
            return {ShowFeedCueStatus::paused, reference};
        }
        case CuePhase::post_waiting:
            return {ShowFeedCueStatus::post_waiting, timer.post_wait_ms};
        case CuePhase::completed:
            return {ShowFeedCueStatus::completed, timer.duration_ms};
        case CuePhase::stopped:
            return {ShowFeedCueStatus::stopped, 0};
        case CuePhase::fading_out:
            return {ShowFeedCueStatus::fading_out, timer.duration_ms};
        case CuePhase::error:
            return {ShowFeedCueStatus::error, 0};
    }
    return {ShowFeedCueStatus::idle, 0};
}

}  // namespace

showfeed::ShowFeedSource Engine::show_feed_source() const {
    const util::Clock& clock = *environment().clock;
    const util::MonoTime now = clock.now_mono();
    showfeed::ShowFeedSource out;
    // The wall clock only stamps the snapshot. Elapsed times come from the monotonic clock, so
    // setting the system's time does not shift them.
    out.timestamp_ms = util::whole_ms(clock.now_wall().time_since_epoch());
    out.armed_cue_id = playback().armed_cue_id();
    out.show_mode_locked = show().show_locked();
    out.cues = show().cue_list().cues();
    out.timers.reserve(playback().timers().count());
    for (const auto& [id, timer] : playback().timers()) {
        const FeedTimerView view = feed_view_of(timer);
        out.timers.emplace(id, showfeed::ShowFeedSource::Timer{view.status, timer_elapsed_ms(timer, now),
                                                               view.reference_ms});
    }
    // The backend's energy readings as the last state refresh took them.
    out.cue_energy = publication().state().cue_energy;
    return out;
}

}  // namespace tiberlin::core
