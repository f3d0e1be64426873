/*
 * Turns raw input buffers into a stream of locked LTC frames and hands pass requests back to the
 * callback. A buffer goes through begin_buffer, one push_sample per audio frame and end_buffer, in
 * that order; when the decoder completes an LTC frame, on_frame steps the lock and queues the
 * frame once locked. The two sides meet in packed 64-bit atomics, so related fields are read
 * together, and in a ring whose write index belongs to the callback and whose read index belongs
 * to the passes. The free functions at the end describe the devices and tie a stream to one
 * LtcCapture.
 */
#include "timecode/ltc_input/capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "audio/device.hpp"
#include "timecode/timecode.hpp"

namespace tiberlin::timecode::ltc_input {

namespace devio = platform::devio;

namespace {

// Copies the bytes out rather than casting the pointer, so the untyped buffer is read correctly at
// any alignment and within the aliasing rules.
template <class T>
T load(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// One channel of every frame, decoded as it comes; constant work a frame,
// nothing locked or allocated.
template <class T, class Convert>
void push_channel(const devio::InputBuffer& buffer, std::uint16_t channel, LtcCapture& capture, Convert convert) {
    // Without data or without that channel the whole buffer is skipped: no sample is pushed, so
    // the sample count stands still.
    if (buffer.data == nullptr || channel >= buffer.channels) return;
    const auto* bytes = static_cast<const unsigned char*>(buffer.data);
    // Samples are interleaved: with 2 channels, channel 1 of frame 3 is sample 3 * 2 + 1 = 7, at
    // byte 14 for 16-bit samples.
    for (std::size_t f = 0; f < buffer.frames; ++f)
        capture.push_sample(convert(load<T>(bytes + (f * buffer.channels + channel) * sizeof(T))));
}

// Integer formats are scaled by half their range, so -32768 as I16 becomes -1.0 and 32767 just
// under 1.0; U16 is centred first, so 32768 becomes 0.0 and 0 becomes -1.0.
void push_buffer(const devio::InputBuffer& buffer, std::uint16_t channel, LtcCapture& capture) {
    switch (buffer.format) {
        case devio::SampleFormat::I16:
            push_channel<std::int16_t>(buffer, channel, capture, [](std::int16_t x) { return x / 32768.0f; });
            break;
        case devio::SampleFormat::I32:
            // Divided as a double, which holds every 32-bit integer exactly; the only rounding is
            // the cast to float.
            push_channel<std::int32_t>(buffer, channel, capture,
                                       [](std::int32_t x) { return static_cast<float>(x / 2147483648.0); });
            break;
        case devio::SampleFormat::U16:
            push_channel<std::uint16_t>(buffer, channel, capture,
                                        [](std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; });
            break;
        case devio::SampleFormat::F32:
            push_channel<float>(buffer, channel, capture, [](float x) { return x; });
            break;
        case devio::SampleFormat::F64:
            push_channel<double>(buffer, channel, capture, [](double x) { return static_cast<float>(x); });
            break;
        default:
            break;  // refused before a stream is built
    }
}

// The status word: version (bits 0-31), arrivals (32-47), state (48-55),
// ever locked (56).
constexpr std::uint64_t pack_status(const LtcCapture::Status& s) {
    // Each field is widened to 64 bits before its shift, as shifting a narrower integer by 32 or
    // more is undefined. Version 5 with 2 arrivals fills the low 48 bits with 0x000200000005.
    return std::uint64_t{s.version} | std::uint64_t{s.arrivals} << 32 |
           std::uint64_t{static_cast<std::uint8_t>(s.state)} << 48 | std::uint64_t{s.ever_locked} << 56;
}

// The received word: frame count (bits 0-55), rate (56-62), present (63).
constexpr std::uint64_t kReceivedPresent = std::uint64_t{1} << 63;
constexpr std::uint64_t kFrameCountMask = (std::uint64_t{1} << 56) - 1;

// The request word: version (bits 0-31), epoch (32-55), state (56-61),
// forced (62), pending (63).
constexpr std::uint64_t kRequestPending = std::uint64_t{1} << 63;
constexpr std::uint64_t kRequestForced = std::uint64_t{1} << 62;
constexpr std::uint32_t kEpochMask = (std::uint32_t{1} << 24) - 1;

// The mask keeps the forced and pending flags, bits 62 and 63, out of the state.
LtcInputState request_state(std::uint64_t request) { return static_cast<LtcInputState>((request >> 56) & 0x3f); }

}  // namespace

LtcCapture::LtcCapture(std::uint32_t sample_rate, TimecodeRate configured_rate,
                       std::shared_ptr<const util::Clock> clock, std::shared_ptr<util::Doorbell> bell,
                       std::uint64_t relay_after)
    : sample_rate_(sample_rate),
      configured_rate_(configured_rate),
      clock_(std::move(clock)),
      bell_(std::move(bell)),
      relay_after_(relay_after),
      decoder_(sample_rate) {
    // Published here so that a pass reading before the first buffer gets the initial state, not a
    // zero word decoded as one.
    status_.store(pack_status({state_, ever_locked_, version_, arrivals_}), std::memory_order_relaxed);
}

void LtcCapture::begin_buffer() noexcept {
    // Reading and clearing in one step takes a request up at most once; one stored just afterwards
    // waits for the next buffer.
    const std::uint64_t request = request_.exchange(0, std::memory_order_acq_rel);
    if ((request & kRequestPending) == 0) return;
    const bool forced = (request & kRequestForced) != 0;
    // A conditional request carries the version its pass saw. If that was 7 and a frame has since
    // moved it to 8, the request is dropped, since code is arriving after all.
    if (!forced && static_cast<std::uint32_t>(request) != version_) return;
    clear_lock_tracking();
    state_ = request_state(request);
    ++version_;
    // Frames already in the ring keep their old epoch, which is how a pass tells them from frames
    // queued after the reset.
    if (forced) epoch_ = static_cast<std::uint32_t>(request >> 32) & kEpochMask;
}

void LtcCapture::end_buffer() noexcept {
    // The release also covers the relaxed store in on_frame: a pass that sees this version in
    // status() and then calls received() gets that frame's address or a later one.
    status_.store(pack_status({state_, ever_locked_, version_, arrivals_}), std::memory_order_release);
    captured_.store(sample_index_, std::memory_order_release);
    // Magnitudes are never negative: their bit patterns order as they do.
    const auto bits = std::bit_cast<std::uint32_t>(peak_);
    // Merges this buffer's peak into the maximum not yet taken. A failed exchange reloads
    // `published`, so if take_peak has just zeroed it, the comparison is made again against 0.
    std::uint32_t published = peak_bits_.load(std::memory_order_relaxed);
    while (bits > published &&
           !peak_bits_.compare_exchange_weak(published, bits, std::memory_order_relaxed, std::memory_order_relaxed)) {
    }
    peak_ = 0.0f;

    // The tick takes the queue at its own pace; a frame left waiting this
    // long means it is held up, and the worker hands the frames on instead.
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    if (read != write_.load(std::memory_order_relaxed) && read != relayed_at_ &&
        sample_index_ - queue_[read % kQueueSize].at_sample >= relay_after_) {
        // Rings once for each oldest frame. With `relay_after` 4800 and a frame completed at
        // sample 10000, the bell is due at the first buffer end at or past 14800; the UINT64_MAX
        // start value keeps index 0 from counting as already rung.
        relayed_at_ = read;
        wake_ = true;
    }
    if (wake_ && bell_) bell_->ring();
    wake_ = false;
}

void LtcCapture::fail() noexcept {
    // Stored before the ring, so whoever the bell wakes finds the flag set.
    failed_.store(true, std::memory_order_release);
    if (bell_) bell_->ring();
}

void LtcCapture::clear_lock_tracking() noexcept {
    // Leaves `state_` alone: each caller sets the state to show, and the next frame of the
    // configured rate then counts as the first.
    consecutive_frames_ = 0;
    previous_frame_.reset();
    jumped_ = false;
}

bool LtcCapture::queue(const Queued& item) noexcept {
    // The indices only grow and are reduced modulo the size when a slot is addressed, so their
    // difference is the fill: write 70 and read 6 make 64, which is full.
    const std::uint64_t write = write_.load(std::memory_order_relaxed);
    if (write - read_.load(std::memory_order_acquire) >= kQueueSize) return false;
    queue_[write % kQueueSize] = item;
    // Stored after the slot is filled; a pass that sees the new index therefore sees the whole
    // item.
    write_.store(write + 1, std::memory_order_release);
    return true;
}

// With kLockFrames at 3, counts 100 and 101 only build the lock; 102 completes it and is the first
// one queued, marked `first_after_lock`.
void LtcCapture::on_frame(const DecodedLtcFrame& frame) noexcept {
    // Moves before any of the returns below, so even a repeated or wrong-rate frame defeats a
    // conditional reset.
    ++version_;
    const std::uint64_t n =
        Timecode::from_hmsf(frame.hours, frame.minutes, frame.seconds, frame.frames, frame.rate).frame_count;
    // Stored ahead of the rate check, so the passes can also show the address of code running at
    // the wrong rate.
    received_.store(
        kReceivedPresent | std::uint64_t{static_cast<std::uint8_t>(frame.rate)} << 56 | (n & kFrameCountMask),
        std::memory_order_relaxed);
    if (frame.rate != configured_rate_) {
        state_ = LtcInputState::frame_rate_mismatch;
        clear_lock_tracking();
        return;
    }
    const bool locked = state_ == LtcInputState::locked;
    // A repeated address neither breaks the lock nor counts as an arrival.
    if (previous_frame_ && n == *previous_frame_) return;
    // The first frame, or one that does not follow the last.
    if (!previous_frame_ || n != *previous_frame_ + 1) {
        // A jump within a lock: the next consecutive frame is sent as a
        // fresh lock, so the engine forgets what lay between.
        if (locked && previous_frame_) jumped_ = true;
        // Within a lock the count of consecutive frames is kept. After 102, a jump to 500 is
        // remembered but not queued; 501 then follows it and goes out at once as a fresh lock.
        previous_frame_ = n;
        if (!locked) {
            consecutive_frames_ = 1;
            state_ = LtcInputState::locking;
            ++arrivals_;
        }
        return;
    }
    // Stops at the maximum, since wrapping to 0 would drop a long-held lock back to locking.
    if (consecutive_frames_ != UINT32_MAX) ++consecutive_frames_;
    if (consecutive_frames_ < kLockFrames) {
        state_ = LtcInputState::locking;
        ++arrivals_;
        previous_frame_ = n;
        return;
    }
    const bool first_after_lock = !locked || jumped_;
    state_ = LtcInputState::locked;
    ++arrivals_;
    ever_locked_ = true;
    const Queued item{
        {clock_->now_mono(), frame.hours, frame.minutes, frame.seconds, frame.frames, frame.rate, first_after_lock},
        sample_index_,
        epoch_};
    if (queue(item)) {
        // A new lock is taken up at once; the frames after it wait for the
        // tick, which comes at its own pace.
        if (first_after_lock) wake_ = true;
        jumped_ = false;
        previous_frame_ = n;
    } else {
        // Nobody takes the frames: the lock is built again once they do.
        clear_lock_tracking();
        // The next frame starts the count at 1 again, so the frame that completes the new lock is
        // marked as its first.
        state_ = LtcInputState::lock_lost;
    }
}

LtcCapture::Status LtcCapture::status() const noexcept {
    const std::uint64_t word = status_.load(std::memory_order_acquire);
    return {static_cast<LtcInputState>((word >> 48) & 0xff), ((word >> 56) & 1) != 0, static_cast<std::uint32_t>(word),
            static_cast<std::uint16_t>(word >> 32)};
}

std::optional<LtcCapture::Received> LtcCapture::received() const noexcept {
    const std::uint64_t word = received_.load(std::memory_order_acquire);
    // The present bit tells a decoded frame count of 0 from no frame yet.
    if ((word & kReceivedPresent) == 0) return std::nullopt;
    return Received{word & kFrameCountMask, static_cast<TimecodeRate>((word >> 56) & 0x7f)};
}

// Taking and zeroing in one step loses no peak merged in between; the zero pattern reads as 0.0f,
// the answer when nothing was captured.
float LtcCapture::take_peak() noexcept {
    return std::bit_cast<float>(peak_bits_.exchange(0, std::memory_order_relaxed));
}

// The entry stays valid until pop(), because the callback cannot reuse its slot before the read
// index moves on.
const LtcCapture::Queued* LtcCapture::front() const noexcept {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    if (read == write_.load(std::memory_order_acquire)) return nullptr;
    return &queue_[read % kQueueSize];
}

// Call only after front() has returned an entry: the index advances unchecked, and beyond the
// write index the fill computed in queue() would wrap and every frame be refused.
void LtcCapture::pop() noexcept { read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

std::uint32_t LtcCapture::request_reset(LtcInputState state,
                                        std::optional<std::uint32_t> unless_changed_since) noexcept {
    std::uint64_t request = kRequestPending | std::uint64_t{static_cast<std::uint8_t>(state)} << 56;
    if (unless_changed_since) {
        // Only the passes write requests: one taken up meanwhile was taken
        // up whole, and a forced one still waiting stays.
        if ((request_.load(std::memory_order_acquire) & kRequestForced) != 0) return next_epoch_;
        request |= *unless_changed_since;
    } else {
        // Wraps from 0xffffff to 0 to fit its 24 bits, so epochs can be compared for equality but
        // not for order.
        next_epoch_ = (next_epoch_ + 1) & kEpochMask;
        request |= kRequestForced | std::uint64_t{next_epoch_} << 32;
    }
    // One store carries the whole request, so the callback cannot see a state without its version
    // or epoch.
    request_.store(request, std::memory_order_release);
    return next_epoch_;
}

std::optional<LtcInputState> LtcCapture::requested_state() const noexcept {
    const std::uint64_t request = request_.load(std::memory_order_acquire);
    if ((request & kRequestPending) == 0) return std::nullopt;
    return request_state(request);
}

Result<LtcInputDevice> info(devio::Device& device) {
    auto description = device.description();
    if (!description) return fail(std::move(description.error().message));
    auto ranges = device.supported_input_configs();
    if (!ranges) return fail(std::move(ranges.error().message));
    std::uint32_t channels = 0;
    for (const auto& range : *ranges) channels = std::max(channels, range.channels);
    // The record and the fingerprint hold 16 bits; a larger count is not cut.
    if (channels > std::numeric_limits<std::uint16_t>::max())
        return fail(fmt::format("Audio input '{}' reports {} channels", description->name, channels));
    const auto count = static_cast<std::uint16_t>(channels);
    return LtcInputDevice{"input:" + audio::OutputDeviceInfo::compute_fingerprint(description->name, count),
                          description->name, count};
}

Result<std::vector<LtcInputDevice>> devices(devio::Host& host) {
    auto listed = host.devices();
    if (!listed) return fail(std::move(listed.error().message));
    std::vector<LtcInputDevice> inputs;
    for (const auto& device : *listed) {
        if (!device->supports_input()) continue;
        auto described = info(*device);
        // A device that cannot be described is left out, so that it does not hide the others; only
        // a failed listing is an error.
        if (!described || described->channels == 0) continue;
        inputs.push_back(std::move(*described));
    }
    return inputs;
}

Result<std::unique_ptr<devio::InputStream>> capture(devio::Device& device, const devio::InputStreamConfig& config,
                                                    std::uint16_t channel, std::shared_ptr<LtcCapture> capture) {
    // Copied up front because the first lambda moves the parameter away; each callback holds its
    // own reference, keeping the capture alive as long as the stream may call it.
    auto error_capture = capture;
    auto stream = device.build_input_stream(
        config,
        [capture = std::move(capture), channel](const devio::InputBuffer& buffer) {
            capture->begin_buffer();
            push_buffer(buffer, channel, *capture);
            capture->end_buffer();
        },
        [capture = std::move(error_capture)](const devio::DevioError&) { capture->fail(); });
    if (!stream) return fail(std::move(stream.error().message));
    if (auto started = (*stream)->play(); !started) return fail(std::move(started.error().message));
    return std::move(*stream);
}

}  // namespace tiberlin::timecode::ltc_input

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::ltc_input::LtcInputDevice)
