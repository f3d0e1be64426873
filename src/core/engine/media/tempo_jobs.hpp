#pragma once
// Beat-grid and first-beat analyses of a cue's file: one thread per job
// (owned by the media job registry), reporting on a channel of its own that the tick drains; the results
// kept per file version; and the analysis result last sent per file. The
// jobs are advisory: they give way to a locked or playing show, and a result
// of a job started before the show claimed the machine is thrown away.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/audio_analysis_result.hpp"
#include "analysis/beat_grid_suggestion.hpp"
#include "analysis/bpm_reference.hpp"
#include "analysis/first_beat_suggestion.hpp"
#include "core/engine/media/analysis_text.hpp"
#include "util/channel.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::analysis {
class AudioAnalysisService;
}

namespace tiberlin::core {

// Jobs at once of each kind: none while the show is locked, and no
// first-beat job and one beat-grid job while audio plays.
struct TempoJobCaps {
    std::size_t beat_grid = 0;
    std::size_t first_beat = 0;
};
TempoJobCaps tempo_job_caps(bool show_locked, bool playback_active);

struct TempoJobProgress {
    std::string stage;
    std::string message;
    std::optional<float> progress;
};
struct TempoJobFailed {
    std::string reason;
};
struct TempoJobCancelled {};

// The file version of `path` as the result maps store it: size and
// modification time in whole milliseconds (0 before the epoch); none when
// its metadata cannot be read.
struct TempoFileVersion {
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;
    bool operator==(const TempoFileVersion&) const = default;
};
std::optional<TempoFileVersion> tempo_file_version(const std::string& path);
// The same from a stamp a job read.
std::optional<TempoFileVersion> tempo_file_version(const std::optional<util::FileStamp>& stamp);

// Whether a stored result (a suggestion, an analysis text) was made from
// the file's version `version`.
template <class Stored>
bool stored_is_current(const Stored& stored, const std::optional<TempoFileVersion>& version) {
    return version && version->size == stored.file_size && version->modified_ms == stored.file_modified_ms;
}

// A cue's file version as a request read it with the engine lock let go.
struct TempoFileLook {
    std::string path;
    std::optional<TempoFileVersion> version;
};

// A job's suggestion with the version of its file the thread read as it
// ended: the tick keeps the suggestion under that version without looking
// at the file itself under the engine lock.
template <class Suggestion>
struct TempoJobDone {
    Suggestion suggestion;
    std::optional<TempoFileVersion> file_version;
};

// One message of an analysis thread; everything but progress is its last.
using BeatGridJobResult =
    std::variant<TempoJobDone<analysis::BeatGridSuggestion>, TempoJobFailed, TempoJobCancelled, TempoJobProgress>;
using FirstBeatJobResult =
    std::variant<TempoJobDone<analysis::FirstBeatSuggestion>, TempoJobFailed, TempoJobCancelled, TempoJobProgress>;

using TempoCancelFlag = std::shared_ptr<std::atomic<bool>>;

struct PendingBeatGridJob {
    util::Receiver<BeatGridJobResult> receiver;
    std::string cue_id;
    TempoCancelFlag cancel_flag;
    std::uint64_t generation = 0;  // the advisory generation at its start
    // What it was asked with, kept beside its stored result.
    std::string file_path;
    std::optional<analysis::bpm_analysis::BpmReference> reference;
};

struct PendingFirstBeatJob {
    util::Receiver<FirstBeatJobResult> receiver;
    std::string cue_id;
    TempoCancelFlag cancel_flag;
    std::uint64_t generation = 0;
    std::string file_path;
    double bpm = 0.0;
};

// A suggestion with the file version it was made from and the request
// parameters it answers.
struct StoredBeatGrid {
    analysis::BeatGridSuggestion suggestion;
    std::uint64_t file_size = 0;
    std::uint64_t file_modified_ms = 0;
    std::optional<analysis::bpm_analysis::BpmReference> reference;
};
struct StoredFirstBeat {
    analysis::FirstBeatSuggestion suggestion;
    std::uint64_t file_size = 0;
    std::uint64_t file_modified_ms = 0;
    double bpm = 0.0;
};

// Runs `job` on a new thread or throws std::system_error; for tests.
using TempoThreadStart = std::function<void(std::function<void()> job)>;

class MediaWork;
struct MediaWorkTestView;

// The media work's beat-grid and first-beat jobs and the per-file results;
// only the media work reaches in.
class TempoAnalysisJobs {
private:
    friend class MediaWork;
    friend struct MediaWorkTestView;

    std::vector<PendingBeatGridJob> pending_beat_grid_jobs;    // in start order
    std::vector<PendingFirstBeatJob> pending_first_beat_jobs;  // in start order
    // By file path, exact.
    std::unordered_map<std::string, StoredBeatGrid> beat_grid_results;
    std::unordered_map<std::string, StoredFirstBeat> first_beat_results;
    // The result last sent for each file, its large members as text.
    std::unordered_map<std::string, EmittedAnalysis> emitted_analysis;
    // The size past which the maps above drop the files no cue uses.
    std::size_t trim_results_at = 256;
    TempoThreadStart thread_start;  // empty: a thread owned by the media job registry
};

// What one pass of the tick took from the jobs of one kind.
template <class Job, class Suggestion>
struct TempoJobResults {
    std::vector<std::pair<std::string, TempoJobProgress>> progress;  // by cue id
    // The ended job with its result and the file version it was made from.
    std::vector<std::pair<Job, TempoJobDone<Suggestion>>> done;
    std::vector<std::pair<std::string, std::string>> failed;  // cue id, reason
    std::vector<std::string> cancelled;  // cue ids
};
using BeatGridJobResults = TempoJobResults<PendingBeatGridJob, analysis::BeatGridSuggestion>;
using FirstBeatJobResults = TempoJobResults<PendingFirstBeatJob, analysis::FirstBeatSuggestion>;

// What a beat-grid or first-beat thread is given.
struct BeatGridThreadInputs {
    std::string file_path;
    util::Sender<BeatGridJobResult> sender;
    TempoCancelFlag cancel_flag;
    std::shared_ptr<analysis::AudioAnalysisService> analysis_service;  // may be null
    std::optional<analysis::bpm_analysis::BpmReference> reference;
    std::uint64_t duration_ms = 0;
};
struct FirstBeatThreadInputs {
    std::string file_path;
    util::Sender<FirstBeatJobResult> sender;
    TempoCancelFlag cancel_flag;
    std::shared_ptr<analysis::AudioAnalysisService> analysis_service;  // may be null
    double bpm = 0.0;
};

// The threads' bodies: blocking file I/O, never the engine lock.
void run_beat_grid_thread(BeatGridThreadInputs inputs);
void run_first_beat_thread(FirstBeatThreadInputs inputs);

}  // namespace tiberlin::core
