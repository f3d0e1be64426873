#pragma once
// Autosave and crash recovery: the whole show written to the per-user
// autosave folder in two generations, and read back into the running engine
// after a crash. Called with the engine lock held, apart from the file work
// that takes only the folder: a request writes its autosave without the lock,
// in the steps of show_file_writes.hpp, and reads, lists and deletes the
// files without it too. Only requests, one at a time, change the folder.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tiberlin::json {
class Value;
}
namespace tiberlin::project {
struct AutosaveFile;
}

namespace tiberlin::core {

class Engine;
struct ReplacedShow;         // core/engine/show/project_load.hpp
struct SnapshotPreparation;  // core/engine/show/snapshot_restore.hpp

// {"available", "has_latest", "has_previous", "latest", "previous"} of the
// autosave folder `dir`, or {"available": false} without a usable folder
// (none: the engine has none); reads the ends of both files, and offers
// neither when the project file it was written from was saved after it.
json::Value recovery_status_in(const std::optional<std::filesystem::path>& dir);
// After a save of the project file `project_path`: deletes the autosaves
// written from it and those this engine wrote of the show (`timestamps`:
// ShowDocument::own_autosaves), which are older than the file now; others
// stay. Whether the folder was there to look in.
bool discard_autosave_files_of_project(const std::filesystem::path& dir, const std::filesystem::path& project_path,
                                       const std::vector<std::string>& timestamps);
// At start-up: a warning naming the latest autosave recovery would restore,
// its time and the method that restores it; nothing when there is none.
void log_recovery_offer(const std::optional<std::filesystem::path>& dir);
// The previous generation's path as the state shows it when the file
// exists in `dir`; none without. File work: made without the engine lock.
std::optional<std::string> previous_autosave_in(const std::optional<std::filesystem::path>& dir);
// Deleting both autosave files, in two steps: the files of the folder `dir`
// deleted, then the engine told what previous_autosave_in found after,
// which answers {"discarded": true}.
void discard_autosave_files(const std::optional<std::filesystem::path>& dir);
json::Value autosave_files_discarded(Engine& engine, std::optional<std::string> previous);
// Restoring an autosave, in two steps: the generation read from the folder
// `dir` (an interrupted write completed first), then put in the engine's
// place, which answers {"restored": true, "from": "latest" | "previous"}.
enum class AutosaveGeneration { latest, previous };
Result<project::AutosaveFile> read_autosave_generation(const std::optional<std::filesystem::path>& dir,
                                                       AutosaveGeneration generation);
json::Value restore_autosave_generation(Engine& engine, project::AutosaveFile file, AutosaveGeneration generation,
                                        ReplacedShow* replaced = nullptr, SnapshotPreparation* prepared = nullptr);
// Replaces the show with an autosave (taken over), settings, variables and
// outputs included; the show is dirty until saved. The old show's cue list
// goes into `replaced` when given, for its holder to free once the engine
// lock is let go, or is freed before this returns. The list `prepared` built
// from the file's cues off the lock is taken in (show/snapshot_restore.hpp).
void restore_autosave_file(Engine& engine, project::AutosaveFile file, ReplacedShow* replaced = nullptr,
                           SnapshotPreparation* prepared = nullptr);

}  // namespace tiberlin::core
