// The one way a cue preview ends at once, whoever ends it: GO of the
// previewed cue and its deletion say so with cue_preview_stopped; PANIC and
// the operations that replace the show end it silently.

#include "audio/diag_tap.hpp"
#include "core/engine/components.hpp"
#include "ipc/types/event.hpp"
#include "json/value.hpp"

namespace tiberlin::core {

void Engine::preview_stop_internal(bool emit_stopped) {
    if (outputs().preview_cue_id) {
        const cue::CueId previewed = *outputs().preview_cue_id;
        audio::diag_tap::event(
            json::Value::object({{"kind", json::Value("engine_preview_stop")},
                                 {"cue_id", json::Value(previewed.text)},
                                 {"instance", json::Value(outputs().preview_instance_id.value_or(""))},
                                 {"emit_stopped", json::Value(emit_stopped)}}));
        if (outputs().audio_backend) outputs().audio_backend->stop("_preview_" + previewed.text);
        stop_actor_voice_tracks(previewed);
        if (emit_stopped) emit_event(ipc::events::CuePreviewStopped{previewed});
    }
    outputs().preview_cue_id.reset();
    outputs().preview_instance_id.reset();
    outputs().preview_status = PreviewStatus::stopped;
    outputs().preview_start_offset_ms = 0;
    outputs().preview_playhead_ms = 0;
    outputs().preview_fade_started_at.reset();
    outputs().preview_fade_ms.reset();
}

}  // namespace tiberlin::core
