#pragma once
// The LTC input worker: one background thread that opens the configured
// input, decodes the captured channel, decides when the code is locked,
// sends each locked frame to the engine through a bounded channel and
// publishes its status at most every 50 ms. It reopens the stream after
// device errors and recovers from capture overruns by itself.
//
// The work is split into steps (open a stream, one capture pass) that the
// thread body runs as captured blocks arrive (it sleeps on a doorbell that
// the capture callback rings, never polling) and tests drive by hand with
// their own notion of the time since the worker started.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "timecode/ltc_decoder.hpp"
#include "timecode/ltc_input/capture.hpp"
#include "timecode/ltc_input_config.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/timecode_rate.hpp"
#include "util/channel.hpp"
#include "util/doorbell.hpp"
#include "util/time_text.hpp"
#include "util/wakeup.hpp"

namespace tiberlin::timecode::ltc_input {

// One locked frame, as sent to the engine.
struct LtcFrameEvent {
    util::MonoTime received_at{};
    std::uint32_t hours = 0;
    std::uint32_t minutes = 0;
    std::uint32_t seconds = 0;
    std::uint32_t frames = 0;
    TimecodeRate rate = TimecodeRate::fps25;
    // The frame that completed a lock (or followed a jump within one).
    bool first_after_lock = false;
};

inline constexpr std::size_t kFrameChannelCapacity = 64;

// What the worker publishes and the manager copies without waiting.
struct SharedSummary {
    std::mutex mutex;
    LtcInputSummary summary;
};

inline constexpr std::string_view kDeviceUnavailable = "Selected LTC input device is unavailable";
inline constexpr std::string_view kDeviceAmbiguous =
    "LTC device identity is ambiguous; rename duplicate devices in the operating system";
inline constexpr std::string_view kChannelUnavailable = "Selected physical input channel is unavailable";
inline constexpr std::string_view kCaptureOverrun = "LTC capture overrun; reacquiring";

struct WorkerSetup {
    LtcInputConfig config;
    TimecodeRate configured_rate = TimecodeRate::fps25;
    HostSource host;
    util::BoundedSender<LtcFrameEvent> frames;
    std::shared_ptr<SharedSummary> shared;
    // Stamps the frames, on the engine's clock.
    std::shared_ptr<const util::Clock> clock;
    // What the thread sleeps on between captured blocks: rung by the capture
    // callback and by whoever sets the stop flag (the worker makes its own
    // when none is given).
    std::shared_ptr<util::Doorbell> bell;
    // Rung for the first frame of a lock (or after a jump), so the engine
    // takes a new lock up at once.
    std::shared_ptr<util::Wakeup> on_frame;
};

class LtcInputWorker {
public:
    explicit LtcInputWorker(WorkerSetup setup);
    ~LtcInputWorker();
    LtcInputWorker(const LtcInputWorker&) = delete;
    LtcInputWorker& operator=(const LtcInputWorker&) = delete;

    // One attempt to open the configured input; false (device_unavailable
    // published) when it fails. `now_ms` counts from the worker's start.
    bool open_stream(std::uint64_t now_ms);
    // One pass over what was captured; false once the stream has failed.
    bool capture_pass(std::uint64_t now_ms);
    // Drops the stream and its ring.
    void close_stream();
    // A wake's worth of captured samples waits already.
    bool has_backlog() const;
    // How long the thread may sleep, with no block captured, before the
    // next publication is due (while code comes, its frames' wakes publish,
    // and this only covers a device that stalls).
    std::uint64_t ms_until_publication(std::uint64_t now_ms) const;

    const LtcInputSummary& summary() const { return summary_; }

private:
    struct Stream;
    void lock_step(const DecodedLtcFrame& frame, std::uint64_t now_ms);
    void clear_lock_tracking();
    void publish();
    void fail_open(std::string text);

    WorkerSetup setup_;
    LtcInputSummary summary_;
    std::unique_ptr<Stream> stream_;
    std::optional<NativeLtcDecoder> decoder_;
    std::uint64_t overrun_threshold_ = 0;
    std::optional<std::uint64_t> previous_frame_;
    std::uint32_t consecutive_frames_ = 0;
    std::uint64_t last_frame_ms_ = 0;
    bool ever_locked_ = false;
    // A locked stream jumped: the next frame sent starts a fresh lock.
    bool jumped_ = false;
    std::uint64_t last_publish_ms_ = 0;
    float peak_ = 0.0f;
};

// The thread body: opens, captures and reopens until `stop` is set; checks
// the flag before every pass and whenever the bell wakes it.
void worker(WorkerSetup setup, std::shared_ptr<const std::atomic<bool>> stop);

}  // namespace tiberlin::timecode::ltc_input
