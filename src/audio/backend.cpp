#include "audio/backend.hpp"

#include <algorithm>
#include <utility>

#include "audio/route_runtime.hpp"
#include "audio/streaming.hpp"
#include "media/types.hpp"

namespace tiberlin::audio {

bool AudioBackend::supports_streaming_pcm() const { return false; }

json::Value AudioBackend::debug_voice_census() const { return json::Value(); }

Result<void> AudioBackend::play_streaming_pcm(std::string_view, StreamingPcmReader reader, StreamingVoiceOptions,
                                              std::optional<SourceChannelMap>) {
    // Dropped here, before the answer: the producer sees its reader gone.
    { StreamingPcmReader dropped = std::move(reader); }
    return fail("Streaming PCM playback not supported by this backend");
}

Result<void> AudioBackend::play_routed(std::string_view key, const std::string& path, std::uint64_t start_ms,
                                       bool looping, const ResolvedAudioRoute&) {
    return play(key, path, start_ms, looping);
}

Result<void> AudioBackend::play_pcm_routed(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms,
                                           bool looping, std::optional<SourceChannelMap> channel_map,
                                           const ResolvedAudioRoute&) {
    return play_pcm(key, std::move(buffer), start_ms, looping, std::move(channel_map));
}

Result<void> AudioBackend::play_streaming_pcm_routed(std::string_view key, StreamingPcmReader reader,
                                                     StreamingVoiceOptions options,
                                                     std::optional<SourceChannelMap> channel_map,
                                                     const ResolvedAudioRoute&) {
    return play_streaming_pcm(key, std::move(reader), options, std::move(channel_map));
}

namespace {

constexpr const char* kPerChannelGainNeedsRouting = "Per-channel gain and mute require the routed audio backend";

bool all_unity_gains(const std::vector<float>& gains) {
    return std::all_of(gains.begin(), gains.end(), [](float gain) { return gain == 1.0f; });
}

}  // namespace

Result<void> AudioBackend::set_channel_mix(std::string_view, std::vector<float> gains,
                                           std::vector<std::optional<MonoPanEntry>> pans) {
    if (std::any_of(pans.begin(), pans.end(), [](const auto& entry) { return entry.has_value(); }))
        return fail("Mono pan requires the routed audio backend");
    if (!all_unity_gains(gains)) return fail(kPerChannelGainNeedsRouting);
    return {};
}

Result<void> AudioBackend::set_channel_gains(std::string_view, std::vector<float> gains) {
    if (!all_unity_gains(gains)) return fail(kPerChannelGainNeedsRouting);
    return {};
}

void AudioBackend::set_channel_map(std::string_view, std::optional<SourceChannelMap>) {}

}  // namespace tiberlin::audio
