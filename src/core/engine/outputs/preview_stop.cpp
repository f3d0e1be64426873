// The one way a cue preview ends at once, whoever ends it: GO of the
// previewed cue and its deletion say so with cue_preview_stopped; PANIC and
// the operations that replace the show end it silently.

#include "core/engine/components.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::core {

void Engine::preview_stop_internal(bool emit_stopped) {
    if (outputs().preview_cue_id) {
        const cue::CueId previewed = *outputs().preview_cue_id;
        if (outputs().audio_backend) outputs().audio_backend->stop("_preview_" + previewed.text);
        if (emit_stopped) emit_event(ipc::events::CuePreviewStopped{previewed});
    }
    outputs().preview_cue_id.reset();
    outputs().preview_instance_id.reset();
    outputs().preview_status = PreviewStatus::stopped;
    outputs().preview_playhead_ms = 0;
}

}  // namespace tiberlin::core
