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
// A request does 1–3 while holding the show's `file_writes` mutex (taken
// before the engine lock), so that files are written in the order their
// views were taken. Engine::save_project and autosave() do all three under
// the one lock, for a caller that has the engine to itself.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
};

// None when the show has no unsaved changes; "Cannot determine autosave
// directory" without a folder.
Result<std::optional<AutosaveView>> take_autosave_view(Engine& engine);
// What the file work of an autosave did: the latest generation's path, and
// then the previous generation as the state names it (autosave.hpp
// previous_autosave_in).
struct AutosaveWritten {
    Result<std::filesystem::path> latest;
    std::optional<std::string> previous{};
};

// No engine needed.
AutosaveWritten write_autosave(const AutosaveView& view);
// The latest file's path; the show stays dirty.
Result<std::string> finish_autosave(Engine& engine, AutosaveWritten written);

// The mutex every request that writes show files holds from its view to its
// outcome.
std::mutex& show_file_writes(Engine& engine);

}  // namespace tiberlin::core
