// The one way a cue preview ends at once, whoever ends it: GO of the
// previewed cue and its deletion say so with cue_preview_stopped; PANIC and
// the operations that replace the show end it silently.

#include "audio/diag_tap.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/outputs/cue_preview.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "cue/id.hpp"
#include "ipc/types/event.hpp"
#include "json/value.hpp"

namespace tiberlin::core {

void Engine::preview_stop_internal(bool emit_stopped) {
    CuePreview& preview = outputs().audio().preview();
    if (preview.cue_id()) {
        const cue::CueId previewed = *preview.cue_id();
        audio::diag_tap::event(
            json::Value::object({{"kind", json::Value("engine_preview_stop")},
                                 {"cue_id", json::Value(previewed.text)},
                                 {"instance", json::Value(preview.instance_id().value_or(""))},
                                 {"emit_stopped", json::Value(emit_stopped)}}));
        outputs().audio().stop_voice("_preview_" + previewed.text);
        stop_actor_voice_tracks(previewed);
        if (emit_stopped) emit_event(ipc::events::CuePreviewStopped{previewed});
    }
    preview.stop();
}

}  // namespace tiberlin::core
