#pragma once
// Project load in two halves. Reading, parsing and checking the file needs
// no engine, so the request layer does it before it takes the engine lock:
// a slow disk or a large file never holds up the tick. Replacing the show
// happens under the lock. Together they answer exactly as
// `Engine::load_project_with_error` does, which runs both in turn.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cue/types/cue.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"

namespace tiberlin::util {
class Clock;
}

namespace tiberlin::core {

class Engine;

// A project file read and parsed: its document, with the cue list moved out
// into `cues` and their media paths made absolute.
struct ProjectFileRead {
    project::ProjectFile file;
    std::vector<cue::Cue> cues;
    // Whether the media that moved with the show folder were already looked
    // for (find_moved_media_for_load); otherwise the load looks itself.
    bool moved_media_found = false;
};
// The read file, or the failure of the path check, the read or the parse.
using ProjectFileForLoad = std::expected<ProjectFileRead, project::ProjectLoadError>;

// Only a regular file of at most 512 MiB is read ("Not a regular file: {}",
// "Project file is too large: {}", as Io failures).
ProjectFileForLoad read_project_for_load(std::string_view path);

// Looks for each media file of the read cues that is not where the cue
// says (beside the project file at `path`, then in `search_roots`) and
// relinks the cue to the one file found, with the length and channels the
// file gives; `clock` stamps the cues changed. What the load would do under
// the engine lock, done on the read file without it.
void find_moved_media_for_load(ProjectFileRead& read, std::string_view path,
                               const std::vector<std::string>& search_roots, const util::Clock& clock);

// The rest of the load from what `read_project_for_load(path)` gave: the
// show lock first, then the read's failure, then the format version; on
// success the show is replaced.
std::expected<void, project::ProjectLoadError> finish_project_load(Engine& engine, std::string_view path,
                                                                   ProjectFileForLoad read);

}  // namespace tiberlin::core
