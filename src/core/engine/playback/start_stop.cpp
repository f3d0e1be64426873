// Stop cues: stop their target cue, or everything that runs when they have
// none, and complete at once.

#include "core/engine/playback/cue_start.hpp"
#include "cue/types/cue.hpp"
#include "runtime_events/runtime_event.hpp"

namespace tiberlin::core {

void start_stop_cue(CueStart& start, const cue::Cue& cue) {
    start.clear_outcomes();
    if (cue.target_cue_id) {
        // A stop cue aimed at itself stops nothing but still runs its course.
        if (*cue.target_cue_id != cue.id) start.stop_cue_by_id_internal(*cue.target_cue_id);
    } else {
        start.stop_all_running_internal(runtime_events::RuntimeEventSource::cue);
    }
    start.mark_started(cue.id);
    start.complete_at_once(cue, "stop");
}

}  // namespace tiberlin::core
