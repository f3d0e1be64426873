// Seek and scrub: moving the playhead of a running cue; and the cue
// preview, which auditions an audio cue outside the show.

#include "core/engine/engine.hpp"
#include "cue/id.hpp"
#include "ipc/server/methods.hpp"

namespace tiberlin::ipc::server {

namespace {

// The cue and the position both methods read; none without a text `id`.
template <class Operation>
Outcome move_playhead(MethodCall& call, Operation operation) {
    auto id = call.params().text("id");
    if (!id) return Outcome::invalid_params("Missing id");
    const std::uint64_t position_ms = call.params().unsigned_integer("position_ms").value_or(0);
    return Outcome::from((call.engine().*operation)(cue::CueId(std::move(*id)), position_ms));
}

Outcome seek(MethodCall& call) { return move_playhead(call, &core::Engine::seek_cue); }

Outcome scrub(MethodCall& call) { return move_playhead(call, &core::Engine::scrub_cue); }

Outcome preview_start(MethodCall& call) {
    auto id = call.params().text("id");
    if (!id) return Outcome::invalid_params("Missing id");
    return Outcome::from(
        call.engine().preview_start(cue::CueId(std::move(*id)), call.params().unsigned_integer("start_offset_ms")));
}

// The seek always moves the running preview; `id` is required all the same.
Outcome preview_seek(MethodCall& call) {
    if (!call.params().text("id")) return Outcome::invalid_params("Missing id");
    return Outcome::from(call.engine().preview_seek(call.params().unsigned_integer("position_ms").value_or(0)));
}

Outcome preview_set_cursor(MethodCall& call) { return move_playhead(call, &core::Engine::preview_set_cursor); }

Outcome preview_seek_or_set_cursor(MethodCall& call) {
    return move_playhead(call, &core::Engine::preview_seek_or_set_cursor);
}

Outcome preview_pause(MethodCall& call) { return Outcome::from(call.engine().preview_pause()); }

Outcome preview_resume(MethodCall& call) { return Outcome::from(call.engine().preview_resume()); }

Outcome preview_stop(MethodCall& call) { return Outcome::from(call.engine().preview_stop()); }

constexpr Method kCuePlaybackMethods[] = {
    {"cue.preview_pause", Gate::open, kUncorrelated, preview_pause},
    {"cue.preview_resume", Gate::open, kUncorrelated, preview_resume},
    {"cue.preview_seek", Gate::open, kUncorrelated, preview_seek},
    {"cue.preview_seek_or_set_cursor", Gate::open, kUncorrelated, preview_seek_or_set_cursor},
    {"cue.preview_set_cursor", Gate::open, kUncorrelated, preview_set_cursor},
    {"cue.preview_start", Gate::open, kUncorrelated, preview_start},
    {"cue.preview_stop", Gate::open, kUncorrelated, preview_stop},
    {"cue.scrub", Gate::open, kUncorrelated, scrub},
    {"cue.seek", Gate::open, kUncorrelated, seek},
};

}  // namespace

MethodFamily cue_playback_methods() { return kCuePlaybackMethods; }

}  // namespace tiberlin::ipc::server
