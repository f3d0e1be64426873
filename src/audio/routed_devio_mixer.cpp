#include "audio/routed_devio_mixer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "audio/device.hpp"
#include "audio/device_inventory.hpp"
#include "audio/diag_tap.hpp"
#include "audio/route_runtime.hpp"
#include "diagnostics/logging.hpp"
#include "media/types.hpp"
#include "platform/devio/devio.hpp"

namespace tiberlin::audio {

namespace {

namespace devio = platform::devio;

constexpr std::string_view kMixerLogTarget = "tiberlin::audio::routed_devio_backend";
constexpr std::uint32_t kPreferredRate = 48000;
constexpr std::uint32_t kMaxStreamChannels = 32;
// The largest delay line a voice may hold, in samples (512 MiB): a route
// delay beyond it is refused rather than left to exhaust memory.
constexpr std::uint64_t kMaxDelaySamples = std::uint64_t{1} << 27;

// What the device's stream callback owns: the voice table and what it needs
// to hand each block to the tap.
struct MixerRenderCallback {
    std::shared_ptr<util::PoisonMutex<VoiceTable>> voices;
    std::string key;
    std::uint32_t sample_rate;
    std::uint16_t channels;
    diag_tap::Tap* tap;

    void operator()(std::span<float> out) noexcept {
        {
            auto guard = voices->lock();
            if (guard.was_poisoned()) {
                // A table left half-changed by a failure is never mixed again.
                std::fill(out.begin(), out.end(), 0.0f);
                return;
            }
            render_voices(*guard, out, channels, sample_rate);
        }
        tap->record(key, out, channels, sample_rate);
    }
};

// The f32 range of at most 32 channels to stream with: one containing the
// preferred rate beats one that does not, then strictly more channels wins.
std::optional<devio::OutputConfig> choose_stream_config(devio::Device& device) {
    auto ranges = device.supported_output_configs();
    if (!ranges) return std::nullopt;
    const devio::SupportedOutputConfigRange* best = nullptr;
    for (const auto& range : *ranges) {
        if (range.sample_format != devio::SampleFormat::F32 || range.channels > kMaxStreamChannels) continue;
        if (best == nullptr) {
            best = &range;
            continue;
        }
        const bool has = range.contains(kPreferredRate);
        const bool best_has = best->contains(kPreferredRate);
        if ((has && !best_has) || (has == best_has && range.channels > best->channels)) best = &range;
    }
    if (best == nullptr) return std::nullopt;
    std::uint32_t rate = best->max_sample_rate;
    if (best->contains(kPreferredRate))
        rate = kPreferredRate;
    else if (best->min_sample_rate > kPreferredRate)
        rate = best->min_sample_rate;
    if (rate == 0 || best->channels == 0) return std::nullopt;
    return devio::OutputConfig{best->channels, rate, devio::SampleFormat::F32};
}

// Rounded half away from zero, saturating, like a cast of the float.
std::uint32_t delay_frames_of(float delay_ms, std::uint32_t rate) {
    if (std::isnan(delay_ms)) return 0;
    const float frames = std::round(std::max(delay_ms, 0.0f) * static_cast<float>(rate) / 1000.0f);
    if (!(frames < 4294967296.0f)) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(frames);
}

}  // namespace

VoiceRoute VoiceRoute::from_route(const ResolvedAudioRoute& route, std::uint32_t device_sample_rate) {
    VoiceRoute v;
    v.physical_channels = route.physical_channel_map;
    v.width = route.logical_channel_count;
    v.delay_ms = route.delay_ms;
    v.delay_frames = delay_frames_of(route.delay_ms, device_sample_rate);
    v.delay_ring.assign(static_cast<std::size_t>(v.width) * v.delay_frames, 0.0f);
    return v;
}

Voice make_voice(VoiceSource source, std::uint32_t source_rate, std::uint16_t source_channels, VoiceSettings settings,
                 const ResolvedAudioRoute& route, std::uint32_t device_rate, float gain, bool looping) {
    Voice v;
    v.source = std::move(source);
    v.route = VoiceRoute::from_route(route, device_rate);
    const std::size_t slots = std::max<std::size_t>(source_channels, 1);
    v.scratch_frame.assign(slots, 0.0f);
    v.peaks.assign(slots, 0.0f);
    v.channel_holds.assign(slots, 0.0f);
    v.channel_energies.assign(slots, 0.0f);
    v.plan.resize(source_channels);
    v.channel_map = settings.channel_map.value_or(SourceChannelMap{});
    v.current_pan_gains.reserve(settings.pans.size());
    for (const auto& entry : settings.pans) v.current_pan_gains.push_back(entry ? entry->partner_gain : 0.0f);
    v.pan_entries = std::move(settings.pans);
    v.current_gains = settings.gains;
    v.target_gains = std::move(settings.gains);
    v.sample_rate = source_rate;
    v.channels = source_channels;
    v.gain = gain;
    v.looping = looping;
    return v;
}

PerDeviceDevioMixer::PerDeviceDevioMixer(std::string key, std::uint32_t sample_rate, std::uint16_t channels,
                                         diag_tap::Tap& tap)
    : key_(std::move(key)),
      sample_rate_(sample_rate),
      channels_(channels),
      tap_(&tap),
      voices_(std::make_shared<util::PoisonMutex<VoiceTable>>()),
      volumes_(std::make_shared<util::PoisonMutex<VolumeTable>>()) {}

PerDeviceDevioMixer::~PerDeviceDevioMixer() {
    // Once the stream is gone no callback records any more, so the tap's
    // file for this device can be completed. A mixer whose stream never
    // started recorded nothing and leaves another's file of its key alone.
    if (!stream_) return;
    stream_.reset();
    tap_->finalize_stream(key_);
}

Result<std::unique_ptr<PerDeviceDevioMixer>> PerDeviceDevioMixer::open(devio::Host& host,
                                                                       const std::string& device_name,
                                                                       const std::string& key, diag_tap::Tap& tap) {
    auto listed = host.devices();
    if (!listed) return fail(fmt::format("Failed to enumerate output devices: {}", listed.error().message));
    if (!key.empty()) {
        for (auto& device : *listed) {
            if (!device->supports_output() || !device->default_output_config()) continue;
            auto description = safe_device_description(*device);
            const std::string name = description ? description->name : device_name;
            // The inventory's channel count, so the fingerprint is the one routes carry.
            auto channels = devio::output_channel_count(*device);
            if (!channels || *channels > std::numeric_limits<std::uint16_t>::max()) continue;
            if (OutputDeviceInfo::compute_fingerprint(name, static_cast<std::uint16_t>(*channels)) == key)
                return build(*device, key, tap);
        }
    }
    for (auto& device : *listed) {
        if (!device->supports_output()) continue;
        auto description = safe_device_description(*device);
        if (description && description->name == device_name) return build(*device, key, tap);
    }
    return fail(fmt::format("Audio output device '{}' (fingerprint '{}') not found", device_name, key));
}

Result<std::unique_ptr<PerDeviceDevioMixer>> PerDeviceDevioMixer::build(devio::Device& device, const std::string& key,
                                                                        diag_tap::Tap& tap) {
    auto config = choose_stream_config(device);
    if (!config) {
        auto fallback = device.default_output_config();
        if (!fallback) return fail(fmt::format("Failed to get default output config: {}", fallback.error().message));
        config = *fallback;
    }
    if (config->sample_format != devio::SampleFormat::F32)
        return fail(fmt::format("RoutedDevioAudioBackend only supports F32 output format, got {}",
                                devio::sample_format_name(config->sample_format)));
    if (config->channels == 0 || config->channels > std::numeric_limits<std::uint16_t>::max())
        return fail(
            fmt::format("Failed to get default output config: {} output channels is not supported", config->channels));
    const auto channels = static_cast<std::uint16_t>(config->channels);

    auto description = safe_device_description(device);
    diagnostics::logger(kMixerLogTarget)
        ->info("[routed-devio] opened device '{}' (fp={}) {} channels @ {} Hz", description ? description->name : key,
               key, channels, config->sample_rate);

    std::unique_ptr<PerDeviceDevioMixer> mixer(new PerDeviceDevioMixer(key, config->sample_rate, channels, tap));
    auto stream = device.build_output_stream(
        {channels, config->sample_rate, std::nullopt},
        MixerRenderCallback{mixer->voices_, key, config->sample_rate, channels, &tap},
        [](const devio::DevioError& error) {
            // The mixer and its voices stay; a device that went away just stops calling back.
            diagnostics::logger(kMixerLogTarget)->error("Routed DEVIO stream error: {}", error.message);
        });
    if (!stream) return fail(fmt::format("Failed to build output stream: {}", stream.error().message));
    if (auto started = (*stream)->play(); !started)
        return fail(fmt::format("Failed to start stream: {}", started.error().message));
    mixer->stream_ = std::move(*stream);
    return mixer;
}

Result<void> PerDeviceDevioMixer::check_route(const VoiceSettings& settings, const ResolvedAudioRoute& route) const {
    for (const auto& entry : settings.pans) {
        if (entry && entry->partner_channel >= route.logical_channel_count)
            return fail("Mono pan output exceeds the selected bus channel count");
    }
    for (const std::uint16_t channel : route.physical_channel_map) {
        if (channel >= channels_)
            return fail(fmt::format("Route physical channel {} exceeds device channel count {}", channel, channels_));
    }
    const std::uint64_t delay_samples =
        std::uint64_t{delay_frames_of(route.delay_ms, sample_rate_)} * route.logical_channel_count;
    if (delay_samples > kMaxDelaySamples)
        return fail(fmt::format("Route delay of {} ms is too long for the device", route.delay_ms));
    return {};
}

void PerDeviceDevioMixer::insert(std::string_view key, Voice voice) {
    std::optional<Voice> replaced;
    {
        auto voices = voices_->lock();
        auto it = voices->find(key);
        if (it != voices->end()) {
            replaced.emplace(std::move(it->second));
            it->second = std::move(voice);
        } else {
            voices->emplace(std::string(key), std::move(voice));
        }
    }
    // The replaced voice's source is let go outside the lock the render thread waits on.
    replaced.reset();
}

Result<void> PerDeviceDevioMixer::play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms,
                                           bool looping, VoiceSettings settings, const ResolvedAudioRoute& route) {
    if (auto checked = check_route(settings, route); !checked) return checked;
    float gain = 1.0f;
    {
        auto volumes = volumes_->lock();
        if (auto it = volumes->find(key); it != volumes->end()) gain = it->second;
    }
    const std::uint32_t rate = buffer.sample_rate;
    const std::uint16_t channels = buffer.channels;
    const auto total_frames = static_cast<double>(buffer.samples.size() / std::max<std::size_t>(channels, 1));
    auto shared = std::make_shared<const media::PcmBuffer>(std::move(buffer));
    Voice voice =
        make_voice(std::move(shared), rate, channels, std::move(settings), route, sample_rate_, gain, looping);
    voice.position = std::min(static_cast<double>(start_ms) * rate / 1000.0, total_frames);
    insert(key, std::move(voice));
    volumes_->lock()->insert_or_assign(std::string(key), gain);
    return {};
}

