// Autosave and crash recovery: the whole show written to a per-user folder
// in two generations, and read back into the running engine after a crash.
// A write renders and writes its file without the engine lock, from a view
// of the show (show_file_writes.hpp); recovery replaces the show under the
// lock, as the tick must not see a show half replaced. It touches only the
// autosave folder, which holds regular files the engine wrote itself.

#include "core/engine/show/autosave.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/binding_files.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/publish/file_look_watch.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/project_load.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/show/show_file_writes.hpp"
#include "core/engine/show/show_replacement.hpp"
#include "core/engine/show/snapshot_restore.hpp"
#include "cue/list.hpp"
#include "diagnostics/logging.hpp"
#include "ipc/types/event.hpp"
#include "json/json.hpp"
#include "json/value.hpp"
#include "project/autosave/autosave_file.hpp"
#include "project/autosave/autosave_manager.hpp"
#include "project/schema/project_file.hpp"
#include "project/schema/project_metadata.hpp"
#include "timecode/timecode_config.hpp"
#include "util/lossy_path_text.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {

namespace {

constexpr std::string_view kAutosaveLogTarget = "tiberlin::core::engine";

// No summary gives a JSON null, so the reply keeps its field and a reader can tell that nothing is
// on offer.
json::Value recovery_entry(const std::optional<project::AutosaveSummary>& summary) {
    if (!summary) return nullptr;
    const auto& meta = summary->autosave;
    return json::Value::object({
        {"project_name", project::derive_project_display_name(summary->project_name, meta.source_project_path)},
        {"timestamp", meta.autosave_timestamp},
        {"source_project_path",
         meta.source_project_path ? json::Value(*meta.source_project_path) : json::Value(nullptr)},
        {"source_project_dirty", meta.source_project_dirty},
    });
}

// The generation as recovery offers it: none when the project file it was
// written from was saved after it.
std::optional<project::AutosaveSummary> offered(std::optional<project::AutosaveSummary> summary) {
    if (summary && project::autosave_superseded(summary->autosave)) return std::nullopt;
    return summary;
}

}  // namespace

// Gathers everything the write needs while the engine can be read, so that write_autosave can do
// without it. A show without unsaved changes gives success with no view, and this is tested first,
// so a missing folder is an error just when there is something to write.
Result<std::optional<AutosaveView>> take_autosave_view(Engine& engine) {
    if (!engine.show().project_dirty()) return std::optional<AutosaveView>{};
    if (!engine.environment().autosave_dir) return fail("Cannot determine autosave directory");

    AutosaveView view;
    view.dir = *engine.environment().autosave_dir;
    view.fault = engine.environment().show_file_write_fault;
    // Read in the same call as the snapshot below, so the revision and the copied show belong
    // together.
    view.dirty_revision = engine.show().project_dirty().revision();
    project::AutosaveFile& file = view.file;
    file.project = ShowEdits::snapshot(engine);
    // The view points into the show's metadata, which is fine because it is used up before this
    // call returns.
    const std::string_view name = engine.show().project_metadata()
                                      ? std::string_view(engine.show().project_metadata()->name)
                                      : project::kUntitledShowName;
    // Wall-clock time, since it is read again by a later run. The same text also names this
    // autosave when files are discarded by timestamp.
    file.autosave.autosave_timestamp = util::format_time_text(engine.environment().clock->now_wall());
    file.autosave.source_project_name = project::derive_project_display_name(name, engine.show().project_path());
    file.autosave.source_project_path = engine.show().project_path();
    return std::optional<AutosaveView>(std::move(view));
}

// Works from the view alone and reports every outcome in the result, which finish_autosave then
// applies to the engine.
AutosaveWritten write_autosave(const AutosaveView& view) {
    auto manager = project::AutosaveManager::create(view.dir);
    if (!manager) return {fail(fmt::format("Autosave manager init failed: {}", manager.error()))};
    // The path starts as a failure with no text, to be replaced by either outcome of the save. The
    // timestamp is filled in at once because finish_autosave records it even when the write
    // failed.
    AutosaveWritten written{.latest = fail(std::string()), .timestamp = view.file.autosave.autosave_timestamp};
    auto saved = manager->save(view.file, view.fault);
    if (!saved) {
        written.latest = fail(fmt::format("Autosave write failed: {}", saved.error()));
        return written;
    }
    written.latest = std::move(saved->latest);
    written.warnings = std::move(saved->warnings);
    // Looked up after the save, because writing a new latest can change which file is the previous
    // one.
    written.previous = previous_autosave_in(view.dir);
    return written;
}

// Brings the result of a write back into the show. The timestamp is recorded first and in either
// case; the paths, the log line and the sync follow after a success.
Result<AutosaveDone> finish_autosave(Engine& engine, AutosaveWritten written) {
    // A failed write may still have left its text to become the latest.
    engine.show().wrote_autosave(std::move(written.timestamp));
    if (!written.latest) return fail(std::move(written.latest.error()));
    std::string path = util::lossy_path_text(*written.latest);
    // Monotonic time here, unlike the timestamp in the file, so changes to the system clock do not
    // disturb the measure of when the show was last autosaved.
    engine.show().autosaved(path, engine.environment().clock->now_mono());
    engine.show().set_previous_autosave_path(std::move(written.previous));
    diagnostics::logger(kAutosaveLogTarget)->info("[autosave] atomic snapshot written to {}", path);
    engine.sync_state();
    return AutosaveDone{.path = std::move(path), .warnings = std::move(written.warnings)};
}

