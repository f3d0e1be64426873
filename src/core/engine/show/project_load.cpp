// Project load: every check first (path, file, document, format version), so
// that a refused load leaves the engine exactly as it was; then the show is
// replaced whole, everything of the old show stops without per-cue events,
// and the journal starts empty and clean. The file is read and parsed apart
// from the engine, so that the request layer can do it without the lock.

#include "core/engine/show/project_load.hpp"

#include <unordered_map>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/binding_files.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/media_relink.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/show/show_replacement.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "core/journal/mutation_journal.hpp"
#include "core/state/shared.hpp"
#include "cue/tree_rows.hpp"
#include "cue/types/beat_grid.hpp"
#include "cue/types/beat_marker_corrections.hpp"
#include "cue/types/enums.hpp"
#include "diagnostics/logging.hpp"
#include "ipc/types/event.hpp"
#include "project/path.hpp"
#include "timecode/timecode_config.hpp"
#include "util/file_read.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"
#include "util/utf8.hpp"

namespace tiberlin::core {

namespace {

constexpr std::string_view kLogTarget = "tiberlin::core::engine";

// The whole file as UTF-8 text, or the system's (or the decoder's) reason.
Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = util::read_regular_file(path, project::kProjectFileLimits);
    if (!text) return fail(std::move(text.error().message));
    if (util::first_invalid_utf8(*text) != std::string::npos) return fail("stream did not contain valid UTF-8");
    return std::move(*text);
}

void resolve_media_paths(std::vector<cue::Cue>& cues, const std::filesystem::path& folder) {
    for (auto& c : cues) {
        for (std::optional<std::string>* field : {&c.file_path, &c.image_path, &c.video_path}) {
            if (*field) **field = project::resolve_media_path(**field, folder);
        }
    }
}

// Brings every beat grid to the current layout and its marker corrections to
// a status that fits the grid they now sit on.
void normalize_beat_grids(std::vector<cue::Cue>& cues) {
    for (auto& c : cues) {
        if (!c.beat_grid) continue;
        cue::BeatGrid& grid = *c.beat_grid;
        grid.normalize_legacy();
        grid.locked = grid.correction.locked;
        const std::string fingerprint = cue::compute_beat_marker_base_grid_fingerprint(grid);
        cue::BeatMarkerCorrectionSet& markers = grid.correction.marker_corrections;
        if (!markers.corrections.empty() && !markers.base_grid_fingerprint) markers.base_grid_fingerprint = fingerprint;
        markers.refresh_status(fingerprint);
    }
}

}  // namespace

// The journal is emptied here, before any refresh, so that the state never
// shows the old show's history.
void keep_old_show(Engine& engine, ReplacedShow& old_show) {
    old_show.parts.push_back(std::make_shared<const MutationJournal>(engine.show().take_history()));
    keep_old_cue_list(engine, old_show);
}

void keep_old_cue_list(Engine& engine, ReplacedShow& old_show) {
    ShowDocument& show = engine.show();
    // The list with its index: the new list takes its place next.
    old_show.parts.push_back(std::make_shared<const cue::CueList>(std::move(show.edit_cue_list())));
    // As last built: rows not built yet are not built for this.
    old_show.parts.push_back(std::make_shared<const Shared<cue::CueTreeRows>>(show.built_rows()));
}

LoadPreparation take_load_preparation(Engine& engine) {
    LoadPreparation preparation;
    preparation.search_roots = media_search_roots(engine);
    preparation.clock = engine.environment().clock;
    preparation.bindings_store = engine.outputs().audio().binding_store();
    preparation.start_disk_cache_writer = ShowReplacement::media(engine).disk_cache_writer_start();
    preparation.control_health = take_control_health_inputs(engine);
    return preparation;
}

