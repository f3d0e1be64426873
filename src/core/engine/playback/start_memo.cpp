// Memo cues: shown to the operator; they complete at once, or when
// acknowledged where the memo asks for that.

#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/playback/cue_start.hpp"
#include "core/engine/playback/playback.hpp"
#include "cue/types/cue.hpp"

namespace tiberlin::core {

void start_memo_cue(CueStart& start, const cue::Cue& cue) {
    start.clear_outcomes();
    start.mark_started(cue.id);
    if (cue.memo_requires_ack) {
        // Completes when the operator acknowledges it; its continue mode waits for that.
        start.playback().await_acknowledgement(cue.id, start.environment().clock->now_mono());
        start.move_arming(cue);
        start.sync_and_publish();
        engine_log()->info("GO memo ack-required pending total={}us", start.micros_since_go());
        return;
    }
    start.complete_at_once(cue, "memo");
}

}  // namespace tiberlin::core
