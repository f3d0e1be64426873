// Seek and scrub: moving the playhead of a running cue; and the cue
// preview, which auditions an audio cue outside the show.
//
// A start or seek that opens its files (its own and its voice tracks')
// opens them with the engine lock let go: under the lock the request asks
// the engine which files the operation would start from, lets the lock go
// to look at and open them (a disk that hangs then holds up this request
// alone; only the tick may run meanwhile), and runs the operation under the
// lock again with them offered. If the show changed in between, the
// operation does not take them and opens its files itself, as it always
// did; an open that failed is offered as that failure, so a file that hangs
// is not tried again under the lock.

#include <optional>
#include <utility>

#include "core/engine/engine.hpp"
#include "core/engine/outputs/opened_ahead.hpp"
#include "cue/id.hpp"
#include "ipc/server/methods.hpp"

namespace tiberlin::ipc::server {

namespace {

// `operation`'s outcome, run with the files `ahead` opened first with the
// lock let go.
template <class Operation>
Outcome with_files_opened_ahead(MethodCall& call, const core::FilesAhead& ahead, Operation operation) {
    return call.run(Staged{.taken = maybe_work(!ahead.empty(), &ahead),
                           .work = [](const core::FilesAhead* files) { return core::OpenedAhead::open(*files); },
                           .commit =
                               [&](core::OpenedAhead opened) {
                                   const core::OpenedAheadScope offered(opened);
                                   return Outcome::from(operation());
                               }});
}

// The cue and the position the methods below read; none without a text `id`.
template <auto Operation, auto Ahead>
Outcome move_playhead(MethodCall& call) {
    const auto cue_id = call.params().cue_id("id");
    if (!cue_id) return Outcome::invalid_params("Missing id");
    const std::uint64_t position_ms = call.params().unsigned_integer("position_ms").value_or(0);
    return with_files_opened_ahead(call, (call.engine().*Ahead)(*cue_id, position_ms),
                                   [&] { return (call.engine().*Operation)(*cue_id, position_ms); });
}

Outcome preview_start(MethodCall& call) {
    auto id = call.params().text("id");
    if (!id) return Outcome::invalid_params("Missing id");
    const cue::CueId cue_id(std::move(*id));
    const std::optional<std::uint64_t> offset = call.params().unsigned_integer("start_offset_ms");
    return with_files_opened_ahead(call, call.engine().preview_start_ahead(cue_id, offset),
                                   [&] { return call.engine().preview_start(cue_id, offset); });
}

// The seek always moves the running preview; `id` is required all the same.
Outcome preview_seek(MethodCall& call) {
    if (!call.params().text("id")) return Outcome::invalid_params("Missing id");
    const std::uint64_t position_ms = call.params().unsigned_integer("position_ms").value_or(0);
    return with_files_opened_ahead(call, call.engine().preview_seek_ahead(position_ms),
                                   [&] { return call.engine().preview_seek(position_ms); });
}

Outcome preview_set_cursor(MethodCall& call) {
    auto id = call.params().cue_id("id");
    if (!id) return Outcome::invalid_params("Missing id");
    return Outcome::from(
        call.engine().preview_set_cursor(std::move(*id), call.params().unsigned_integer("position_ms").value_or(0)));
}

constexpr Method kCuePlaybackMethods[] = {
    {"cue.preview_pause", Gate::open, kUncorrelated, engine_does<&core::Engine::preview_pause>},
    {"cue.preview_resume", Gate::open, kUncorrelated, engine_does<&core::Engine::preview_resume>},
    {"cue.preview_seek", Gate::open, kUncorrelated, preview_seek},
    {"cue.preview_seek_or_set_cursor", Gate::open, kUncorrelated,
     move_playhead<&core::Engine::preview_seek_or_set_cursor, &core::Engine::preview_seek_or_set_cursor_ahead>},
    {"cue.preview_set_cursor", Gate::open, kUncorrelated, preview_set_cursor},
    {"cue.preview_start", Gate::open, kUncorrelated, preview_start},
    {"cue.preview_stop", Gate::open, kUncorrelated, engine_does<&core::Engine::preview_stop>},
    {"cue.scrub", Gate::open, kUncorrelated, move_playhead<&core::Engine::scrub_cue, &core::Engine::seek_cue_ahead>},
    {"cue.seek", Gate::open, kUncorrelated, move_playhead<&core::Engine::seek_cue, &core::Engine::seek_cue_ahead>},
};

}  // namespace

MethodFamily cue_playback_methods() { return kCuePlaybackMethods; }

}  // namespace tiberlin::ipc::server
