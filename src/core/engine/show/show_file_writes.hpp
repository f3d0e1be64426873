#pragma once
// Project saves and autosaves in three steps, so that the engine lock is
// held only for what grows no faster than a pointer per cue:
//
//   1. under the lock, a view: the show as a project document whose cues
//      are the show's own immutable records, and what the write needs;
//   2. without the lock, the file work: the text rendered, written beside
//      its target, flushed and renamed into place, generations rotated;
//   3. under the lock again, the outcome applied: paths, the dirty flag,
//      the state refreshed.
//
// A request takes 1 in its turn and leaves 2 and 3 to the server's
// file-work thread (ipc/server/waiting_requests.hpp), which does them one
// request after another, so that files are written in the order their views
// were taken, holding the show's `file_writes` mutex (taken before the
// engine lock) from 2 to 3.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "project/autosave/autosave_file.hpp"
#include "project/schema/project_file.hpp"
#include "util/atomic_file.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

class Engine;

struct ProjectSaveView {
    std::string path;              // as the request gave it
    std::filesystem::path target;  // the validated path
    project::ProjectFile file;     // shares the show's cue records
    std::optional<std::filesystem::path> autosave_dir;
    util::AtomicWriteFault fault;
    // The dirty flag's revision when the view was taken.
    std::uint64_t dirty_revision = 0;
    // The autosaves this engine wrote of the show (their timestamps).
    std::vector<std::string> own_autosaves;
};

// What the file work of a save did.
struct ProjectSaveWritten {
    Result<void> written;
    // Whether the autosave folder was looked at for files of this project,
    // and then the previous generation as the state names it (autosave.hpp
    // previous_autosave_in).
    bool autosaves_looked_at = false;
    std::optional<std::string> previous_autosave;
};

// Refuses a path that is not valid; stamps the show's modification time
// (kept even when the write then fails).
Result<ProjectSaveView> take_project_save_view(Engine& engine, std::string_view path);
// No engine needed: media paths made relative, the text rendered and
// written, then the autosaves written from this project file deleted.
ProjectSaveWritten write_project_save(ProjectSaveView& view);
// A failed write is answered as it failed. The show stays dirty when it was
// changed after the view was taken.
Result<void> finish_project_save(Engine& engine, const ProjectSaveView& view, ProjectSaveWritten written);

struct AutosaveView {
    std::filesystem::path dir;
    project::AutosaveFile file;  // shares the show's cue records
    util::AtomicWriteFault fault;
    // The dirty flag's revision when the view was taken.
    std::uint64_t dirty_revision = 0;
};

// None when the show has no unsaved changes; "Cannot determine autosave
// directory" without a folder.
Result<std::optional<AutosaveView>> take_autosave_view(Engine& engine);
// What the file work of an autosave did: the latest generation's path, and
// then the previous generation as the state names it (autosave.hpp
// previous_autosave_in).
// The timestamp the text was written with, and what the write stepped
// around (project/autosave/autosave_manager.hpp).
struct AutosaveWritten {
    Result<std::filesystem::path> latest;
    std::optional<std::string> previous{};
    std::vector<std::string> warnings{};
    std::string timestamp{};
    // Nothing written: a save wrote the show as the view saw it.
    bool superseded = false;
};

// What a finished autosave answers.
struct AutosaveDone {
    std::string path;  // the latest file's
    std::vector<std::string> warnings;
};

// No engine needed.
AutosaveWritten write_autosave(const AutosaveView& view);
// The show stays dirty.
Result<AutosaveDone> finish_autosave(Engine& engine, AutosaveWritten written);
// {"saved": true, "path", "warnings"}, the warnings omitted when there are none.
json::Value autosave_reply(AutosaveDone done);

// The mutex held by the file work of every request that writes show files,
// from its write to its outcome.
std::mutex& show_file_writes(Engine& engine);

}  // namespace tiberlin::core