void prepare_project_for_load(ProjectFileRead& read, std::string_view path, const LoadPreparation& preparation) {
    const std::vector<std::string>& search_roots = preparation.search_roots;
    const util::Clock& clock = *preparation.clock;
    MissingMediaSearch search;
    // The folder of the project path as given, as the loaded show will name it.
    std::filesystem::path folder = std::filesystem::path(std::string(path)).parent_path();
    if (!folder.empty()) search.project_folder = std::move(folder);
    for (const std::string& root : search_roots) search.search_roots.emplace_back(root);
    // A relink names its cue by id and reaches the first cue of that id.
    std::unordered_map<std::string, std::size_t> first_of_id;
    for (std::size_t p = 0; p < read.cues.size(); ++p) {
        const cue::Cue& cue = read.cues[p];
        first_of_id.try_emplace(cue.id.text, p);
        const std::optional<media::MediaPathField> field = media::media_field_for(cue.cue_type);
        if (!field) continue;
        const std::optional<std::string>& stored = media::media_path_member(cue, *field);
        if (stored) search.wanted.push_back({cue.id, *field, *stored});
    }
    const MissingMediaFound found = search_missing_media(search);
    const std::string now = util::now_time_text(clock);
    // Each found file was looked at by the search: taking it looks at nothing.
    for (const MissingMediaFound::Relink& relink : found.relinks) {
        take_relinked_file(read.cues[first_of_id.at(relink.update.cue_id.text)], relink.update, now);
    }
    normalize_beat_grids(read.cues);
    for (const cue::Cue& cue : read.cues) {
        for (const std::optional<std::string>* media : {&cue.file_path, &cue.image_path, &cue.video_path}) {
            if (*media) read.media_probes.try_emplace(**media, util::probe_regular_file(**media));
        }
    }
    // The readiness the files give the cues, set before they are records:
    // under the lock it is only announced.
    read.readiness = plan_load_readiness(read.cues, read.media_probes);
    read.list.assign(std::move(read.cues));
    read.cues.clear();
    // The index and the rows grow with the show: built here, only moved in
    // under the lock.
    read.rows = CueListRows::of(read.list);
    read.ltc_counts = timecode::count_cue_ltc_assignments(read.list);
    read.control_health =
        prepare_control_health(read.list.cues(), preparation.control_health, read.file.osc_target_profiles,
                               read.file.midi_output_profiles, read.file.http_endpoint_profiles);
    // The bindings file and the writer's thread start are small but reach
    // the disk and the system: done here too, only handed over under the lock.
    read.audio_bindings = read_audio_bindings(preparation.bindings_store, std::string(path));
    if (preparation.start_disk_cache_writer) {
        read.disk_cache_writer =
            std::make_shared<Result<audio::WaveformDiskCacheWorker>>(preparation.start_disk_cache_writer());
    }
    read.prepared = true;
}

ProjectFileForLoad read_project_for_load(std::string_view path) {
    using project::ProjectLoadError;
    auto validated = project::validate_project_path(path);
    if (!validated) return std::unexpected(ProjectLoadError::invalid(std::move(validated.error())));
    auto text = read_text_file(*validated);
    if (!text) return std::unexpected(ProjectLoadError::io(std::move(text.error())));
    auto parsed = project::read_project_file(*text);
    text->clear();
    if (!parsed) return std::unexpected(ProjectLoadError::invalid(std::move(parsed.error())));
    ProjectFileRead read;
    read.file = std::move(*parsed);
    read.cues = std::move(read.file.cue_list).take_cues();
    if (validated->has_parent_path()) resolve_media_paths(read.cues, validated->parent_path());
    return read;
}

std::expected<void, project::ProjectLoadError> Engine::load_project_with_error(std::string_view path) {
    // A locked show reads no file.
    if (show().show_locked()) return std::unexpected(project::ProjectLoadError::locked());
    return finish_project_load(*this, path, read_project_for_load(path));
}

