#pragma once
// Waveform jobs: one worker thread per audio file, owned by the media job
// registry, which serves the waveform from the disk cache, converts it from
// a shared analysis asset or decodes the file, and reports each step on a
// channel of its own. The worker never touches the engine; the tick drains
// the channels.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/waveform.hpp"
#include "util/channel.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::analysis {
class AudioAnalysisService;
struct AudioAnalysisAsset;
}

namespace tiberlin::core {

// At most this many jobs run at once: fewer while a show plays or is locked.
inline constexpr std::size_t kWaveformJobCapIdle = 8;
inline constexpr std::size_t kWaveformJobCapPlaying = 4;
inline constexpr std::size_t kWaveformJobCapLocked = 2;

struct WaveformJobPeaks {
    std::vector<float> peaks;
    std::vector<float> thumbnail_peaks;
    audio::WaveformMetrics metrics;
    // The params of this preview's waveform_ready event, rendered by the job
    // so that the tick only hands the text on.
    std::shared_ptr<const std::string> event_params{};
    // The file's version as the job sent this (none: unreadable); read by
    // the job, so that the tick opens no file.
    std::optional<util::FileStamp> file_stamp{};
};
struct AnalysisText;

struct WaveformJobBuckets {
    std::vector<audio::WaveformBucket> buckets;
    audio::WaveformMetrics metrics;
    bool is_final = false;  // false for the level-only buckets before the coloured ones
    // The file's analysis result as text, rendered by the job from the asset
    // in memory when it sent this (none without one), and that asset.
    std::shared_ptr<const AnalysisText> analysis{};
    std::shared_ptr<const analysis::AudioAnalysisAsset> analysis_asset{};
    // Taken from the buckets by the job: the peaks, their thumbnail and the
    // params of the "ready" waveform_ready event.
    std::vector<float> peaks{};
    std::vector<float> thumbnail_peaks{};
    std::shared_ptr<const std::string> event_params{};
    std::optional<util::FileStamp> file_stamp{};
};

// Fills in what the job renders for the tick (the messages above) and the
// file's version; the file's path names the event's file.
void render_job_event(const std::string& file_path, WaveformJobPeaks& message);
void render_job_event(const std::string& file_path, WaveformJobBuckets& message);
struct WaveformJobError {
    std::string message;
    // The file itself failed to decode (not a job that could not run): the
    // engine does not decode this version of it again.
    bool file_failed = false;
};
struct WaveformJobProgress {
    std::string stage;
    std::string message;
    std::optional<float> progress;
};
struct WaveformJobCancelled {};

using WaveformJobResult =
    std::variant<WaveformJobPeaks, WaveformJobBuckets, WaveformJobError, WaveformJobProgress, WaveformJobCancelled>;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct PendingWaveform {
    util::Receiver<WaveformJobResult> receiver;
    std::string file_path;
    CancelFlag cancel_flag;
};

// What a worker thread is given.
struct WaveformJobInputs {
    std::string file_path;
    util::Sender<WaveformJobResult> sender;
    std::shared_ptr<analysis::AudioAnalysisService> analysis_service;  // may be null
    CancelFlag cancel_flag;
    std::optional<std::filesystem::path> disk_cache_dir;  // none: no waveform disk cache
};

// The worker's body: runs to its one last message (final buckets, an error
// or a cancellation). Blocking file I/O; never holds the engine lock.
void run_waveform_thread(WaveformJobInputs inputs);

// Runs `job` on a new thread or throws std::system_error; for tests of a
// start that fails.
using WaveformThreadStart = std::function<void(std::function<void()> job)>;

class Engine;

// The analysis service shared by the analysis threads and the first
// waveform disk-cache writer, over the environment's cache folder.
void start_analysis_caches(Engine& engine);
// Starts a new disk-cache writer in place of the old one, whose thread
// finishes what it has queued. A writer that cannot start is logged and the
// engine goes on without one.
void replace_waveform_disk_cache(Engine& engine);
struct MediaWork;
struct FailedMediaFile;
// The failure of the file's current version, if it failed to decode; a
// record of an older version is dropped.
const FailedMediaFile* current_media_failure(MediaWork& media, const std::string& path);
// Stops the disk-cache writer (after its queue), cancels and joins every
// media job thread and every playback stream's decode thread: for the
// engine's way out. The engine goes on working
// afterwards, without disk-cache saves.
void stop_media_jobs(MediaWork& media);
// Forgets every running job (its cancel flag set, its messages never read)
// and every waiting request.
void drop_pending_waveforms(Engine& engine);

}  // namespace tiberlin::core
