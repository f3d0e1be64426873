// Project save and new project. A save writes the whole file beside its
// target and renames it into place, so the file on disk is always either
// the old show or the complete new one, never a torn mix.

#include "core/engine/components.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/engine/show/show_replacement.hpp"
#include "project/path.hpp"
#include "util/atomic_file.hpp"

namespace tiberlin::core {

namespace {

// The project file's rules for the one safe-replace writer: "<path>.tmp",
// left as far as it got when the write fails; the system's message alone;
// a folder flush that fails after the rename does not fail the save, whose
// file is complete either way. A link is written where it points.
const util::AtomicWriteOptions kProjectWrite{
    .keep_temporary_on_failure = true,
    .system_message_only = true,
    .report_directory_sync_failure = false,
    .size_limit = project::kProjectFileLimits,
};

}  // namespace

Result<void> Engine::save_project(std::string_view path) {
    auto validated = project::validate_project_path(path);
    if (!validated) return fail(std::move(validated.error()));

    if (!show().project_metadata) {
        show().project_metadata =
            project::ProjectMetadata::make(std::string(project::kUntitledShowName), *environment().clock);
    }
    // Kept even when the write below fails.
    show().project_metadata->modified_at = util::now_time_text(*environment().clock);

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
    if (auto written = util::write_file_atomic(*validated, text, kProjectWrite); !written) {
        return fail(std::move(written.error()));
    }

    show().project_path = std::string(path);
    discard_autosaves_of_project(*this, *validated);
    save_audio_bindings();
    if (show().project_metadata->name == project::kUntitledShowName) {
        const std::string stem = project::derive_project_display_name("", show().project_path);
        if (stem != project::kUntitledShowName) show().project_metadata->name = stem;
    }
    show().journal.mark_saved();
    show().project_dirty = false;
    sync_state();
    return {};
}

Result<project::ProjectMetadata> Engine::project_new(std::optional<std::string> name) {
    namespace steps = show_replacement;
    if (show().show_locked) return fail("Show is locked");

    show().project_metadata = project::ProjectMetadata::make(
        name ? std::move(*name) : std::string(project::kUntitledShowName), *environment().clock);
    show().project_path.reset();
    show().autosave_path.reset();
    show().last_autosave_at.reset();
    show().cue_list.clear();
    show().cue_tree_dirty = true;
    playback().selected_cue_id.reset();
    steps::stop_show_playback(*this);
    steps::stop_auxiliary_sound(*this);

    show().audio_buses = {audio::AudioBus::make(std::string(audio::kMasterBusId), std::string(audio::kMasterBusName))};
    show().osc_target_profiles.clear();
    rebuild_osc_profile_senders();
    show().midi_output_profiles.clear();
    show().http_endpoint_profiles.clear();
    load_audio_bindings();

    steps::drop_pending_jobs(*this);
    media().waveform_cache.clear();
    clear_analysis_results(*this);
    replace_waveform_disk_cache(*this);
    playback().memo_acknowledgements.clear();
    media().media_load_pending.clear();
    playback().external_send_results.clear();
    outputs().external_cue_health_stale = true;
    steps::clear_transport_runtime(*this);
    steps::stop_preview(*this);

    runtime().runtime_variables.clear();
    show().control_mappings.clear();
    // What the controllers were last sent belongs to the old show: the new
    // show's mappings light their controls afresh.
    trigger_intake().control_feedback_cache.clear();
    outputs().bus_runtime_gains.clear();
    steps::clear_flow_runtime(*this);
    playback().panic_message.reset();
    show().journal.clear();
    steps::clear_outcome_record(*this);
    playback().show_completed_reported = false;
    show().cue_tree_dirty = true;

    steps::clear_visuals(*this);
    show().output_registry = output::OutputRegistry::with_default();
    mtc_input_stop_listener();
    // A new show starts from the default timecode settings, not the old show's.
    steps::apply_timecode_settings(*this, timecode::TimecodeConfig{});

    steps::set_dirty_from_journal(*this);
    sync_state();
    return *show().project_metadata;
}

}  // namespace tiberlin::core
