#pragma once
// Project load in two halves. Reading, parsing and checking the file needs
// no engine, so the request layer does it before it takes the engine lock:
// a slow disk or a large file never holds up the tick. Replacing the show
// happens under the lock. Together they answer exactly as
// `Engine::load_project_with_error` does, which runs both in turn.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/bindings.hpp"
#include "audio/waveform_disk_cache.hpp"
#include "core/engine/media/files_probed.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/show/cue_list_rows.hpp"
#include "cue/list.hpp"
#include "cue/types/cue.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "timecode/ltc_output.hpp"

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
    // Set by prepare_project_for_load: the cue list as the show will hold
    // it, with its index and rows built (`cues` is then empty), and its
    // media files as probed; otherwise the load does that work itself.
    bool prepared = false;
    cue::CueList list;
    CueListRows rows;
    FilesProbed media_probes;
    LoadReadiness readiness;
    // The cues' LTC output assignments, counted here rather than followed
    // cue by cue under the lock.
    timecode::CueLtcAssignmentCounts ltc_counts;
    // The control cues' health rows, offered to the show's first refresh.
    PreparedControlHealth control_health;
    // Also set by prepare_project_for_load: the workstation's bindings file
    // of the project as read (none: the load reads it itself), and the
    // disk-cache writer the new show starts with (null: the load starts one
    // itself; shared, as the read is kept where only copies may go).
    std::optional<Result<audio::AudioBindingMap>> audio_bindings;
    std::shared_ptr<Result<audio::WaveformDiskCacheWorker>> disk_cache_writer;
};
// The read file, or the failure of the path check, the read or the parse.
using ProjectFileForLoad = std::expected<ProjectFileRead, project::ProjectLoadError>;

// Only a regular file of at most 512 MiB is read ("Not a regular file: {}",
// "Project file is too large: {}", as Io failures).
ProjectFileForLoad read_project_for_load(std::string_view path);

// What the prepare half takes from the engine, under its lock, to work
// without it.
struct LoadPreparation {
    std::vector<std::string> search_roots;
    std::shared_ptr<const util::Clock> clock;
    // None: bindings are kept in memory only, and a load clears them.
    std::optional<audio::AudioBindingStore> bindings_store;
    // Starts the new show's waveform disk-cache writer; safe without the lock.
    std::function<Result<audio::WaveformDiskCacheWorker>()> start_disk_cache_writer;
    ControlHealthInputs control_health;
};
LoadPreparation take_load_preparation(Engine& engine);

// What the load would do to the read cues under the engine lock, done
// without it: each media file that is not where its cue says is looked for
// (beside the project file at `path`, then in `search_roots`) and the cue
// relinked to the one file found, with the length and channels the file
// gives (`clock` stamps the cues changed); beat grids brought to the
// current layout; every media file probed and the cues' readiness worked
// out from it; the cues made the show's list, with its index and rows, and
// the control cues' health rows built; the project's audio bindings read and
// the new disk-cache writer started.
void prepare_project_for_load(ProjectFileRead& read, std::string_view path, const LoadPreparation& preparation);

// What a load or a new show takes away from the old show: its history, cue
// records, rows, waveforms and analysis results. Freeing a large show costs
// about as much as building it, so the holder lets it go once the engine lock
// is released.
struct ReplacedShow {
    std::vector<std::shared_ptr<const void>> parts;
};

// Moves the old show's history, cue list and rows into `old_show`.
void keep_old_show(Engine& engine, ReplacedShow& old_show);
// The same without the history, for a replacement that keeps it (a
// restored autosave).
void keep_old_cue_list(Engine& engine, ReplacedShow& old_show);

// The rest of the load from what `read_project_for_load(path)` gave: the
// show lock first, then the read's failure, then the format version; on
// success the show is replaced. The old show goes into `replaced` when
// given, or is freed before this returns.
std::expected<void, project::ProjectLoadError> finish_project_load(Engine& engine, std::string_view path,
                                                                   ProjectFileForLoad read,
                                                                   ReplacedShow* replaced = nullptr);

}  // namespace tiberlin::core
