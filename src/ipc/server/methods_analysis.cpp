// The analysis family: the waveform of an audio cue, stopping a file's
// waveform analysis, and the beat-grid and first-beat analyses of a cue.
// None is refused by the show lock: they only start or flag background jobs,
// which give way to the show themselves.

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "analysis/bpm_reference.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/media/tempo_jobs.hpp"
#include "core/engine/media/waveform_answer.hpp"
#include "cue/id.hpp"
#include "ipc/server/methods.hpp"

namespace tiberlin::ipc::server {

namespace {

// The audio cue's file version, read with the engine lock let go for a
// stored suggestion to answer from; the engine takes it only while it is
// still the cue's file.
std::optional<core::TempoFileLook> look_at_tempo_file(MethodCall& call, const cue::CueId& cue_id) {
    return call.run(Staged{.taken = maybe_work(call.engine().audio_file_of(cue_id)),
                           .work = [](std::string& path) -> std::optional<core::TempoFileLook> {
                               std::optional<core::TempoFileVersion> version = core::tempo_file_version(path);
                               return core::TempoFileLook{std::move(path), version};
                           }});
}

Outcome waveform_get(MethodCall& call) {
    auto id = call.params().cue_id("cue_id");
    if (!id) return Outcome::invalid_params("Missing cue_id");
    // The cue's file is looked at with the engine lock let go; the answer
    // takes the look only while it is still the cue's file.
    // A cached waveform's numbers are written with the engine lock let go.
    return call.run(
        Staged{.taken = maybe_work(call.engine().audio_file_of(*id)),
               .work = [](std::string& path) -> std::optional<core::WaveformFileLook> {
                   return core::look_at_waveform_file(std::move(path));
               },
               .commit =
                   [&](std::optional<core::WaveformFileLook> looked) {
                       return call.engine().waveform_look(*id, looked ? &*looked : nullptr);
                   },
               .release = [](auto answer) { return Outcome::from(std::move(answer), core::waveform_answer_value); }});
}

Outcome beat_grid_analyze(MethodCall& call) {
    auto id = call.params().cue_id("cue_id");
    if (!id) return Outcome::invalid_params("Missing cue_id");
    // No usable tempo means no reference, whatever the source says.
    std::optional<analysis::bpm_analysis::BpmReference> reference;
    if (auto bpm = call.params().real("reference_bpm"))
        reference = analysis::bpm_analysis::make_reference(bpm, call.params().text("reference_source"));
    const std::optional<core::TempoFileLook> looked = look_at_tempo_file(call, *id);
    return Outcome::from(call.engine().beat_grid_analyze(*id, reference, looked ? &*looked : nullptr), as_is);
}

Outcome beat_grid_suggest_first_beat(MethodCall& call) {
    auto id = call.params().cue_id("cue_id");
    if (!id) return Outcome::invalid_params("Missing cue_id");
    if (!call.params().get("bpm")) return Outcome::invalid_params("Missing bpm");
    const auto bpm = call.params().real("bpm");
    if (!bpm || !std::isfinite(*bpm) || *bpm <= 0.0) return Outcome::invalid_params("Invalid or missing bpm");
    const std::optional<core::TempoFileLook> looked = look_at_tempo_file(call, *id);
    return Outcome::from(call.engine().beat_grid_suggest_first_beat(*id, *bpm, looked ? &*looked : nullptr), as_is);
}

constexpr Method kAnalysisMethods[] = {
    {"beat_grid.analyze", Gate::open, kUncorrelated, beat_grid_analyze},
    {"beat_grid.cancel_analysis", Gate::open, kUncorrelated,
     engine_does_to<&core::Engine::beat_grid_cancel_analysis, &Params::cue_id, kCueId>},
    {"beat_grid.cancel_first_beat_suggestion", Gate::open, kUncorrelated,
     engine_does_to<&core::Engine::beat_grid_cancel_first_beat_suggestion, &Params::cue_id, kCueId>},
    {"beat_grid.suggest_first_beat", Gate::open, kUncorrelated, beat_grid_suggest_first_beat},
    {"waveform.cancel", Gate::open, kUncorrelated,
     engine_does_to<&core::Engine::waveform_cancel, &Params::text, kFilePath>},
    {"waveform.get", Gate::open, kUncorrelated, waveform_get},
};

}  // namespace

MethodFamily analysis_methods() { return kAnalysisMethods; }

}  // namespace tiberlin::ipc::server
