#include "timecode/ltc_input/worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "timecode/timecode.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::timecode::ltc_input {

namespace devio = platform::devio;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kPreferredRate = 48000;
constexpr std::uint64_t kPublishEveryMs = 50;
// The tick takes the queued frames every 100 ms at the slowest; one still
// waiting after this much signal means the tick is held up, and the worker
// hands the frames on.
constexpr std::uint64_t kRelayAfterMs = 150;
// The thread sleeps until the callback or a stop rings; this only bounds
// the sleep.
constexpr auto kIdleWake = std::chrono::seconds(10);
constexpr auto kRetryAfter = std::chrono::seconds(1);
constexpr std::uint64_t kStaleAfterMs = 250;
constexpr float kSignalPeak = 0.001f;
constexpr float kClippingPeak = 0.98f;

// Passes may come from two threads, each with its own reading of the time.
std::uint64_t since(std::uint64_t now_ms, std::uint64_t then_ms) { return now_ms > then_ms ? now_ms - then_ms : 0; }

bool supported_format(devio::SampleFormat format) {
    switch (format) {
        case devio::SampleFormat::I16:
        case devio::SampleFormat::I32:
        case devio::SampleFormat::U16:
        case devio::SampleFormat::F32:
        case devio::SampleFormat::F64:
            return true;
        default:
            return false;
    }
}

}  // namespace

struct LtcInputWorker::Stream {
    std::shared_ptr<LtcCapture> capture;
    std::unique_ptr<devio::InputStream> stream;
};

LtcInputWorker::LtcInputWorker(WorkerSetup setup) : setup_(std::move(setup)) {
    if (!setup_.clock) setup_.clock = std::make_shared<util::SystemClock>();
    started_ = setup_.clock->now_mono();
    summary_.config = setup_.config;
    summary_.configured_rate = setup_.configured_rate;
}

LtcInputWorker::~LtcInputWorker() { close_stream(); }

bool LtcInputWorker::fail_open(std::string text) {
    summary_.state = LtcInputState::device_unavailable;
    summary_.last_error = std::move(text);
    summary_.capture_active = false;
    publish();
    return false;
}

bool LtcInputWorker::open_stream(std::uint64_t) {
    close_stream();
    summary_ = LtcInputSummary{};
    summary_.config = setup_.config;
    summary_.configured_rate = setup_.configured_rate;

    auto host = setup_.host ? setup_.host() : Result<std::shared_ptr<devio::Host>>(fail("No audio input host"));
    if (!host) return fail_open(std::move(host.error()));
    auto listed = (*host)->devices();
    if (!listed) return fail_open(std::move(listed.error().message));
    devio::Device* chosen = nullptr;
    if (setup_.config.device_fingerprint) {
        for (const auto& device : *listed) {
            if (!device->supports_input()) continue;
            auto described = info(*device);
            if (!described || described->fingerprint != *setup_.config.device_fingerprint) continue;
            if (chosen) return fail_open(std::string(kDeviceAmbiguous));
            chosen = device.get();
        }
    }
    if (!chosen) return fail_open(std::string(kDeviceUnavailable));

    auto ranges = chosen->supported_input_configs();
    if (!ranges) return fail_open(std::move(ranges.error().message));
    const devio::SupportedInputConfigRange* range = nullptr;
    for (const auto& candidate : *ranges) {
        if (candidate.channels <= setup_.config.channel) continue;
        if (!range || candidate.channels < range->channels ||
            (candidate.channels == range->channels && candidate.contains(kPreferredRate) &&
             !range->contains(kPreferredRate))) {
            range = &candidate;
        }
    }
    if (!range) return fail_open(std::string(kChannelUnavailable));
    const std::uint32_t rate = std::clamp(kPreferredRate, range->min_sample_rate, range->max_sample_rate);
    if (!supported_format(range->sample_format))
        return fail_open(
            fmt::format("LTC input sample format {} is unsupported", devio::sample_format_name(range->sample_format)));

    auto captured = std::make_shared<LtcCapture>(rate, setup_.configured_rate, setup_.clock, setup_.bell,
                                                 std::uint64_t{rate} * kRelayAfterMs / 1000);
    auto stream =
        capture(*chosen, {range->channels, rate, range->sample_format, std::nullopt}, setup_.config.channel, captured);
    if (!stream) return fail_open(std::move(stream.error()));
    stream_ = std::make_unique<Stream>(Stream{std::move(captured), std::move(*stream)});
    epoch_ = 0;
    seen_arrivals_ = 0;
    seen_received_.reset();
    last_frame_ms_ = 0;
    last_publish_ms_ = 0;
    summary_.sample_rate = rate;
    summary_.capture_active = true;
    summary_.state = LtcInputState::no_signal;
    overrun_threshold_ = rate / 5;
    return true;
}

void LtcInputWorker::close_stream() {
    // The stream goes first: once it is dropped its callback no longer
    // runs.
    if (stream_) stream_->stream.reset();
    stream_.reset();
}

bool LtcInputWorker::has_backlog() const {
    return stream_ && (stream_->capture->front() != nullptr || stream_->capture->failed());
}

