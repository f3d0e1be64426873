#include "timecode/ltc_input/capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "audio/device.hpp"

namespace tiberlin::timecode::ltc_input {

namespace devio = platform::devio;

namespace {

template <class T>
T load(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// One channel of every frame into the ring; constant work a frame, nothing
// locked or allocated. The ring's indices are read and published once a
// buffer, not once a sample.
template <class T, class Convert>
void push_channel(const devio::InputBuffer& buffer, std::uint16_t channel, LtcCaptureRing& ring, Convert convert) {
    if (buffer.data == nullptr || channel >= buffer.channels) return;
    const auto* bytes = static_cast<const unsigned char*>(buffer.data);
    std::uint64_t w = ring.write.load(std::memory_order_relaxed);
    const std::uint64_t room = (ring.read.load(std::memory_order_acquire) - w - 1) & LtcCaptureRing::kMask;
    const std::size_t n = std::min<std::size_t>(buffer.frames, room);
    for (std::size_t f = 0; f < n; ++f) {
        ring.samples[w] = convert(load<T>(bytes + (f * buffer.channels + channel) * sizeof(T)));
        w = (w + 1) & LtcCaptureRing::kMask;
    }
    ring.write.store(w, std::memory_order_release);
    if (n < buffer.frames) ring.overflow.store(true, std::memory_order_relaxed);
}

void push_buffer(const devio::InputBuffer& buffer, std::uint16_t channel, LtcCaptureRing& ring) {
    switch (buffer.format) {
        case devio::SampleFormat::I16:
            push_channel<std::int16_t>(buffer, channel, ring, [](std::int16_t x) { return x / 32768.0f; });
            break;
        case devio::SampleFormat::I32:
            push_channel<std::int32_t>(buffer, channel, ring,
                                       [](std::int32_t x) { return static_cast<float>(x / 2147483648.0); });
            break;
        case devio::SampleFormat::U16:
            push_channel<std::uint16_t>(buffer, channel, ring,
                                        [](std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; });
            break;
        case devio::SampleFormat::F32:
            push_channel<float>(buffer, channel, ring, [](float x) { return x; });
            break;
        case devio::SampleFormat::F64:
            push_channel<double>(buffer, channel, ring, [](double x) { return static_cast<float>(x); });
            break;
        default: break;  // refused before a stream is built
    }
}

}  // namespace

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
        if (!described || described->channels == 0) continue;
        inputs.push_back(std::move(*described));
    }
    return inputs;
}

Result<std::unique_ptr<devio::InputStream>> capture(devio::Device& device, const devio::InputStreamConfig& config,
                                                    std::uint16_t channel, std::shared_ptr<LtcCaptureRing> ring) {
    auto error_ring = ring;
    auto stream = device.build_input_stream(
        config,
        [ring = std::move(ring), channel](const devio::InputBuffer& buffer) {
            push_buffer(buffer, channel, *ring);
            ring->ring_if_due();
        },
        [ring = std::move(error_ring)](const devio::DevioError&) {
            ring->failed.store(true);
            if (ring->bell) ring->bell->ring();
        });
    if (!stream) return fail(std::move(stream.error().message));
    if (auto started = (*stream)->play(); !started) return fail(std::move(started.error().message));
    return std::move(*stream);
}

}  // namespace tiberlin::timecode::ltc_input

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::ltc_input::LtcInputDevice)
