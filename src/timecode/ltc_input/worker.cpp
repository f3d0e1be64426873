#include "timecode/ltc_input/worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "timecode/timecode.hpp"

namespace tiberlin::timecode::ltc_input {

namespace devio = platform::devio;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kPreferredRate = 48000;
constexpr std::size_t kSamplesPerPass = 4096;
constexpr std::uint64_t kPublishEveryMs = 50;
// How much capture wakes the thread without code: a pass per 20 ms of
// signal at most, half an LTC frame at 25 fps. With code, a pass once the
// frame under way is complete, a millisecond after its end.
constexpr std::uint64_t kWakeEveryMs = 20;
constexpr std::uint64_t kFrameEndSlackMs = 1;
// While code comes, the wakes of its frames carry the publications; a
// stalled device still gets its status published this often.
constexpr std::uint64_t kStalledWakeMs = 100;
constexpr auto kRetryAfter = std::chrono::seconds(1);
constexpr std::uint64_t kStaleAfterMs = 250;
constexpr float kSignalPeak = 0.001f;
constexpr float kClippingPeak = 0.98f;
constexpr std::uint32_t kLockFrames = 3;

bool supported_format(devio::SampleFormat format) {
    switch (format) {
        case devio::SampleFormat::I16:
        case devio::SampleFormat::I32:
        case devio::SampleFormat::U16:
        case devio::SampleFormat::F32:
        case devio::SampleFormat::F64: return true;
        default: return false;
    }
}

}  // namespace

struct LtcInputWorker::Stream {
    std::shared_ptr<LtcCaptureRing> ring;
    std::unique_ptr<devio::InputStream> stream;
};

LtcInputWorker::LtcInputWorker(WorkerSetup setup) : setup_(std::move(setup)) {
    summary_.config = setup_.config;
    summary_.configured_rate = setup_.configured_rate;
}

LtcInputWorker::~LtcInputWorker() { close_stream(); }

void LtcInputWorker::fail_open(std::string text) {
    summary_.state = LtcInputState::device_unavailable;
    summary_.last_error = std::move(text);
    summary_.capture_active = false;
    publish();
}

bool LtcInputWorker::open_stream(std::uint64_t) {
    close_stream();
    summary_ = LtcInputSummary{};
    summary_.config = setup_.config;
    summary_.configured_rate = setup_.configured_rate;

    auto host = setup_.host ? setup_.host() : Result<std::shared_ptr<devio::Host>>(fail("No audio input host"));
    if (!host) {
        fail_open(std::move(host.error()));
        return false;
    }
    auto listed = (*host)->devices();
    if (!listed) {
        fail_open(std::move(listed.error().message));
        return false;
    }
    devio::Device* chosen = nullptr;
    if (setup_.config.device_fingerprint) {
        for (const auto& device : *listed) {
            if (!device->supports_input()) continue;
            auto described = info(*device);
            if (!described || described->fingerprint != *setup_.config.device_fingerprint) continue;
            if (chosen) {
                fail_open(std::string(kDeviceAmbiguous));
                return false;
            }
            chosen = device.get();
        }
    }
    if (!chosen) {
        fail_open(std::string(kDeviceUnavailable));
        return false;
    }

    auto ranges = chosen->supported_input_configs();
    if (!ranges) {
        fail_open(std::move(ranges.error().message));
        return false;
    }
    const devio::SupportedInputConfigRange* range = nullptr;
    for (const auto& candidate : *ranges) {
        if (candidate.channels <= setup_.config.channel) continue;
        if (!range || candidate.channels < range->channels ||
            (candidate.channels == range->channels && candidate.contains(kPreferredRate) &&
             !range->contains(kPreferredRate))) {
            range = &candidate;
        }
    }
    if (!range) {
        fail_open(std::string(kChannelUnavailable));
        return false;
    }
    const std::uint32_t rate = std::clamp(kPreferredRate, range->min_sample_rate, range->max_sample_rate);
    if (!supported_format(range->sample_format)) {
        fail_open(fmt::format("LTC input sample format {} is unsupported", devio::sample_format_name(range->sample_format)));
        return false;
    }

    auto ring = std::make_shared<LtcCaptureRing>();
    ring->bell = setup_.bell;
    ring->wake_samples.store(std::max<std::uint64_t>(std::uint64_t{rate} * kWakeEveryMs / 1000, 1));
    auto stream = capture(*chosen, {range->channels, rate, range->sample_format, std::nullopt}, setup_.config.channel,
                          ring);
    if (!stream) {
        fail_open(std::move(stream.error()));
        return false;
    }
    stream_ = std::make_unique<Stream>(Stream{std::move(ring), std::move(*stream)});
    ever_locked_ = false;
    last_frame_ms_ = 0;
    last_publish_ms_ = 0;
    peak_ = 0.0f;
    clear_lock_tracking();
    summary_.sample_rate = rate;
    summary_.capture_active = true;
    summary_.state = LtcInputState::no_signal;
    decoder_.emplace(rate);
    overrun_threshold_ = rate / 5;
    return true;
}

