#pragma once
// Media files looked at before the engine lock is taken. A show being
// loaded has every file probed with the lock free; while a scope below
// lives, the readiness computed on its thread takes those probes instead of
// opening each file again under the lock. A path not in the map is looked
// at as always. A cue edit hands its new file's probe the same way, and the
// file's version for the waveform it asks for.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cue/types/enums.hpp"
#include "util/file_read.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::cue {
struct Cue;
class CueList;
class CueRecords;
}  // namespace tiberlin::cue

namespace tiberlin::core {

class MediaWork;

using FilesProbed = std::unordered_map<std::string, util::FileProbe>;
// Files' versions (size and modification time), none for a file not there.
using FileVersions = std::unordered_map<std::string, std::optional<util::FileStamp>>;

// The media path a cue's readiness is worked out from: an audio cue's file,
// a video cue's video, an image cue's image; none for the other kinds.
const std::optional<std::string>* readiness_media_path(const cue::Cue& cue);

// What the waveform cache and the decode failures make of the readiness of
// an audio cue whose readable file is `path`; none while nothing is known.
std::optional<cue::MediaReadiness> known_waveform_readiness(MediaWork& media, const std::string& path);

// The readiness the waveform cache gives an audio cue of each file whose
// waveform it holds finished (ready, or preview ready for a preview alone),
// taken under the lock for work done without it: the cache holds a few
// dozen files.
using WaveformVerdicts = std::unordered_map<std::string, cue::MediaReadiness>;
WaveformVerdicts finished_waveform_verdicts(const MediaWork& media);

// Every media file the cues name, looked at once each: for a request that
// puts these cues in the show, done before it takes the engine lock.
FilesProbed probe_media_files(const cue::CueRecords& cues);

class FilesProbedScope {
public:
    explicit FilesProbedScope(const FilesProbed& probed, const FileVersions* versions = nullptr);
    ~FilesProbedScope();
    FilesProbedScope(const FilesProbedScope&) = delete;
    FilesProbedScope& operator=(const FilesProbedScope&) = delete;

private:
    const FilesProbed* outer_;
    const FileVersions* outer_versions_;
};

// The file's version: the one a scope on this thread holds for it, else
// looked at now. The waveform cache and the decode failures are checked
// against it.
std::optional<util::FileStamp> file_version(const std::string& path);

// What a cue's files make its readiness: `now`, unless its audio file is
// there (`wants_waveform`), when the waveform cache and the decode failures
// have the last word. A change is announced from `before`, the readiness the
// cue had when the step was planned: the list may hold one settled since.
struct ReadinessStep {
    std::size_t position;
    cue::MediaReadiness now;
    bool wants_waveform;
    cue::MediaReadiness before;
};

// The readiness a loaded show's cues take from their files, worked out
// before the engine lock from the probes, as Engine::recompute_all_readiness
// would work it out once the load has emptied the waveform cache: each id
// at its first cue; an audio file that is there wants a waveform.
struct LoadReadiness {
    struct Change {
        ReadinessStep step;
        // The length of the change's event line in `announcements`; 0: the
        // change announces nothing.
        std::size_t announcement_size = 0;
    };
    std::vector<Change> changes;  // in list order
    // The changes' events as announced, written here as lines joined by line
    // feeds, in the changes' order: under the lock they are queued as one
    // item, unless a cue's file turns out failed there.
    std::string announcements;
};

// Sets each cue's readiness to what its files give it, and tells what changed.
LoadReadiness plan_load_readiness(std::vector<cue::Cue>& cues, const FilesProbed& probed);
// Engine::apply_load_readiness takes the plan under the lock, on the loaded
// list it was made for: a file whose current version failed to decode makes
// its cue failed and wants no waveform; each change is announced, and the
// waveforms queued for the tick, as recompute_all_readiness with queued
// requests does.

// The cues of a list that recompute_all_readiness would look at again,
// found before the engine lock from the probes: each id at its first cue,
// leaving out the cues whose files give them the readiness they hold. Only
// the audio cues whose file is there need the engine's waveform cache, so
// under the lock (Engine::apply_snapshot_readiness, on the list the plan was
// made for) only they are looked at further.
struct SnapshotReadiness {
    std::vector<ReadinessStep> steps;  // in list order
};

// The files whose waveforms one pass over the list asked for already.
struct WaveformsAsked {
    std::unordered_set<std::string> paths;
};

SnapshotReadiness plan_snapshot_readiness(const cue::CueList& list, const FilesProbed& probed);

// Before the lock too: each planned cue that wants a waveform takes the
// readiness the waveform cache gave its file as the restore began
// (`verdicts`), which is what the cache most likely gives it under the lock
// (the show's own cues of that file may still show an older one while the
// tick takes a finished waveform in a few cues at a time); for a file with
// no finished waveform there, the readiness the show's audio cues of it
// hold (`held`, the show's records when the restore began), ready or preview
// ready. A cue the show holds just so takes the show's own record, any other
// is copied here; under the lock the cache only confirms each verdict, and a
// cue is copied there only when its verdict changed meanwhile.
void settle_snapshot_readiness(cue::CueList& list, const SnapshotReadiness& plan, const cue::CueRecords& held,
                               const WaveformVerdicts& verdicts);

}  // namespace tiberlin::core
