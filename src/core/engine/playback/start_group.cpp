// Group cues: a sequential group arms its first cue and leaves the stepping
// to the operator; a scene runs until stopped and queues its children for GO
// at once, ahead of what was queued before.

#include "core/engine/environment.hpp"
#include "core/engine/playback/cue_start.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "util/mono_time.hpp"

namespace tiberlin::core {

void start_group_cue(CueStart& start, const cue::Cue& cue) {
    const std::vector<cue::CueId> members = start.group_members_in_flat_order(cue.id);
    // Without children it runs for its own length, like a wait.
    if (members.empty()) return start.start_timed(cue, cue.duration_ms, false);
    start.clear_outcomes();

    if (cue.group_mode == cue::GroupMode::sequential) {
        // The group itself does not start: stepping through it is the operator's.
        start.playback().arm(members.front());
        start.emit_event(ipc::events::CueArmed{members.front()});
        start.sync_and_publish();
        return;
    }

    const util::MonoTime now = start.environment().clock->now_mono();
    CueTimer timer;
    timer.instance_id = start.environment().ids->new_id();
    timer.scheduled_start = now;
    timer.phase_started_at = now;
    timer.actual_start = now;
    timer.holds_until_stopped = true;
    timer.phase = CuePhase::running;
    start.playback().timers().start_run(cue.id, std::move(timer));
    start.mark_started(cue.id);

    std::vector<const cue::Cue*> children;
    for (const auto& id : members) {
        const cue::Cue* child = start.get_cue(id);
        if (child && child->parent_id == cue.id) children.push_back(child);
    }
    PendingMediaTimerGate gate{cue.id, {}, {}};
    for (const cue::Cue* child : children) {
        if (child->cue_type == cue::CueType::video && child->video_path) gate.video_cue_ids.insert(child->id);
        if (child->cue_type == cue::CueType::timer && child->timer_start_mode == cue::TimerStartMode::auto_start)
            gate.timer_cue_ids.push_back(child->id);
    }
    if (!gate.video_cue_ids.empty() && !gate.timer_cue_ids.empty()) start.playback().hold_for_media(std::move(gate));

    // In front of everything queued earlier, in list order, at the group's
    // own depth; grandchildren start with their own groups.
    std::vector<GoQueueEntry> queued;
    for (const cue::Cue* child : children) {
        if (child->cue_type == cue::CueType::group) continue;
        if (child->cue_type == cue::CueType::timer && child->timer_start_mode == cue::TimerStartMode::manual) continue;
        queued.push_back(GoQueueEntry{child->id, start.playback().continue_chain_depth(), GoSource::scene});
    }
    start.playback().queue_go_first(queued);

    start.arm_after_group(cue.id);
    start.sync_and_publish();
}

}  // namespace tiberlin::core