Result<void> PerDeviceDevioMixer::play_streaming_pcm(std::string_view key, StreamingPcmReader reader,
                                                     StreamingVoiceOptions options, VoiceSettings settings,
                                                     const ResolvedAudioRoute& route) {
    if (auto checked = check_route(settings, route); !checked) return checked;
    float gain = options.initial_gain;
    {
        auto volumes = volumes_->lock();
        if (auto it = volumes->find(key); it != volumes->end()) gain = it->second;
    }
    const std::uint32_t rate = reader.config().sample_rate;
    const std::uint16_t channels = reader.config().channels;
    Voice voice =
        make_voice(std::move(reader), rate, channels, std::move(settings), route, sample_rate_, gain, options.looping);
    insert(key, std::move(voice));
    volumes_->lock()->insert_or_assign(std::string(key), gain);
    return {};
}

void PerDeviceDevioMixer::stop(std::string_view key) {
    std::optional<Voice> removed;
    {
        auto voices = voices_->lock();
        if (auto it = voices->find(key); it != voices->end()) {
            removed.emplace(std::move(it->second));
            voices->erase(it);
        }
    }
    removed.reset();
    {
        auto volumes = volumes_->lock();
        if (auto it = volumes->find(key); it != volumes->end()) volumes->erase(it);
    }
    {
        auto meters = meters_.lock();
        if (auto it = meters->find(key); it != meters->end()) meters->erase(it);
    }
    auto energies = energies_.lock();
    if (auto it = energies->find(key); it != energies->end()) energies->erase(it);
}

bool PerDeviceDevioMixer::has_player(std::string_view key) {
    auto voices = voices_->lock();
    return voices->find(key) != voices->end();
}

}  // namespace tiberlin::audio
