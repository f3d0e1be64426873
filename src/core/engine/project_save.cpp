// Project save and new project. A save writes the whole file beside its
// target and renames it into place, so the file on disk is always either
// the old show or the complete new one, never a torn mix.

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "core/engine/engine.hpp"
#include "core/engine/show_replacement.hpp"
#include "project/path.hpp"

namespace tiberlin::core {

namespace {

std::string system_message(int error) { return std::system_category().message(error); }

// Writes the text to "<path>.tmp", flushes it to disk and renames it over
// the path. A failure answers the system's message and leaves the temporary
// file as far as it got; the project file itself is untouched until the
// rename, which replaces it whole.
Result<void> write_through_temporary(const std::filesystem::path& path, std::string_view text) {
    const std::string temporary = path.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(system_message(errno));
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return fail(system_message(error));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    // On disk before it takes the project's name, so a power cut cannot
    // leave an empty file there.
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        return fail(system_message(error));
    }
    if (::close(fd) != 0) return fail(system_message(errno));
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(system_message(errno));
    // The rename itself survives a power cut once the folder is flushed; the
    // file is complete either way, so a failure here is not the save's.
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace

Result<void> Engine::save_project(std::string_view path) {
    auto validated = project::validate_project_path(path);
    if (!validated) return fail(std::move(validated.error()));

    if (!project_metadata) {
        project_metadata = project::ProjectMetadata::make(std::string(project::kUntitledShowName), *environment.clock);
    }
    // Kept even when the write below fails.
    project_metadata->modified_at = util::now_time_text(*environment.clock);

    project::ProjectFile file = project_snapshot();
    // Media inside the project's folder are stored relative to it; the
    // engine's own cues keep their absolute paths.
    if (validated->has_parent_path()) {
        const std::string folder = validated->parent_path().string();
        for (std::size_t i = 0; i < file.cue_list.size(); ++i) {
            const cue::Cue& held = file.cue_list[i];
            std::optional<cue::Cue> stored;
            const auto relativise = [&](std::optional<std::string> cue::Cue::*field) {
                if (!(held.*field)) return;
                auto relative = project::make_media_path_project_relative(*(held.*field), folder);
                if (!relative) return;
                if (!stored) stored = held;
                (*stored).*field = std::move(*relative);
            };
            relativise(&cue::Cue::file_path);
            relativise(&cue::Cue::image_path);
            relativise(&cue::Cue::video_path);
            if (stored) file.cue_list.replace(i, std::move(*stored));
        }
    }
    const std::string text = project::write_project_file(file);

    if (validated->has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(validated->parent_path(), ec);
        if (ec) return fail(ec.message());
    }
    if (auto written = write_through_temporary(*validated, text); !written) return written;

    project_path = std::string(path);
    save_audio_bindings();
    if (project_metadata->name == project::kUntitledShowName) {
        const std::string stem = project::derive_project_display_name("", project_path);
        if (stem != project::kUntitledShowName) project_metadata->name = stem;
    }
    journal.mark_saved();
    state.project_dirty = false;
    sync_state();
    return {};
}

Result<project::ProjectMetadata> Engine::project_new(std::optional<std::string> name) {
    namespace steps = show_replacement;
    if (show_locked) return fail("Show is locked");

    project_metadata = project::ProjectMetadata::make(name ? std::move(*name) : std::string(project::kUntitledShowName),
                                                      *environment.clock);
    project_path.reset();
    autosave_path.reset();
    last_autosave_at.reset();
    cue_list.cues.clear();
    snapshot_cue_records = {};
    cue_tree_dirty = true;
    selected_cue_id.reset();
    steps::stop_show_playback(*this);
    steps::stop_auxiliary_sound(*this);

    audio_buses = {audio::AudioBus::make(std::string(audio::kMasterBusId), std::string(audio::kMasterBusName))};
    osc_target_profiles.clear();
    midi_output_profiles.clear();
    http_endpoint_profiles.clear();
    load_audio_bindings();

    steps::drop_pending_jobs(*this);
    waveform_cache.clear();
    memo_acknowledgements.clear();
    media_load_pending.clear();
    external_send_results.clear();
    steps::clear_transport_runtime(*this);
    steps::stop_preview(*this);

    runtime_variables.clear();
    control_mappings.clear();
    bus_runtime_gains.clear();
    steps::clear_flow_runtime(*this);
    panic_message.reset();
    journal.clear();
    steps::clear_outcome_record(*this);
    show_completed_reported = false;
    cue_tree_dirty = true;

    steps::clear_visuals(*this);
    output_registry = output::OutputRegistry::with_default();
    mtc_input_stop_listener();
    // A new show starts from the default timecode settings, not the old show's.
    steps::apply_timecode_settings(*this, timecode::TimecodeConfig{});

    steps::set_dirty_from_journal(*this);
    sync_state();
    return *project_metadata;
}

}  // namespace tiberlin::core