void LtcInputWorker::close_stream() {
    // The stream goes first: once it is dropped its callback no longer
    // writes to the ring.
    if (stream_) stream_->stream.reset();
    stream_.reset();
}

bool LtcInputWorker::has_backlog() const {
    return stream_ && stream_->ring->backlog() >= stream_->ring->wake_samples.load(std::memory_order_relaxed);
}

std::uint64_t LtcInputWorker::ms_until_publication(std::uint64_t now_ms) const {
    if (decoder_ && decoder_->samples_to_frame_end()) return kStalledWakeMs;
    const std::uint64_t since = now_ms - last_publish_ms_;
    return since >= kPublishEveryMs ? 0 : kPublishEveryMs - since;
}

void LtcInputWorker::clear_lock_tracking() {
    consecutive_frames_ = 0;
    previous_frame_.reset();
    jumped_ = false;
}

bool LtcInputWorker::capture_pass(std::uint64_t now_ms) {
    if (!stream_ || stream_->ring->failed.load(std::memory_order_acquire)) return false;
    LtcCaptureRing& ring = *stream_->ring;

    const bool overflowed = ring.overflow.exchange(false, std::memory_order_acq_rel);
    if (overflowed || ring.backlog() > overrun_threshold_) {
        ring.read.store(ring.write.load(std::memory_order_acquire), std::memory_order_release);
        decoder_.emplace(*summary_.sample_rate);
        clear_lock_tracking();
        summary_.state = LtcInputState::lock_lost;
        summary_.last_error = std::string(kCaptureOverrun);
    }

    std::uint64_t read = ring.read.load(std::memory_order_relaxed);
    const std::uint64_t write = ring.write.load(std::memory_order_acquire);
    for (std::size_t n = 0; n < kSamplesPerPass && read != write; ++n) {
        const float x = ring.samples[read];
        read = (read + 1) & LtcCaptureRing::kMask;
        if (std::isfinite(x)) peak_ = std::max(peak_, std::fabs(x));
        if (auto frame = decoder_->push_sample(x)) lock_step(*frame, now_ms);
    }
    ring.read.store(read, std::memory_order_release);

    // The next wake: when the frame under way is complete, or without code
    // after a fixed share of signal; never beyond what counts as an overrun.
    const std::uint64_t rate = *summary_.sample_rate;
    std::uint64_t wake = rate * kWakeEveryMs / 1000;
    if (const auto to_end = decoder_->samples_to_frame_end(); to_end && *to_end > 0)
        wake = *to_end + rate * kFrameEndSlackMs / 1000;
    ring.wake_samples.store(std::clamp<std::uint64_t>(wake, 1, overrun_threshold_ / 2), std::memory_order_relaxed);

    if (now_ms - last_publish_ms_ < kPublishEveryMs) return true;
    last_publish_ms_ = now_ms;
    summary_.level_dbfs = peak_ > 0.0f ? std::max(20.0f * std::log10(peak_), -120.0f) : -120.0f;
    summary_.signal_present = peak_ >= kSignalPeak || summary_.state == LtcInputState::locked;
    summary_.clipping = peak_ >= kClippingPeak;
    if (now_ms - last_frame_ms_ > kStaleAfterMs) {
        clear_lock_tracking();
        if (!(summary_.state == LtcInputState::frame_rate_mismatch && summary_.signal_present)) {
            if (ever_locked_) {
                summary_.state = LtcInputState::lock_lost;
            } else {
                summary_.state = summary_.signal_present ? LtcInputState::signal_present : LtcInputState::no_signal;
            }
        }
    }
    publish();
    peak_ = 0.0f;
    return true;
}

