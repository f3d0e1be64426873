#pragma once
// Waveform jobs: one worker thread per audio file, owned by the media job
// registry, which serves the waveform from the disk cache, converts it from
// a shared analysis asset or decodes the file, and reports each step on a
// channel of its own. The worker never touches the engine; the tick drains
// the channels.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audio/waveform.hpp"
#include "audio/waveform_cache.hpp"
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
// At most this many cue readiness changes of the jobs' results are applied
// in one pass of the tick, each a new record and an event: a file shared by
// a thousand cues changes them over several passes, the lock let go between.
// Each new record is fresh memory (a cue takes a few KB), whose first touch
// on a virtual machine costs a page fault of tens of microseconds or more,
// and grows the tick thread's heap a page at a time: a pass makes few.
inline constexpr std::size_t kReadinessChangesPerPass = 16;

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
    // The disk-cache entry of these buckets (none when the file could not
    // be stamped), its lists copied by the job: the tick keeps the lists
    // above in memory and hands this to the writer, copying nothing.
    std::optional<audio::WaveformCacheSave> disk_save{};
};

// Fills in what the job renders for the tick (the messages above) and the
// file's version; the file's path names the event's file.
void render_job_event(const std::string& file_path, WaveformJobPeaks& message);
void render_job_event(const std::string& file_path, WaveformJobBuckets& message);
// The disk-cache entry of the rendered buckets, copied from them; none
// without the file's version.
std::optional<audio::WaveformCacheSave> waveform_disk_save(const std::string& file_path,
                                                           const WaveformJobBuckets& message);
struct WaveformJobError {
    std::string message;
    // The file itself failed to decode (not a job that could not run): the
    // engine does not decode this version of it again.
    bool file_failed = false;
    // The version that failed, read by the job (none: unreadable).
    std::optional<util::FileStamp> file_stamp{};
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

// A result of a file the engine had no text of at hand: the text rendered
// from the asset on a job thread, for the tick to send.
struct RenderedAnalysis {
    std::string file_path;
    std::uint64_t elapsed_ms = 0;
    std::shared_ptr<const analysis::AudioAnalysisAsset> asset;
    std::shared_ptr<const AnalysisText> text{};
    // The file's version as the render ended (none: unreadable).
    std::optional<util::FileStamp> file_stamp{};
};

// What one pass of the tick took from the jobs' channels.
struct WaveformJobResults {
    std::map<std::string, WaveformJobPeaks> peaks;  // the latest per path
    std::vector<WaveformJobPeaks> superseded;       // earlier previews of those paths
    std::vector<std::pair<std::string, WaveformJobBuckets>> buckets;
    std::vector<std::pair<std::string, WaveformJobError>> errors;
    std::vector<std::pair<std::string, WaveformJobProgress>> progress;
    std::vector<std::string> cancellations;
    // The channels of the jobs that ended, and the storage the messages
    // above were queued in: both made on the jobs' threads.
    std::vector<util::Receiver<WaveformJobResult>> ended;
    std::vector<util::Receiver<WaveformJobResult>::Batch> storage;
};

}  // namespace tiberlin::core
