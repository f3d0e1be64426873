#pragma once
// The LTC input worker: one background thread that opens the configured
// input and reopens it after device errors. The capture callback decodes
// and follows the lock itself (see LtcCapture); passes over what it made
// send each locked frame to the engine through a bounded channel and
// publish the status at most every 50 ms. The engine's tick runs the passes
// at its own pace (`tick_pass`); the thread runs one only when the callback
// rings it: for the first frame of a lock, which wakes the engine, and when
// frames wait longer than the tick should leave them.
//
// The work is split into steps (open a stream, one pass) that the thread
// body and the tick run, and tests drive by hand with their own notion of
// the time since the worker started. The thread and the tick count that
// time on the engine's clock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "timecode/ltc_input/capture.hpp"
#include "timecode/ltc_input_config.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/timecode_rate.hpp"
#include "util/channel.hpp"
#include "util/doorbell.hpp"
#include "util/time_text.hpp"
#include "util/wakeup.hpp"

namespace tiberlin::timecode::ltc_input {

class LtcInputWorker;

// What the worker publishes and the manager copies without waiting; and,
// while the worker's thread runs, the worker itself, for the engine's tick
// to run its passes (`tick_pass`).
struct SharedSummary {
    std::mutex mutex;
    LtcInputSummary summary;
    // Held through each step of the worker's thread; the tick only tries it.
    std::mutex steps;
    LtcInputWorker* worker = nullptr;  // guarded by `steps`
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
    // What the thread sleeps on between passes: rung by the capture callback
    // and by whoever sets the stop flag (the worker makes its own when none
    // is given).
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
    // One pass over what the callback made since the last: hands the
    // queued frames to the channel and publishes the status when due;
    // false once the stream has failed.
    bool capture_pass(std::uint64_t now_ms);
    // Drops the stream and what it captured.
    void close_stream();
    // A locked frame waits for a pass.
    bool has_backlog() const;
    // Milliseconds since the worker was made, on the engine's clock: the
    // `now_ms` of the thread's and the tick's steps.
    std::uint64_t elapsed_ms() const;

    const LtcInputSummary& summary() const { return summary_; }

private:
    struct Stream;
    void hand_on_frames();
    void publish();
    bool fail_open(std::string text);  // false, for open_stream to return

    WorkerSetup setup_;
    util::MonoTime started_;
    LtcInputSummary summary_;
    std::unique_ptr<Stream> stream_;
    std::uint64_t overrun_threshold_ = 0;
    // Frames of another epoch belong to a lock a pass ended.
    std::uint32_t epoch_ = 0;
    std::uint16_t seen_arrivals_ = 0;
    std::optional<LtcCapture::Received> seen_received_;
    std::uint64_t last_frame_ms_ = 0;
    std::uint64_t last_publish_ms_ = 0;
};

// The thread body: opens and reopens until `stop` is set; checks the flag
// before every pass and whenever the bell wakes it.
void worker(WorkerSetup setup, std::shared_ptr<const std::atomic<bool>> stop);

// A pass of the running worker for the engine's tick, unless the worker's
// thread is in a step of its own (opening a device may take a while): the
// tick never waits for it. Nothing when no worker runs. Whether a pass ran.
bool tick_pass(SharedSummary& shared);

}  // namespace tiberlin::timecode::ltc_input