std::expected<void, project::ProjectLoadError> finish_project_load(Engine& engine, std::string_view path,
                                                                   ProjectFileForLoad read, ReplacedShow* replaced) {
    using project::ProjectLoadError;
    using steps = ShowReplacement;

    // ---- Checks: nothing changes until all have passed.
    if (engine.show().show_locked()) return std::unexpected(ProjectLoadError::locked());
    if (!read) return std::unexpected(std::move(read.error()));
    project::ProjectFile& file = read->file;

    if (file.format_version.empty()) {
        diagnostics::logger(kLogTarget)
            ->info("[load_project] Project file at {} has no format_version; treating as legacy file and continuing.",
                   path);
    } else {
        auto version = project::parse_project_format_version(file.format_version);
        if (!version) return std::unexpected(ProjectLoadError::invalid(std::move(version.error())));
        const auto minimum = *project::parse_project_format_version(project::kMinimumProjectFormatVersion);
        const auto maximum = *project::parse_project_format_version(project::kMaximumProjectFormatVersion);
        if (*version < minimum) {
            return std::unexpected(ProjectLoadError::unsupported_version(
                file.format_version, std::string(project::kMinimumProjectFormatVersion)));
        }
        if (*version > maximum) {
            return std::unexpected(ProjectLoadError::unsupported_version(
                file.format_version, std::string(project::kMaximumProjectFormatVersion)));
        }
    }

    // ---- Apply: cannot fail from here on.
    ReplacedShow old_show;
    keep_old_show(engine, old_show);
    if (read->prepared) {
        steps::replace_show(engine, file, std::move(read->list), std::move(read->rows));
        engine.outputs().ltc().take_counts(engine.show().cue_list(), read->ltc_counts);
        old_show.parts.push_back(engine.outputs().control().offer_health(std::move(read->control_health)));
    } else {
        normalize_beat_grids(read->cues);
        cue::CueList cues;
        cues.assign(std::move(read->cues));
        steps::replace_show(engine, file, std::move(cues));
    }
    engine.show().set_project_path(std::string(path));
    if (read->audio_bindings) {
        install_audio_bindings(engine.outputs().audio(), std::move(*read->audio_bindings));
    } else {
        load_audio_bindings(engine.outputs().audio(), engine.show().project_path());
    }
    // Media moved with the show folder are found again before anything
    // reads the paths; the load itself is the one change the front end sees.
    if (!read->prepared) relink_missing_media_for_load(engine);

    engine.mtc_input_stop_listener();
    steps::apply_timecode_settings(engine, file.timecode ? std::move(*file.timecode) : timecode::TimecodeConfig{});
    steps::replace_runtime_variables(engine, std::move(file.runtime_variables), true);
    steps::clear_flow_runtime(engine);
    engine.show().ensure_master_bus();
    bind_main_bus_of_opened_show(engine.outputs().audio(), engine.show().audio_buses(), engine.show().project_path());
    steps::trigger_intake(engine).forget_controller_lights();

    steps::stop_show_playback(engine);
    steps::stop_auxiliary_sound(engine);
    engine.show().forget_autosave();
    steps::drop_pending_jobs(engine);
    // Before the readiness below asks for the new show's waveforms.
    old_show.parts.push_back(steps::media(engine).reset_for_new_show(std::move(read->disk_cache_writer)));
    steps::clear_transport_runtime(engine);
    // PANIC, memo acknowledgements and the send results would otherwise
    // outlive the old show.
    steps::playback(engine).reset_for_new_show();
    engine.outputs().control().mark_health_stale();
    steps::stop_preview(engine);
    // The waveforms of the new show's files are asked for again; the tick
    // starts them a few at a time.
    if (read->prepared) {
        steps::apply_load_readiness(engine, std::move(read->readiness));
    } else {
        steps::recompute_all_readiness(engine, Engine::WaveformRequests::queued);
    }
    steps::clear_outcome_record(engine);
    steps::clear_visuals(engine);

    engine.show().clear_history();
    engine.sync_state();
    engine.emit_event(ipc::events::CueListUpdated{});
    if (replaced) *replaced = std::move(old_show);
    return {};
}

}  // namespace tiberlin::core
