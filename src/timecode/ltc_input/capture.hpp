#pragma once
// Capturing LTC from an audio input: the lock-free ring between the
// platform's capture callback and the LTC input worker, the stream set-up
// that takes one channel out of each captured buffer, and the list of
// inputs the front end chooses from.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"
#include "platform/devio/devio.hpp"
#include "util/doorbell.hpp"
#include "util/result.hpp"

namespace tiberlin::timecode::ltc_input {

// The audio host to capture from, asked afresh at every attempt (the
// platform's, or a virtual one in tests).
using HostSource = std::function<Result<std::shared_ptr<platform::devio::Host>>()>;

// Single producer (the capture callback), single consumer (the worker). One
// slot always stays empty, so at most 32767 samples wait.
struct LtcCaptureRing {
    static constexpr std::uint64_t kSize = 32768;
    static constexpr std::uint64_t kMask = kSize - 1;

    std::array<float, kSize> samples{};
    std::atomic<std::uint64_t> write{0};
    std::atomic<std::uint64_t> read{0};
    std::atomic<bool> overflow{false};  // a sample was dropped: the ring was full
    std::atomic<bool> failed{false};    // the stream reported an error
    // Rung for the worker once `wake_samples` wait, and when the stream
    // fails; set before the stream starts. The worker moves `wake_samples`
    // to where the LTC frame under way will be complete.
    std::shared_ptr<util::Doorbell> bell;
    std::atomic<std::uint64_t> wake_samples{1};

    // Producer side: stores the sample, or drops it and marks the overflow.
    void push(float x) {
        const std::uint64_t w = write.load(std::memory_order_relaxed);
        const std::uint64_t next = (w + 1) & kMask;
        if (next == read.load(std::memory_order_acquire)) {
            overflow.store(true, std::memory_order_relaxed);
            return;
        }
        samples[w] = x;
        write.store(next, std::memory_order_release);
    }
    // Consumer side: samples waiting.
    std::uint64_t backlog() const {
        return (write.load(std::memory_order_acquire) - read.load(std::memory_order_relaxed)) & kMask;
    }
    // Producer side, after a captured buffer: wakes the worker once enough
    // waits for a pass, so it sleeps between blocks instead of polling.
    void ring_if_due() noexcept {
        const std::uint64_t waiting =
            (write.load(std::memory_order_relaxed) - read.load(std::memory_order_acquire)) & kMask;
        if (bell && waiting >= wake_samples.load(std::memory_order_relaxed)) bell->ring();
    }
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

// Opens and starts an input stream on `device` that pushes channel
// `channel` of every captured frame into `ring`, converted to f32; a stream
// error marks the ring failed.
Result<std::unique_ptr<platform::devio::InputStream>> capture(platform::devio::Device& device,
                                                              const platform::devio::InputStreamConfig& config,
                                                              std::uint16_t channel,
                                                              std::shared_ptr<LtcCaptureRing> ring);

}  // namespace tiberlin::timecode::ltc_input

namespace tiberlin::json {

template <>
struct Describe<timecode::ltc_input::LtcInputDevice> {
    using T = timecode::ltc_input::LtcInputDevice;
    static constexpr std::string_view name = "LtcInputDevice";
    template <class = void>
    static auto members() {
        return json::members(member("fingerprint", &T::fingerprint), member("name", &T::name),
                             member("channels", &T::channels));
    }
};

}  // namespace tiberlin::json

// Compiled once, in capture.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::ltc_input::LtcInputDevice)