bool LtcInputWorker::capture_pass(std::uint64_t now_ms) {
    if (!stream_ || stream_->capture->failed()) return false;
    LtcCapture& capture = *stream_->capture;

    // Frames kept waiting this long are of no use to the engine's clock:
    // they go, and the lock is built again from the code that follows. The
    // callback may queue a frame of a buffer it has not finished yet, whose
    // place lies past the count it published: that frame is new, not late.
    const std::uint64_t captured = capture.captured();
    if (const LtcCapture::Queued* oldest = capture.front();
        oldest && oldest->at_sample < captured && captured - oldest->at_sample > overrun_threshold_) {
        while (capture.front() != nullptr) capture.pop();
        epoch_ = capture.request_reset(LtcInputState::lock_lost, std::nullopt);
        summary_.last_error = std::string(kCaptureOverrun);
    }
    hand_on_frames();

    const LtcCapture::Status status = capture.status();
    if (status.arrivals != seen_arrivals_) {
        seen_arrivals_ = status.arrivals;
        last_frame_ms_ = now_ms;
    }
    summary_.state = capture.requested_state().value_or(status.state);
    if (since(now_ms, last_publish_ms_) < kPublishEveryMs) return true;
    last_publish_ms_ = now_ms;
    if (const auto received = capture.received(); received && received != seen_received_) {
        seen_received_ = received;
        summary_.detected_rate = received->rate;
        summary_.received_timecode = Timecode{received->frame_count, received->rate}.format();
    }
    const float peak = capture.take_peak();
    summary_.level_dbfs = peak > 0.0f ? std::max(20.0f * std::log10(peak), -120.0f) : -120.0f;
    summary_.signal_present = peak >= kSignalPeak || summary_.state == LtcInputState::locked;
    summary_.clipping = peak >= kClippingPeak;
    if (since(now_ms, last_frame_ms_) > kStaleAfterMs) {
        LtcInputState state = summary_.state;
        if (!(state == LtcInputState::frame_rate_mismatch && summary_.signal_present)) {
            if (status.ever_locked) {
                state = LtcInputState::lock_lost;
            } else {
                state = summary_.signal_present ? LtcInputState::signal_present : LtcInputState::no_signal;
            }
        }
        summary_.state = state;
        // Unless a frame came meanwhile: then the code is not stale.
        capture.request_reset(state, status.version);
    }
    publish();
    return true;
}

void LtcInputWorker::hand_on_frames() {
    LtcCapture& capture = *stream_->capture;
    while (const LtcCapture::Queued* queued = capture.front()) {
        const LtcCapture::Queued item = *queued;
        capture.pop();
        if (item.epoch != epoch_) continue;
        if (setup_.frames.try_send(item.event) != util::SendStatus::Sent) {
            // The engine takes nothing: what waits goes too, and the lock is
            // built again once it takes frames.
            while (capture.front() != nullptr) capture.pop();
            epoch_ = capture.request_reset(LtcInputState::lock_lost, std::nullopt);
            return;
        }
        // A new lock is taken up at once; the frames after it wait for the
        // tick, which comes at its own pace.
        if (item.event.first_after_lock && setup_.on_frame) setup_.on_frame->notify();
    }
}

std::uint64_t LtcInputWorker::elapsed_ms() const { return util::ms_between(started_, setup_.clock->now_mono()); }

void LtcInputWorker::publish() {
    if (!setup_.shared) return;
    std::lock_guard lock(setup_.shared->mutex);
    setup_.shared->summary = summary_;
}

void worker(WorkerSetup setup, std::shared_ptr<const std::atomic<bool>> stop) {
    const auto stopped = [&stop] { return stop->load(std::memory_order_acquire); };
    if (!setup.bell) setup.bell = std::make_shared<util::Doorbell>();
    const std::shared_ptr<util::Doorbell> bell = setup.bell;
    const std::shared_ptr<SharedSummary> shared = setup.shared;
    std::mutex own_steps;
    std::mutex& steps = shared ? shared->steps : own_steps;
    LtcInputWorker work(std::move(setup));
    const auto now_ms = [&work] { return work.elapsed_ms(); };
    // The tick runs passes from here on, and none once the worker is gone.
    struct Offered {
        SharedSummary* shared;
        std::mutex& steps;
        ~Offered() {
            if (!shared) return;
            std::lock_guard lock(steps);
            shared->worker = nullptr;
        }
    } offered{shared.get(), steps};
    if (shared) {
        std::lock_guard lock(steps);
        shared->worker = &work;
    }

    while (!stopped()) {
        bool opened = false;
        {
            std::lock_guard lock(steps);
            opened = work.open_stream(now_ms());
        }
        if (!opened) {
            // Rings from an earlier stream's callback may still come.
            const auto retry_at = std::chrono::steady_clock::now() + kRetryAfter;
            for (auto now = std::chrono::steady_clock::now(); !stopped() && now < retry_at;
                 now = std::chrono::steady_clock::now())
                bell->wait(bell->ticket(), retry_at - now);
            continue;
        }
        for (;;) {
            // Taken before the pass: a ring meanwhile ends the sleep at once.
            const util::Doorbell::Ticket ticket = bell->ticket();
            bool going = false;
            {
                std::lock_guard lock(steps);
                going = !stopped() && work.capture_pass(now_ms());
            }
            if (!going) break;
            bell->wait(ticket, kIdleWake);
        }
        std::lock_guard lock(steps);
        work.close_stream();
    }
}

bool tick_pass(SharedSummary& shared) {
    std::unique_lock lock(shared.steps, std::try_to_lock);
    if (!lock.owns_lock() || shared.worker == nullptr) return false;
    // A failed stream is the thread's to reopen; the tick only passes.
    shared.worker->capture_pass(shared.worker->elapsed_ms());
    return true;
}

}  // namespace tiberlin::timecode::ltc_input
