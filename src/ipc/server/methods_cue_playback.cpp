// Seek and scrub: moving the playhead of a running cue.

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

constexpr Method kCuePlaybackMethods[] = {
    {"cue.scrub", Gate::open, kUncorrelated, scrub},
    {"cue.seek", Gate::open, kUncorrelated, seek},
};

}  // namespace

MethodFamily cue_playback_methods() { return kCuePlaybackMethods; }

}  // namespace tiberlin::ipc::server
