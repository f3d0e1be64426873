// The engine family: the front end's transport controls and its general
// questions to the engine. Each method reads its parameters, calls one
// engine operation and answers with its outcome.

#include <algorithm>

#include "core/engine/engine.hpp"
#include "core/engine/media/files_probed.hpp"
#include "core/engine/show/project_load.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/show/snapshot_restore.hpp"
#include "core/engine/validation/show_validation.hpp"
#include "core/engine/validation/validation_diagnostic.hpp"
#include "core/journal/mutation_journal.hpp"
#include "core/state/engine_state.hpp"
#include "cue/list.hpp"
#include "cue/records.hpp"
#include "ipc/server/methods.hpp"
#include "ipc/server/show_file_requests.hpp"
#include "json/json.hpp"
#include "version/version.hpp"

namespace tiberlin::ipc::server {

namespace {

// The longest fade a stop may be given.
constexpr std::uint64_t kMaxStopFadeMs = 30'000;

Outcome ping(MethodCall&) { return Outcome::value("pong"); }

Outcome get_version(MethodCall& call) {
    return Outcome::value(json::to_value(call.engine().published_state().version_info));
}

Outcome get_state(MethodCall& call) {
    // The snapshot's clock is current to the millisecond of the request.
    auto state = std::make_shared<const core::EngineState>(call.engine().state_for_reply());
    // Megabytes of text for a large show: neither the tick nor the next
    // request waits for them. The text borrows the cues' texts the state
    // holds, so the reply holds the state until it is written.
    return Outcome::file_work([state = std::move(state)](const EngineHandle&, std::stop_token) mutable {
        return Outcome::rendered(core::engine_state_text(std::move(state)));
    });
}

Outcome set_stop_fade_ms(MethodCall& call) {
    core::Engine& engine = call.engine();
    engine.set_stop_fade_ms(std::min(call.params().unsigned_integer("fade_ms").value_or(0), kMaxStopFadeMs));
    return Outcome::null();
}

// One answer for both names the front end asks with.
Outcome journal_state(MethodCall& call) {
    return Outcome::value(json::to_value(call.engine().show().journal().status()));
}

// Undo and redo put a whole snapshot back: its list, index and rows are
// built, its media files looked at and its cues' readiness planned with the
// engine lock let go (the tick runs meanwhile, no request does). Should the
// journal have moved on by then, the step builds its list under the lock as
// always; the old list is freed once the lock is let go again.
template <core::HistoryStep Step>
Outcome history_step(MethodCall& call) {
    core::ReplacedShow replaced;  // freed once the lock is let go
    return call.run(Staged{.taken = maybe_work(core::take_history_snapshot(call.engine(), Step)),
                           .work = [](core::SnapshotPreparation& prepared) { core::prepare_snapshot(prepared); },
                           .commit =
                               [&](MaybeWork<core::SnapshotPreparation>& work) {
                                   core::SnapshotPreparation* taken = work.taken ? &*work.taken : nullptr;
                                   const core::FilesProbed none;
                                   const core::FilesProbedScope scope(taken ? taken->probed : none);
                                   return Step == core::HistoryStep::undo ? call.engine().undo(taken, &replaced)
                                                                          : call.engine().redo(taken, &replaced);
                               },
                           .release = [](Result<json::Value> done) { return Outcome::from(std::move(done), as_is); }});
}

// Transport. The dispatcher has opened the correlated command already.

Outcome stop(MethodCall& call) { return Outcome::from(call.engine().stop(call.params().cue_id("cue_id"))); }

Outcome pause(MethodCall& call) { return Outcome::from(call.engine().pause(call.params().cue_id("cue_id"))); }

Outcome resume(MethodCall& call) { return Outcome::from(call.engine().resume(call.params().cue_id("cue_id"))); }

Outcome arm_cue(MethodCall& call) {
    call.engine().arm_cue(call.params().cue_id("id"));
    return Outcome::null();
}

Outcome take_next(MethodCall& call) {
    const std::optional<cue::CueId> next = call.params().cue_id("next_cue_id");
    const std::uint64_t fade_out_ms = call.params().unsigned_integer("fade_out_ms").value_or(1000);
    const std::string mode = call.params().text("mode").value_or("overlap");
    const std::string target = call.params().text("target").value_or("primary_running");
    return Outcome::from(call.engine().take_next(next, fade_out_ms, mode, target));
}

Outcome restart_cue(MethodCall& call) {
    auto id = call.params().cue_id("id");
    if (!id) return Outcome::invalid_params("Missing id parameter");
    return Outcome::from(call.engine().restart_cue(std::move(*id)));
}

// Media reports: the front end alone loads visual media.

Outcome report_media_error(MethodCall& call) {
    auto cue_id = call.params().cue_id("cue_id");
    if (!cue_id) return Outcome::invalid_params("Missing cue_id");
    call.engine().report_media_error(std::move(*cue_id), call.params().text("message"));
    return Outcome::null();
}

Outcome get_waveform_peaks(MethodCall& call) {
    auto file_path = call.params().text("file_path");
    if (!file_path) return Outcome::invalid_params("Missing file_path");
    // The copy is written with the engine lock let go.
    return call.run(Staged{.taken = call.engine().get_waveform_peaks(*file_path),
                           .release = [](const std::optional<std::vector<float>>& peaks) {
                               if (!peaks) return Outcome::null();
                               return Outcome::value(json::to_value(*peaks));
                           }});
}

// Single-cue transport that the cue family shares with the engine's.

Outcome step_advance(MethodCall& call) {
    auto id = call.params().cue_id("id");
    if (!id) return Outcome::invalid_params("Missing id");
    return Outcome::from(call.engine().step_advance_cue(std::move(*id)), [](std::optional<std::uint64_t> step) {
        return json::Value::object({{"video_step_target_ms", step ? json::Value(*step) : json::Value(nullptr)}});
    });
}

// Every media cue's file is opened and recognised: on the records shared as
// they stand, with the engine lock let go.
Outcome validate_show(MethodCall& call) {
    return call.run(Staged{.taken = call.engine().show().cue_list().cues(),
                           .work = [](const cue::CueRecords& cues) { return core::validate_show_cues(cues); },
                           .release =
                               [](const std::vector<core::ValidationDiagnostic>& found) {
                                   return Outcome::value(json::to_value(found));
                               }});
}

constexpr Method kEngineMethods[] = {
    {"engine.arm_cue", Gate::open, "arm_cue", arm_cue},
    {"engine.autosave", Gate::open, kUncorrelated, write_autosave_file},
    {"engine.get_state", Gate::open, kUncorrelated, get_state},
    {"engine.get_stop_fade_ms", Gate::open, kUncorrelated, engine_answers<&core::Engine::stop_fade_ms>},
    {"engine.get_version", Gate::open, kUncorrelated, get_version},
    {"engine.get_waveform_peaks", Gate::open, kUncorrelated, get_waveform_peaks},
    {"engine.go", Gate::open, "go", engine_does<&core::Engine::go>},
    {"engine.journal_state", Gate::open, kUncorrelated, journal_state},
    {"engine.panic", Gate::open, "panic", engine_does<&core::Engine::panic>},
    {"engine.pause", Gate::open, "pause", pause},
    {"engine.ping", Gate::open, kUncorrelated, ping},
    {"engine.recover_from_panic", Gate::open, "recover_from_panic", engine_does<&core::Engine::recover_from_panic>},
    {"engine.redo", Gate::open, kUncorrelated, history_step<core::HistoryStep::redo>},
    {"engine.report_media_error", Gate::open, kUncorrelated, report_media_error},
    {"engine.report_media_loaded", Gate::open, kUncorrelated,
     engine_does_to<&core::Engine::report_media_loaded, &Params::cue_id, kCueId>},
    {"engine.restart_cue", Gate::open, "restart_cue", restart_cue},
    {"engine.resume", Gate::open, "resume", resume},
    {"engine.set_show_lock", Gate::open, kUncorrelated,
     engine_does_to<&core::Engine::set_show_lock, &Params::boolean, kLocked>},
    {"engine.set_stop_fade_ms", Gate::open, kUncorrelated, set_stop_fade_ms},
    {"engine.shutdown", Gate::open, kUncorrelated, engine_does<&core::Engine::shutdown>},
    {"engine.stop", Gate::open, "stop", stop},
    {"engine.take_next", Gate::open, "take_next", take_next},
    {"engine.undo", Gate::open, kUncorrelated, history_step<core::HistoryStep::undo>},
    {"engine.validate_show", Gate::open, kUncorrelated, validate_show},
    {"history.get_state", Gate::open, kUncorrelated, journal_state},
    {"cue.acknowledge_memo", Gate::open, kUncorrelated,
     engine_does_to<&core::Engine::acknowledge_memo, &Params::cue_id>},
    {"cue.step_advance", Gate::open, kUncorrelated, step_advance},
};

}  // namespace

MethodFamily engine_methods() { return kEngineMethods; }

}  // namespace tiberlin::ipc::server
