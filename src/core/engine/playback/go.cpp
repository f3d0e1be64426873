// GO: the armed cue (or the first visible row) goes into the GO work queue,
// and every entry is taken from the front and processed until the queue is
// empty. Everything a started cue sets off (scene children, continues,
// jumps, Call targets, released waits) queues further entries instead of
// starting cues itself, so one GO works off the whole chain.

#include <fmt/format.h>

#include <algorithm>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/cue_start.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/tree_rows.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/flow_control.hpp"
#include "cue/types/tree_entry.hpp"
#include "ipc/types/event.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

// Marks a cue as starting for as long as GO works on it.
class StartUnderway {
public:
    StartUnderway(Playback& playback, const cue::CueId& cue_id) : playback_(playback), cue_id_(cue_id) {
        playback_.begin_start(cue_id_);
    }
    ~StartUnderway() { playback_.end_start(cue_id_); }
    StartUnderway(const StartUnderway&) = delete;
    StartUnderway& operator=(const StartUnderway&) = delete;

private:
    Playback& playback_;
    cue::CueId cue_id_;
};

}  // namespace

Result<void> Engine::go() {
    if (playback().panic_message()) return fail("Cannot GO while PANIC is active");
    const util::MonoTime go_started = environment().clock->now_mono();
    engine_log()->info("GO start");

    // Restored on every way out, the early refusal included, so a failed
    // GO never leaves a chain depth behind for the next one.
    const std::uint8_t resting_depth = playback().continue_chain_depth();

    if (playback().go_queue().empty()) {
        std::optional<cue::CueId> first = playback().armed_cue_id();
        // Refused before anything moves: no jump chain forgotten, no show
        // reported started.
        if (first && !get_cue(*first)) return fail("Armed cue not found in cue list");
        std::optional<cue::CueId> top;
        if (!first) {
            const cue::CueTreeRows& rows = show().rows();
            const auto row = std::ranges::find_if(rows, &cue::CueTreeEntry::visible);
            if (row == rows.end()) return fail("No cues in show");
            top = row->cue_id;
        }
        playback().restart_jump_chain();

        if (!first) {
            const bool something_plays = playback().timers().any_active_or_paused();
            playback().arm(*top);
            emit_event(ipc::events::CueArmed{*top});
            if (playback().last_completed_cue_id() && !something_plays) {
                // The show ran out: only re-arm the top; the next GO starts it.
                playback().rearm_show_completed();
                sync_state();
                return {};
            }
            first = std::move(top);
        }

        playback().rearm_show_completed();
        if (!playback().timers().any_active_or_paused()) {
            emit_runtime_event(RuntimeEventBuilder(RuntimeEventType::show_started, RuntimeEventSource::operator_,
                                                   RuntimeEventResult::success));
        }
        playback().queue_go(*first, playback().continue_chain_depth());
    }

    bool first_entry = true;
    while (std::optional<GoQueueEntry> next = playback().take_go_entry()) {
        const GoQueueEntry entry = std::move(*next);
        const bool is_first = std::exchange(first_entry, false);
        playback().continue_at_depth(entry.depth);

        // The previewed cue is about to start for real: its audition ends first.
        if (outputs().audio().preview().previews(entry.cue_id)) preview_stop_internal(true);

        if (playback().timers().has(entry.cue_id)) {
            engine_log()->info("GO iteration (duplicate ignored) depth={} cue_id={}", entry.depth, entry.cue_id.text);
            continue;
        }

        const cue::Cue* found = get_cue(entry.cue_id);
        if (!found) {
            if (is_first) {
                playback().continue_at_depth(resting_depth);
                return fail("Armed cue not found in cue list");
            }
            continue;
        }
        // Playing never changes the list (only edits, undo and loads do), so
        // the record stays where it is while the cue starts.
        const cue::Cue& cue = *found;
        // Until its start leaves a trace, the cue still counts for its scene:
        // a Call's target or a released wait may run a timer pass meanwhile.
        const StartUnderway underway(playback(), cue.id);

        const auto enters_wait = [&](ConditionWaitKind kind) {
            if (evaluate_cue_condition(cue, kind) || playback().condition_waits().contains(cue.id)) return false;
            enter_condition_wait(cue.id, kind);
            return true;
        };
        if (enters_wait(ConditionWaitKind::wait_until) || enters_wait(ConditionWaitKind::start)) {
            sync_state();
            continue;
        }
        // The cue goes on, however it was started: a wait it was in is over,
        // or its condition coming true later would start it once more.
        playback().end_condition_wait(cue.id);

        if (auto applied = apply_runtime_actions(cue); !applied) {
            playback().record_error(cue.id, applied.error());
            emit_event(ipc::events::CuePlaybackError{cue.id, applied.error()});
            emit_runtime_event(cue_event(RuntimeEventType::error, RuntimeEventSource::engine, cue.id, applied.error(),
                                         RuntimeEventResult::failed));
            sync_state();
            continue;
        }

        if (cue.flow_control) {
            const cue::FlowControlKind kind = cue.flow_control->kind();
            handle_flow_control(cue.id, *cue.flow_control);
            if (kind != cue::FlowControlKind::continue_normally && kind != cue::FlowControlKind::skip_next) {
                // The action is the cue's whole effect: the cue does not start.
                sync_state();
                continue;
            }
        }

        if (cue.cue_type == cue::CueType::audio && cue.file_path && !cue.file_path->empty()) {
            // Diagnostic only: whether the sound was prepared ahead.
            if (outputs().audio().armed_stream().held_for(cue.id)) {
                engine_log()->info("GO prepared stream path={}", *cue.file_path);
            } else if (has_audio_preload(*cue.file_path)) {
                engine_log()->info("GO preload hit path={}", *cue.file_path);
            } else {
                engine_log()->warn("GO preload miss path={}", *cue.file_path);
            }
        }

        // A scene's children start where the scene left the arming; a jump's
        // target moves it on as if the operator had armed the target.
        const bool outer_hold = playback().hold_arming(entry.source == GoSource::scene);
        const bool jumped = entry.source == GoSource::jump && playback().armed_cue_id() != cue.id;
        if (jumped) playback().arm(cue.id);
        start_cue(*this, cue, go_started);
        if (jumped && playback().armed_cue_id() == cue.id) emit_event(ipc::events::CueArmed{cue.id});
        playback().hold_arming(outer_hold);
    }

    if (auto jump = playback().take_jump_target()) {
        // A jump to a marker plays the target from the marker; a seek it
        // refuses leaves the cue where it starts.
        if (playback().timers().has(jump->first)) (void)seek_cue(jump->first, jump->second);
    }
    playback().continue_at_depth(resting_depth);
    check_waiting_calls();
    engine_log()->info("GO complete total={}us", micros_since(go_started));
    return {};
}

