// The analysis family: the waveform of an audio cue and stopping a file's
// waveform analysis. Neither is refused by the show lock: they only start
// or flag background jobs.

#include "core/engine/engine.hpp"
#include "ipc/server/methods.hpp"
#include "cue/id.hpp"
#include "json/value.hpp"

namespace tiberlin::ipc::server {

namespace {

Outcome waveform_get(MethodCall& call) {
    auto cue_id = call.params().text("cue_id");
    if (!cue_id) return Outcome::invalid_params("Missing cue_id");
    auto waveform = call.engine().waveform_get(cue::CueId(std::move(*cue_id)));
    if (!waveform) return Outcome::engine_error(std::move(waveform.error()));
    return Outcome::value(std::move(*waveform));
}

Outcome waveform_cancel(MethodCall& call) {
    auto file_path = call.params().text("file_path");
    if (!file_path) return Outcome::invalid_params("Missing file_path");
    call.engine().waveform_cancel(*file_path);
    return Outcome::null();
}

constexpr Method kAnalysisMethods[] = {
    {"waveform.cancel", Gate::open, kUncorrelated, waveform_cancel},
    {"waveform.get", Gate::open, kUncorrelated, waveform_get},
};

}  // namespace

MethodFamily analysis_methods() { return kAnalysisMethods; }

}  // namespace tiberlin::ipc::server
