#pragma once
// Capturing LTC from an audio input: the capture callback decodes the
// chosen channel itself, follows the lock and queues each locked frame for
// the passes that hand frames and status on (the engine's tick at its own
// pace, the worker when woken); also the stream set-up and the list of
// inputs the front end chooses from.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/describe.hpp"
#include "platform/devio/devio.hpp"
#include "timecode/ltc_decoder.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/timecode_rate.hpp"
#include "util/doorbell.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"

namespace tiberlin::timecode::ltc_input {

// The audio host to capture from, asked afresh at every attempt (the
// platform's, or a virtual one in tests).
using HostSource = std::function<Result<std::shared_ptr<platform::devio::Host>>()>;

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

// Everything the capture callback shares with the passes over its stream.
// The callback's side (begin_buffer, push_sample, end_buffer, fail) never
// locks, allocates, logs or blocks: it decodes, follows the lock, queues
// locked frames in a single-producer ring, publishes its status in atomics
// and at most rings the worker's doorbell. The passes' side is one thread
// at a time; what a pass decides about the lock (the code went stale, the
// engine fell behind) reaches the callback as a request it takes up at its
// next buffer.
class LtcCapture {
public:
    // A lock is complete on this many consecutive frames.
    static constexpr std::uint32_t kLockFrames = 3;
    static constexpr std::size_t kQueueSize = kFrameChannelCapacity;

    // What the callback last made of the code.
    struct Status {
        LtcInputState state = LtcInputState::no_signal;
        bool ever_locked = false;
        // Moves with every decoded frame and every request taken up.
        std::uint32_t version = 0;
        // Moves with every frame that counts as code arriving: each frame
        // of a lock being built and each locked frame.
        std::uint16_t arrivals = 0;
    };
    // The address of the last decoded frame.
    struct Received {
        std::uint64_t frame_count = 0;
        TimecodeRate rate = TimecodeRate::fps25;

        bool operator==(const Received&) const = default;
    };
    struct Queued {
        LtcFrameEvent event;
        // The captured sample, counted from the stream's start, that completed it.
        std::uint64_t at_sample = 0;
        // Which reset of the lock it follows; see `request_reset`.
        std::uint32_t epoch = 0;
    };

    // `bell` (none: nobody is woken) is rung for the first frame of each
    // lock, when a queued frame has waited `relay_after` samples, and when
    // the stream fails.
    LtcCapture(std::uint32_t sample_rate, TimecodeRate configured_rate, std::shared_ptr<const util::Clock> clock,
               std::shared_ptr<util::Doorbell> bell, std::uint64_t relay_after);

    // ---- The capture callback ----
    // Takes up a pass's request before the buffer's samples.
    void begin_buffer() noexcept;
    void push_sample(float x) noexcept {
        ++sample_index_;
        if (std::isfinite(x)) peak_ = std::max(peak_, std::fabs(x));
        if (auto frame = decoder_.push_sample(x)) on_frame(*frame);
    }
    // Publishes the status and rings the bell when due.
    void end_buffer() noexcept;
    // The stream reported an error.
    void fail() noexcept;

    // ---- The passes ----
    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
    std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    // Samples captured so far.
    std::uint64_t captured() const noexcept { return captured_.load(std::memory_order_acquire); }
    Status status() const noexcept;
    std::optional<Received> received() const noexcept;
    // The loudest finite sample magnitude since the last call.
    float take_peak() noexcept;
    // The oldest queued frame, left in the queue.
    const Queued* front() const noexcept;
    void pop() noexcept;
    // Asks the callback to forget the lock under way and show `state`, at
    // its next buffer; with `unless_changed_since`, only if its status
    // version is still that one (no frame decoded meanwhile). A request not
    // yet taken up is replaced, except that a forced one (without the
    // version) is never replaced by a conditional one. Returns the epoch of
    // the frames queued once a forced request is taken up (the epoch stays
    // the same otherwise): frames of another epoch belong to the lock it
    // ended.
    std::uint32_t request_reset(LtcInputState state, std::optional<std::uint32_t> unless_changed_since) noexcept;
    // The state a request not yet taken up asks for.
    std::optional<LtcInputState> requested_state() const noexcept;

private:
    void on_frame(const DecodedLtcFrame& frame) noexcept;
    void clear_lock_tracking() noexcept;
    bool queue(const Queued& item) noexcept;

    // Fixed at the start.
    const std::uint32_t sample_rate_;
    const TimecodeRate configured_rate_;
    const std::shared_ptr<const util::Clock> clock_;
    const std::shared_ptr<util::Doorbell> bell_;
    const std::uint64_t relay_after_;

    // The callback's own.
    NativeLtcDecoder decoder_;
    std::uint64_t sample_index_ = 0;
    float peak_ = 0.0f;
    LtcInputState state_ = LtcInputState::no_signal;
    bool ever_locked_ = false;
    std::uint32_t version_ = 0;
    std::uint16_t arrivals_ = 0;
    std::uint32_t epoch_ = 0;
    std::optional<std::uint64_t> previous_frame_;
    std::uint32_t consecutive_frames_ = 0;
    // A locked stream jumped: the next frame sent starts a fresh lock.
    bool jumped_ = false;
    bool wake_ = false;
    std::uint64_t relayed_at_ = UINT64_MAX;  // the queue's read index the bell was last rung for

    // Published by the callback.
    std::atomic<std::uint64_t> status_{0};
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> captured_{0};
    std::atomic<std::uint32_t> peak_bits_{0};
    std::atomic<bool> failed_{false};
    std::array<Queued, kQueueSize> queue_{};
    std::atomic<std::uint64_t> write_{0};
    // Published by the passes.
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> request_{0};
    std::uint32_t next_epoch_ = 0;  // the passes' own
};

// One audio input that can carry LTC.
struct LtcInputDevice {
    std::string fingerprint;  // "input:" and 16 lower-case hex digits
    std::string name;
    std::uint16_t channels = 0;  // the most input channels over its configurations

    bool operator==(const LtcInputDevice&) const = default;
};

// The device's descriptor: its name, its highest input channel count and
// the fingerprint of the two.
Result<LtcInputDevice> info(platform::devio::Device& device);

// The host's inputs, in its order: devices with input whose descriptor can
// be read and that have a channel.
Result<std::vector<LtcInputDevice>> devices(platform::devio::Host& host);

// Opens and starts an input stream on `device` whose callback feeds channel
// `channel` of every captured frame, converted to f32, to `capture`; a
// stream error marks it failed.
Result<std::unique_ptr<platform::devio::InputStream>> capture(platform::devio::Device& device,
                                                              const platform::devio::InputStreamConfig& config,
                                                              std::uint16_t channel,
                                                              std::shared_ptr<LtcCapture> capture);

}  // namespace tiberlin::timecode::ltc_input

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(timecode::ltc_input::LtcInputDevice, "LtcInputDevice",
                       member("fingerprint", &T::fingerprint),
                       member("name", &T::name),
                       member("channels", &T::channels));

}  // namespace tiberlin::json

// Compiled once, in capture.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::ltc_input::LtcInputDevice)
