#pragma once
// A cue's channel routing turned into what the backend applies to its
// voice: a linear gain per source channel, the right-hand sends of mono
// pans, and the output channel of each source channel. Lists run from source
// channel 0 to the highest routed one; channels without a route keep the
// neutral values (gain 1.0, no send, no output).

#include <optional>
#include <vector>

#include "audio/backend.hpp"
#include "cue/types/audio_route.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

using ChannelRouting = std::optional<std::vector<cue::AudioChannelRoute>>;

// Checks every route (gain, pan, stereo links) and gives the gain of each
// source channel: mute, decibels, polarity, balance of a stereo pair and the
// left side of a constant-power mono pan. Empty for no routing.
Result<std::vector<float>> build_channel_gains(const ChannelRouting& routing);
// The right side of each mono pan; no validation, so callers run
// build_channel_gains first.
std::vector<std::optional<audio::MonoPanEntry>> build_channel_right(const ChannelRouting& routing);
// None for no routing.
std::optional<audio::SourceChannelMap> build_channel_map(const ChannelRouting& routing);

}  // namespace tiberlin::core
