// Cue timers: how long the tick may sleep, whether a cue is busy, and the
// phase step that carries a timer from pre-wait through running and
// post-wait (or a fade-out) to completion, with the sound and the events of
// each change. Callers decide that a phase has run out; this file only
// moves the timer on.

#include <algorithm>

#include "audio/backend.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/ltc_output/prepared_cue_ltc.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/cue_timers.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/visual_transition.hpp"
#include "ipc/types/event.hpp"
#include "util/mono_time.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

constexpr std::uint64_t kMaxSleepMs = 100;

// Holds the backend's voice starts while it lives (when asked to and there
// is a backend), releasing them on whatever backend is there by then.
class HeldCueVoiceStarts {
public:
    HeldCueVoiceStarts(Engine& engine, bool hold) {
        audio::AudioBackend* backend = engine.outputs().audio().backend();
        if (!hold || !backend) return;
        backend->hold_voice_starts();
        engine_ = &engine;
    }
    ~HeldCueVoiceStarts() {
        if (!engine_) return;
        if (audio::AudioBackend* backend = engine_->outputs().audio().backend()) backend->release_voice_starts();
    }
    HeldCueVoiceStarts(const HeldCueVoiceStarts&) = delete;
    HeldCueVoiceStarts& operator=(const HeldCueVoiceStarts&) = delete;

private:
    Engine* engine_ = nullptr;
};

}  // namespace

const CueTimer* Engine::cue_timer(const cue::CueId& cue_id) const { return playback().timers().find(cue_id); }

std::uint64_t Engine::next_timer_deadline_ms() const {
    const util::MonoTime now = environment().clock->now_mono();
    std::uint64_t result = playback().timers().next_deadline_ms(now, kMaxSleepMs);
    // The preview's stop fade ends in the tick.
    if (const auto fade = outputs().audio().preview().fade())
        result = std::min(result, ms_left_of(fade->fade_ms, util::ms_between(fade->started_at, now)));
    return result;
}

bool Engine::is_cue_active(const cue::CueId& cue_id) const {
    const GoQueue& queue = playback().go_queue();
    return playback().timers().active_or_paused(cue_id) || playback().condition_waits().contains(cue_id) ||
           playback().waiting_calls().contains(cue_id) || playback().memo_acknowledgements().contains(cue_id) ||
           std::ranges::find(queue, cue_id, &GoQueueEntry::cue_id) != queue.end();
}

void Engine::advance_timer_phase(const cue::CueId& cue_id) {
    // Playing never changes the list (only edits, undo and loads do), so
    // the record stays where it is while the phase moves on.
    const cue::Cue* cue = get_cue(cue_id);
    const util::MonoTime now = environment().clock->now_mono();

    const CueTimer* ending = playback().timers().find(cue_id);
    if (!ending) return;

    const bool body_ends =
        ending->phase == CuePhase::post_waiting || (ending->phase == CuePhase::running && ending->post_wait_ms == 0);
    if (body_ends && should_defer_visual_completion(cue_id)) {
        // The picture fades out first; a later call completes the cue.
        stop_audio_playback(cue_id);
        initiate_visual_exit(cue_id, cue::VisualTransitionExitReason::natural_completion);
        return;
    }
    // The visual steps above may have ended the run.
    CueTimer* found = playback().timers().find(cue_id);
    if (!found) return;
    CueTimer& timer = *found;

    switch (timer.phase) {
        case CuePhase::pre_waiting: {
            timer.start_running(now);
            playback().forget_stopped();
            // The cue's LTC is made ready first, so that only its hand-over
            // follows the sound; where the backend can, both reach the
            // device together.
            PreparedCueLtc ltc = cue ? prepare_cue_ltc_output(*cue) : PreparedCueLtc{};
            {
                const HeldCueVoiceStarts held(*this, ltc.ready());
                // The sound start may fail and take the timer with it:
                // nothing below holds on to the timer, and the LTC is dropped.
                if (cue) start_cue_sound(*cue, effective_volume(*cue), cue->fade_in_ms == 0);
                emit_event(ipc::events::CueStarted{cue_id});
                if (cue && playback().timers().has(cue_id)) start_cue_ltc_output(*cue, ltc);
            }
            // An LTC made ready but not started: its reader goes, so its
            // feeder ends, and the feeder is joined once the lock is let go.
            ltc.reader.reset();
            if (ltc.stream) outputs().audio().release_later(std::move(ltc.stream));
            emit_runtime_event(cue_event(RuntimeEventType::cue_started, RuntimeEventSource::cue, cue_id));
            playback().record_started(cue_id);
            return;
        }
        case CuePhase::running: {
            timer.end_body(now);
            const bool post_wait = timer.phase == CuePhase::post_waiting;
            stop_audio_playback(cue_id);
            if (post_wait) {
                emit_event(ipc::events::CuePostWaitStarted{cue_id});
            } else {
                emit_event(ipc::events::CueCompleted{cue_id});
                emit_runtime_event(cue_event(RuntimeEventType::cue_completed, RuntimeEventSource::cue, cue_id));
            }
            return;
        }
        case CuePhase::post_waiting:
            timer.complete(now);
            emit_event(ipc::events::CueCompleted{cue_id});
            emit_runtime_event(cue_event(RuntimeEventType::cue_completed, RuntimeEventSource::cue, cue_id));
            return;
        case CuePhase::fading_out: {
            // A fade-out always ends completed; a STOP's fade reports a stop.
            timer.complete(now);
            const bool stopped = timer.stop_after_fade;
            stop_audio_playback(cue_id);
            if (stopped) {
                emit_event(ipc::events::CueStopped{cue_id});
            } else {
                emit_event(ipc::events::CueCompleted{cue_id});
                emit_runtime_event(cue_event(RuntimeEventType::cue_completed, RuntimeEventSource::cue, cue_id));
            }
            return;
        }
        default:
            return;
    }
}

void Engine::start_cue_sound(const cue::Cue& cue, float volume, bool no_fade_in) {
    if (cue.cue_type == cue::CueType::audio) {
        start_audio_playback(cue.id);
        // What its pre-wait claimed and the start did not take goes.
        outputs().audio().armed_stream().drop_claim(cue.id);
    } else if (cue.cue_type == cue::CueType::video) {
        if (cue.video_muted || !cue.video_path) {
            start_audio_playback(cue.id);
        } else {
            // The sound starts when the front end has the picture loaded;
            // one made ahead for this armed cue waits for it with the cue.
            outputs().audio().armed_stream().claim_video_sound(cue.id);
            media().visual_loads().await(cue.id);
        }
    } else {
        return;
    }
    if (no_fade_in) {
        if (audio::AudioBackend* backend = outputs().audio().backend()) backend->set_volume(cue.id.text, volume);
    }
}

}  // namespace tiberlin::core