Result<void> Engine::go_cue_id(const cue::CueId& cue_id) {
    if (playback().timers().has(cue_id) || playback().waiting_calls().contains(cue_id) ||
        playback().memo_acknowledgements().contains(cue_id))
        return {};

    const std::optional<cue::CueId> remembered = playback().armed_cue_id();
    playback().arm(cue_id);
    // Inside a running GO the queue may hold entries already (a scene
    // group's later children behind a Call cue): the given cue goes in
    // front of them, or the inner GO would work off the queue and never
    // start it.
    if (!playback().go_queue().empty()) playback().queue_go_first(cue_id, playback().continue_chain_depth());
    Result<void> result = go();

    const cue::Cue* cue = get_cue(cue_id);
    const bool group_moved_arming =
        cue && cue->cue_type == cue::CueType::group && playback().armed_cue_id() != std::optional<cue::CueId>(cue_id);
    if (!group_moved_arming && playback().armed_cue_id() != remembered) {
        // The front end knows the arming only from cue_armed: the GO may have
        // announced another cue meanwhile. Left on the given cue, where it was
        // put unannounced (the cue waits, or failed), it never moved for the
        // front end, and goes back as silently.
        const bool announced = playback().armed_cue_id() != std::optional<cue::CueId>(cue_id);
        playback().arm(remembered);
        if (remembered && announced) emit_event(ipc::events::CueArmed{*remembered});
    }
    return result;
}

std::int64_t Engine::micros_since(util::MonoTime since) const {
    const util::MonoTime now = environment().clock->now_mono();
    return std::chrono::duration_cast<std::chrono::microseconds>(util::duration_between(since, now)).count();
}

}  // namespace tiberlin::core