json::Value autosave_reply(AutosaveDone done) {
    json::Value reply = json::Value::object({{"saved", true}, {"path", std::move(done.path)}});
    // The field is left out when there are no warnings, so readers must not count on it.
    if (!done.warnings.empty()) {
        reply["warnings"] = json::to_value(done.warnings);
    }
    return reply;
}

// Tells a client what could be restored. Without a folder or a usable manager the reply holds
// nothing but available as false, so the other fields may be missing.
json::Value recovery_status_in(const std::optional<std::filesystem::path>& dir) {
    if (!dir) return json::Value::object({{"available", false}});
    auto manager = project::AutosaveManager::create(*dir);
    if (!manager) return json::Value::object({{"available", false}});
    // Has to come before the summaries, which should describe the generations as they stand once a
    // write that was cut short is settled.
    manager->finish_interrupted_write();
    const auto latest = offered(manager->latest_summary());
    const auto previous = offered(manager->previous_summary());
    // Availability follows the latest generation alone: with just a previous one left, available
    // is false while has_previous is true.
    return json::Value::object({
        {"available", latest.has_value()},
        {"has_latest", latest.has_value()},
        {"has_previous", previous.has_value()},
        {"latest", recovery_entry(latest)},
        {"previous", recovery_entry(previous)},
    });
}

// Logs a warning when a latest autosave is on offer, and stays silent in every other case. The
// previous generation is not looked at.
void log_recovery_offer(const std::optional<std::filesystem::path>& dir) {
    // Given an error code, the directory test does not throw; a folder that cannot be examined
    // counts as absent.
    std::error_code ec;
    // Looking must not make the folder.
    if (!dir || !std::filesystem::is_directory(*dir, ec)) return;
    auto manager = project::AutosaveManager::create(*dir);
    if (!manager) return;
    const auto latest = offered(manager->latest_summary());
    if (!latest) return;
    const auto& meta = latest->autosave;
    diagnostics::logger(kAutosaveLogTarget)
        ->warn("[recovery] An autosave of \"{}\" written at {} can be restored: recovery.restore_latest",
               project::derive_project_display_name(latest->project_name, meta.source_project_path),
               meta.autosave_timestamp);
}

// Gives the path of the previous generation together with whether a regular file is there, so the
// path comes back even when nothing exists.
FileLook look_for_previous_autosave(const std::filesystem::path& dir) {
    std::filesystem::path file = project::autosave_previous_path_in(dir);
    std::error_code ec;
    // Asked before the path is moved into the result.
    const bool exists = std::filesystem::is_regular_file(file, ec);
    return FileLook{std::move(file), exists};
}

// The same test as above, but answered with the path as text, or with nothing when the folder or
// the file is missing or cannot be examined.
std::optional<std::string> previous_autosave_in(const std::optional<std::filesystem::path>& dir) {
    if (!dir) return std::nullopt;
    const std::filesystem::path previous = project::autosave_previous_path_in(*dir);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(previous, ec)) return std::nullopt;
    return util::lossy_path_text(previous);
}

// Drops the autosaves that belong to one project, matched by its path and the given timestamps.
// True means the manager was asked to discard, not that a file was there to remove.
bool discard_autosave_files_of_project(const std::filesystem::path& dir, const std::filesystem::path& project_path,
                                       const std::vector<std::string>& timestamps) {
    std::error_code ec;
    // Never saved over: the folder need not be created for this.
    if (!std::filesystem::is_directory(dir, ec)) return false;
    auto manager = project::AutosaveManager::create(dir);
    if (!manager) return false;
    manager->discard_project(project_path, timestamps);
    return true;
}

// Names no project, unlike the call above, and does nothing when there is no folder or no usable
// manager.
void discard_autosave_files(const std::optional<std::filesystem::path>& dir) {
    if (!dir) return;
    if (auto manager = project::AutosaveManager::create(*dir)) manager->discard();
}

// The engine's side of a discard: it takes over the previous path as the caller found it, possibly
// none, and syncs so that clients see it.
json::Value autosave_files_discarded(Engine& engine, std::optional<std::string> previous) {
    engine.show().set_previous_autosave_path(std::move(previous));
    engine.sync_state();
    return json::Value::object({{"discarded", true}});
}

