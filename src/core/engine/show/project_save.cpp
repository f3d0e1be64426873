// Project save and new project. A save writes the whole file beside its
// target and renames it into place, so the file on disk is always either
// the old show or the complete new one, never a torn mix. The text is
// rendered and written without the engine lock (show_file_writes.hpp).

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/binding_files.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/project_load.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/show/show_file_writes.hpp"
#include "core/engine/show/show_replacement.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/types/cue.hpp"
#include "project/path.hpp"
#include "project/schema/project_file.hpp"
#include "project/schema/project_metadata.hpp"
#include "timecode/timecode_config.hpp"
#include "util/atomic_file.hpp"
#include "util/result.hpp"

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

Result<ProjectSaveView> take_project_save_view(Engine& engine, std::string_view path) {
    auto validated = project::validate_project_path(path);
    if (!validated) return fail(std::move(validated.error()));

    ShowDocument& show = engine.show();
    // Kept even when the write fails.
    show.stamp_modified(*engine.environment().clock);

    ProjectSaveView view;
    view.path = std::string(path);
    view.target = std::move(*validated);
    view.file = ShowEdits::snapshot(engine);
    view.autosave_dir = engine.environment().autosave_dir;
    view.fault = engine.environment().show_file_write_fault;
    view.dirty_revision = show.project_dirty().revision();
    view.own_autosaves = show.own_autosaves();
    return view;
}

ProjectSaveWritten write_project_save(ProjectSaveView& view) {
    project::ProjectFile& file = view.file;
    // Media inside the project's folder are stored relative to it; the
    // engine's own cues keep their absolute paths.
    if (view.target.has_parent_path()) {
        const std::string folder = view.target.parent_path().string();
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

    ProjectSaveWritten outcome;
    if (view.target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(view.target.parent_path(), ec);
        if (ec) {
            outcome.written = fail(ec.message());
            return outcome;
        }
    }
    util::AtomicWriteOptions options = kProjectWrite;
    options.fault = view.fault;
    if (auto written = util::write_file_atomic(view.target, text, options); !written) {
        outcome.written = fail(std::move(written.error()));
        return outcome;
    }
    if (view.autosave_dir) {
        outcome.autosaves_looked_at =
            discard_autosave_files_of_project(*view.autosave_dir, view.target, view.own_autosaves);
        if (outcome.autosaves_looked_at) outcome.previous_autosave = previous_autosave_in(view.autosave_dir);
    }
    return outcome;
}

Result<void> finish_project_save(Engine& engine, const ProjectSaveView& view, ProjectSaveWritten written) {
    if (!written.written) return written.written;
    engine.show().saved_to(view.path, view.dirty_revision);
    if (written.autosaves_looked_at) engine.show().set_previous_autosave_path(std::move(written.previous_autosave));
    save_audio_bindings(engine.outputs().audio(), engine.show().project_path());
    engine.sync_state();
    return {};
}

std::mutex& show_file_writes(Engine& engine) { return engine.show().file_writes(); }

Result<project::ProjectMetadata> Engine::project_new(std::optional<std::string> name, ReplacedShow* replaced) {
    using steps = ShowReplacement;
    if (show().show_locked()) return fail("Show is locked");

    ReplacedShow old_show;
    keep_old_show(*this, old_show);
    show().reset_for_new_show(project::ProjectMetadata::make(
        name ? std::move(*name) : std::string(project::kUntitledShowName), *environment().clock));
    playback().deselect();
    steps::stop_show_playback(*this);
    steps::stop_auxiliary_sound(*this);

    rebuild_osc_profile_senders();
    load_audio_bindings(outputs().audio(), show().project_path());
    bind_main_bus_of_opened_show(outputs().audio(), show().audio_buses(), show().project_path());

    steps::drop_pending_jobs(*this);
    old_show.parts.push_back(media().reset_for_new_show());
    playback().reset_for_new_show();
    outputs().control().mark_health_stale();
    outputs().ltc().reset_for_new_show();
    // Also the buses' runtime gains.
    steps::clear_transport_runtime(*this);
    steps::stop_preview(*this);

    runtime().replace_variables({}, false);
    trigger_intake().forget_controller_lights();
    steps::clear_flow_runtime(*this);
    steps::clear_outcome_record(*this);

    steps::clear_visuals(*this);
    mtc_input_stop_listener();
    // A new show starts from the default timecode settings, not the old show's.
    steps::apply_timecode_settings(*this, timecode::TimecodeConfig{});

    sync_state();
    if (replaced) *replaced = std::move(old_show);
    return *show().project_metadata();
}

}  // namespace tiberlin::core
