// The one way a cue preview ends at once, whoever ends it: GO of the
// previewed cue and its deletion say so with cue_preview_stopped; PANIC and
// the operations that replace the show end it silently.

#include "core/engine/engine.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::core {

void Engine::preview_stop_internal(bool emit_stopped) {
    if (preview_cue_id) {
        const cue::CueId previewed = *preview_cue_id;
        if (audio_backend) audio_backend->stop("_preview_" + previewed.text);
        if (emit_stopped) emit_event(ipc::events::CuePreviewStopped{previewed});
    }
    preview_cue_id.reset();
    preview_instance_id.reset();
    preview_status = PreviewStatus::stopped;
    preview_playhead_ms = 0;
}

}  // namespace tiberlin::core