void LtcInputWorker::lock_step(const DecodedLtcFrame& frame, std::uint64_t now_ms) {
    summary_.detected_rate = frame.rate;
    const std::uint64_t n = Timecode::from_hmsf(frame.hours, frame.minutes, frame.seconds, frame.frames, frame.rate)
                                .frame_count;
    summary_.received_timecode = Timecode{n, frame.rate}.format();
    if (frame.rate != setup_.configured_rate) {
        summary_.state = LtcInputState::frame_rate_mismatch;
        clear_lock_tracking();
        return;
    }
    const bool locked = summary_.state == LtcInputState::locked;
    if (!previous_frame_) {
        previous_frame_ = n;
        if (!locked) {
            consecutive_frames_ = 1;
            summary_.state = LtcInputState::locking;
            last_frame_ms_ = now_ms;
        }
        return;
    }
    if (n == *previous_frame_) return;
    if (n != *previous_frame_ + 1) {
        previous_frame_ = n;
        if (!locked) {
            consecutive_frames_ = 1;
            summary_.state = LtcInputState::locking;
            last_frame_ms_ = now_ms;
        } else {
            // A jump within a lock: the next consecutive frame is sent as a
            // fresh lock, so the engine forgets what lay between.
            jumped_ = true;
        }
        return;
    }
    if (consecutive_frames_ != UINT32_MAX) ++consecutive_frames_;
    if (consecutive_frames_ < kLockFrames) {
        summary_.state = LtcInputState::locking;
        last_frame_ms_ = now_ms;
        previous_frame_ = n;
        return;
    }
    const bool first_after_lock = !locked || jumped_;
    summary_.state = LtcInputState::locked;
    LtcFrameEvent event{setup_.clock->now_mono(), frame.hours, frame.minutes, frame.seconds, frame.frames,
                        frame.rate, first_after_lock};
    if (setup_.frames.try_send(std::move(event)) == util::SendStatus::Sent) {
        // A new lock is taken up at once; the frames after it wait for the
        // tick, which runs at the running clock's own pace anyway.
        if (first_after_lock && setup_.on_frame) setup_.on_frame->notify();
        jumped_ = false;
        ever_locked_ = true;
        last_frame_ms_ = now_ms;
        previous_frame_ = n;
    } else {
        clear_lock_tracking();
        ever_locked_ = true;
        last_frame_ms_ = now_ms;
        summary_.state = LtcInputState::lock_lost;
    }
}

void LtcInputWorker::publish() {
    if (!setup_.shared) return;
    std::lock_guard lock(setup_.shared->mutex);
    setup_.shared->summary = summary_;
}

void worker(WorkerSetup setup, std::shared_ptr<const std::atomic<bool>> stop) {
    const auto started = std::chrono::steady_clock::now();
    const auto now_ms = [started] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    };
    const auto stopped = [&stop] { return stop->load(std::memory_order_acquire); };
    if (!setup.bell) setup.bell = std::make_shared<util::Doorbell>();
    const std::shared_ptr<util::Doorbell> bell = setup.bell;
    LtcInputWorker work(std::move(setup));
    while (!stopped()) {
        if (!work.open_stream(now_ms())) {
            // Rings from an earlier stream's callback may still come.
            const auto retry_at = std::chrono::steady_clock::now() + kRetryAfter;
            for (auto now = std::chrono::steady_clock::now(); !stopped() && now < retry_at;
                 now = std::chrono::steady_clock::now())
                bell->wait(bell->ticket(), retry_at - now);
            continue;
        }
        for (;;) {
            // Taken before the pass: a block captured meanwhile ends the sleep at once.
            const util::Doorbell::Ticket ticket = bell->ticket();
            if (stopped() || !work.capture_pass(now_ms())) break;
            if (work.has_backlog()) continue;
            bell->wait(ticket, std::chrono::milliseconds(std::max<std::uint64_t>(work.ms_until_publication(now_ms()), 1)));
        }
        work.close_stream();
    }
}

}  // namespace tiberlin::timecode::ltc_input
