// Project load: every check first (path, file, document, format version), so
// that a refused load leaves the engine exactly as it was; then the show is
// replaced whole, everything of the old show stops without per-cue events,
// and the journal starts empty and clean.

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "core/engine/engine.hpp"
#include "core/engine/show_replacement.hpp"
#include "diagnostics/logging.hpp"
#include "ipc/types/event.hpp"
#include "json/utf8.hpp"
#include "project/path.hpp"

namespace tiberlin::core {

namespace {

constexpr std::string_view kLogTarget = "tiberlin::core::engine";

// The whole file as UTF-8 text, or the system's (or the decoder's) reason.
Result<std::string> read_text_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::system_category().message(errno));
    std::string text;
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return fail(std::system_category().message(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (json::first_invalid_utf8(text) != std::string::npos) return fail("stream did not contain valid UTF-8");
    return text;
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

void Engine::load_audio_bindings() {
    if (!audio_binding_store) {
        audio_bindings.replace_all({});
        return;
    }
    auto loaded = audio_binding_store->load(project_path);
    if (!loaded) {
        diagnostics::logger(kLogTarget)->warn("Failed to load audio bindings: {}", loaded.error());
        audio_bindings.replace_all({});
        return;
    }
    audio_bindings.replace_all(std::move(*loaded));
}

std::expected<void, project::ProjectLoadError> Engine::load_project_with_error(std::string_view path) {
    using project::ProjectLoadError;
    namespace steps = show_replacement;

    // ---- Checks: nothing changes until all have passed.
    if (show_locked) return std::unexpected(ProjectLoadError::locked());
    auto validated = project::validate_project_path(path);
    if (!validated) return std::unexpected(ProjectLoadError::invalid(std::move(validated.error())));
    auto text = read_text_file(*validated);
    if (!text) return std::unexpected(ProjectLoadError::io(std::move(text.error())));
    auto parsed = project::read_project_file(*text);
    text->clear();
    if (!parsed) return std::unexpected(ProjectLoadError::invalid(std::move(parsed.error())));
    project::ProjectFile file = std::move(*parsed);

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

    std::vector<cue::Cue> cues = std::move(file.cue_list).take_cues();
    if (validated->has_parent_path()) resolve_media_paths(cues, validated->parent_path());

    // ---- Apply: cannot fail from here on.
    project_metadata = std::move(file.metadata);
    cue_list.cues = std::move(cues);
    snapshot_cue_records = {};
    project_path = std::string(path);
    load_audio_bindings();
    normalize_beat_grids(cue_list.cues);
    cue_tree_dirty = true;

    steps::take_show_sections(*this, file);
    mtc_input_stop_listener();
    steps::apply_timecode_settings(*this, file.timecode ? std::move(*file.timecode) : timecode::TimecodeConfig{});
    steps::replace_runtime_variables(*this, std::move(file.runtime_variables), true);
    steps::clear_flow_runtime(*this);
    steps::ensure_master_bus(*this);

    steps::stop_show_playback(*this);
    steps::stop_auxiliary_sound(*this);
    autosave_path.reset();
    last_autosave_at.reset();
    steps::drop_pending_jobs(*this);
    waveform_cache.clear();
    steps::clear_transport_runtime(*this);
    external_send_results.clear();
    steps::stop_preview(*this);
    // Asks for the waveforms of the new show's files again.
    recompute_all_readiness();
    steps::clear_outcome_record(*this);
    show_completed_reported = false;
    // What the old show left pending: PANIC, memo acknowledgements and the
    // media gates would otherwise outlive it.
    panic_message.reset();
    memo_acknowledgements.clear();
    media_load_pending.clear();
    cue_tree_dirty = true;
    steps::clear_visuals(*this);

    // Emptied before the refresh, so the state never shows the old show's history.
    journal.clear();
    state.project_dirty = false;
    sync_state();
    emit_event(ipc::events::CueListUpdated{});
    return {};
}

}  // namespace tiberlin::core
