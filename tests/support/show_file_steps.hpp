#pragma once
// The steps of the requests that work on files, run back to back on one
// thread with the engine held throughout: the autosave, recovery,
// missing-media, LTC binding and waveform requests as tests and benchmarks
// call them without the request layer, which runs the file work between the
// steps with the engine lock let go.

#include <optional>
#include <string>
#include <utility>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/waveform_answer.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/engine/show/media_relink.hpp"
#include "core/engine/show/show_file_writes.hpp"
#include "json/value.hpp"
#include "project/autosave/autosave_file.hpp"
#include "timecode/ltc_input/binding.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "util/result.hpp"

namespace tiberlin::core::testing {

// Writes the show when it has unsaved changes: none when nothing was
// written, else the latest file's path.
inline Result<std::optional<std::string>> autosave(Engine& engine) {
    auto view = take_autosave_view(engine);
    if (!view) return fail(std::move(view.error()));
    if (!*view) return std::optional<std::string>{};
    auto done = finish_autosave(engine, write_autosave(**view));
    if (!done) return fail(std::move(done.error()));
    return std::optional<std::string>(std::move(done->path));
}

inline json::Value recovery_get_status(Engine& engine) { return recovery_status_in(engine.environment().autosave_dir); }

inline json::Value recovery_discard(Engine& engine) {
    discard_autosave_files(engine.environment().autosave_dir);
    return autosave_files_discarded(engine, previous_autosave_in(engine.environment().autosave_dir));
}

inline Result<json::Value> recovery_restore(Engine& engine, AutosaveGeneration generation) {
    auto file = read_autosave_generation(engine.environment().autosave_dir, generation);
    if (!file) return fail(std::move(file.error()));
    return restore_autosave_generation(engine, std::move(*file), generation);
}

// Applies what a search found as the request does, in one journal entry.
inline Result<MediaResolveSummary> finish_missing_media_search(Engine& engine, const MissingMediaFound& found) {
    Result<MissingMediaRelinks> relinks = missing_media_relinks(engine, found);
    if (!relinks) return fail(std::move(relinks.error()));
    if (!relinks->updates.empty()) {
        auto applied = apply_media_relinks(engine, relinks->updates, "cue.relink_media_many", "Relink media");
        if (!applied) return fail(std::move(applied.error()));
    }
    return relinks->summary;
}

inline Result<MediaResolveSummary> resolve_missing_media(Engine& engine) {
    Result<MissingMediaSearch> search = begin_missing_media_search(engine);
    if (!search) return fail(std::move(search.error()));
    return finish_missing_media_search(engine, search_missing_media(*search));
}

// The binding file written between the halves; the request's reply.
inline Result<timecode::LtcInputSummary> ltc_input_configure(Engine& engine, const timecode::LtcInputConfig& config) {
    auto file = engine.ltc_input_binding_file(config);
    if (!file) return fail(std::move(file.error()));
    if (auto saved = timecode::ltc_input::save_config_at(*file, config); !saved) return fail(std::move(saved.error()));
    return engine.ltc_input_binding_written(config);
}

// The waveform object of an audio cue, its file looked at here.
inline Result<json::Value> waveform_get(Engine& engine, const cue::CueId& cue_id) {
    Result<WaveformAnswer> answer = engine.waveform_look(cue_id);
    if (!answer) return fail(std::move(answer.error()));
    return waveform_answer_value(std::move(*answer));
}

}  // namespace tiberlin::core::testing