// Reads one generation for a restore, applying the same rule as recovery_status_in, so a
// generation hidden there cannot be fetched here either.
Result<project::AutosaveFile> read_autosave_generation(const std::optional<std::filesystem::path>& dir,
                                                       AutosaveGeneration generation) {
    const bool latest = generation == AutosaveGeneration::latest;
    if (!dir) return fail("No autosave directory");
    auto manager = project::AutosaveManager::create(*dir);
    if (!manager) return fail(fmt::format("Autosave manager error: {}", manager.error()));
    // As in the status, an interrupted write is settled before either generation is read.
    manager->finish_interrupted_write();
    auto file = latest ? manager->read_latest() : manager->read_previous();
    // A superseded file is treated as missing and gets the same message.
    if (file && project::autosave_superseded(file->autosave)) file.reset();
    if (!file) return fail(latest ? "No latest autosave found" : "No previous autosave found");
    return std::move(*file);
}

// Restores the file and names in the reply which generation it came from; the generation has no
// bearing on the restore itself.
json::Value restore_autosave_generation(Engine& engine, project::AutosaveFile file, AutosaveGeneration generation,
                                        ReplacedShow* replaced, SnapshotPreparation* prepared) {
    restore_autosave_file(engine, std::move(file), replaced, prepared);
    return json::Value::object(
        {{"restored", true}, {"from", generation == AutosaveGeneration::latest ? "latest" : "previous"}});
}

// Replaces the running show with the one in the file, using work prepared beforehand where it
// still fits. The document's parts are moved out step by step, so the file is used up afterwards.
// If the caller passes a place for it, the old show is handed back there.
void restore_autosave_file(Engine& engine, project::AutosaveFile file, ReplacedShow* replaced,
                           SnapshotPreparation* prepared) {
    using steps = ShowReplacement;
    project::ProjectFile& document = file.project;
    // From here on a non-null pointer means the preparation was made from these very cue records.
    // Otherwise it is ignored and the list is built below.
    if (!prepared_from(prepared, document.cue_list.records())) prepared = nullptr;

    // The undo history stays: only the list and its rows go.
    ReplacedShow old_show;
    // Must come before replace_show, which would otherwise leave no old list to keep.
    keep_old_cue_list(engine, old_show);

    // The selection, buses, target profiles, outputs and control mappings;
    // then the timecode settings and variables as a load puts them in force,
    // since the file holds the values current when it was written.
    if (prepared) {
        // The prepared list and rows are moved away, so the steps after this read the cue list
        // from the show.
        steps::replace_show(engine, document, std::move(prepared->list), std::move(prepared->rows));
        engine.outputs().ltc().take_counts(engine.show().cue_list(), prepared->ltc_counts);
        // What the new health displaces is kept with the old show's parts instead of being
        // destroyed on the spot.
        if (prepared->control_health)
            old_show.parts.push_back(engine.outputs().control().offer_health(std::move(*prepared->control_health)));
    } else {
        // Without a fitting preparation the list is built from the file's records here, at the
        // cost of doing that work during the replacement.
        cue::CueList cues;
        cues.assign(document.cue_list.records());
        steps::replace_show(engine, document, std::move(cues));
    }
    // The readiness planned off the lock is that of the list as handed over.
    const std::uint64_t handed_over = engine.show().cue_list().version();
    // The listener stops before the new timecode settings come in, so it does not run on from the
    // old show's into the new.
    engine.mtc_input_stop_listener();
    // A file without timecode settings gets default ones, so nothing of the old show's
    // configuration stays in force.
    steps::apply_timecode_settings(engine,
                                   document.timecode ? std::move(*document.timecode) : timecode::TimecodeConfig{});
    steps::replace_runtime_variables(engine, std::move(document.runtime_variables), true);
    engine.show().ensure_master_bus();

    steps::stop_show_playback(engine);
    // Set before the audio steps below, which read the bindings by the path the show now has. The
    // path is that of the project the autosave came from, or none if it had no file.
    engine.show().set_project_path(std::move(file.autosave.source_project_path));
    // A save of the restored show retires the autosave it came from.
    engine.show().restored_autosave(std::move(file.autosave.autosave_timestamp));
    load_audio_bindings(engine.outputs().audio(), engine.show().project_path());
    bind_main_bus_of_opened_show(engine.outputs().audio(), engine.show().audio_buses(), engine.show().project_path());
    steps::drop_pending_jobs(engine);
    steps::clear_transport_runtime(engine);
    steps::stop_preview(engine);
    // An equal version means that no step since the handover touched the list. If it was handed
    // over at version 12 and stands at 13, the planned readiness describes another list and
    // everything is worked out again.
    if (prepared && engine.show().cue_list().version() == handed_over) {
        steps::apply_snapshot_readiness(engine, prepared->readiness, Engine::WaveformRequests::now);
    } else {
        steps::recompute_all_readiness(engine, Engine::WaveformRequests::now);
    }
    steps::clear_outcome_record(engine);

    // Dirty until saved, whatever the undo history says.
    engine.show().mark_unsaved();
    // Synced once every part is in place, and before the event, so whoever reacts to the event
    // finds the new show already published.
    engine.sync_state();
    engine.emit_event(ipc::events::CueListUpdated{});
    // Without a receiver the old show is destroyed as this function returns, still within the
    // call.
    if (replaced) *replaced = std::move(old_show);
}

}  // namespace tiberlin::core
