/*
 * Validates a cue's channel routes and turns them into lists indexed by source channel. The three
 * builders size their lists by the same rule, so entry n speaks of the same source channel in
 * each. A mono pan is split between two of them: the gain list carries the cosine part for the
 * route's own destination, the send list the sine part for the right-hand channel.
 */
#include "core/engine/outputs/channel_mix.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tiberlin::core {

namespace {

constexpr float kHalfPi = 1.5707964f;

// Routes for channels 0 and 3 give 4. An empty list would give 1, so the builders return before
// calling this.
std::size_t channel_count(const std::vector<cue::AudioChannelRoute>& routes) {
    std::size_t highest = 0;
    for (const auto& route : routes) highest = std::max<std::size_t>(highest, route.source_channel);
    return highest + 1;
}

float decibels_to_gain(std::int16_t gain_db) { return std::pow(10.0f, static_cast<float>(gain_db) / 20.0f); }

const cue::AudioChannelRoute* route_of_source(const std::vector<cue::AudioChannelRoute>& routes,
                                              std::uint16_t source) {
    for (const auto& route : routes)
        if (route.source_channel == source) return &route;
    return nullptr;
}

}  // namespace

Result<std::vector<float>> build_channel_gains(const ChannelRouting& routing) {
    if (!routing || routing->empty()) return std::vector<float>{};
    const std::vector<cue::AudioChannelRoute>& routes = *routing;
    std::vector<float> gains(channel_count(routes), 1.0f);
    for (const auto& route : routes) {
        if (route.gain_db < -60 || route.gain_db > 12) return fail("Channel gain must be between -60 and +12 dB");
        float gain = route.muted ? 0.0f : decibels_to_gain(route.gain_db);
        if (!route.mix) {
            gains[route.source_channel] = gain;
            continue;
        }
        const cue::AudioChannelMix& mix = *route.mix;
        if (mix.pan < -100 || mix.pan > 100) return fail("Pan must be between -100 and +100");
        if (mix.polarity_inverted) gain = -gain;
        if (mix.stereo_partner) {
            const std::uint16_t partner_source = *mix.stereo_partner;
            const cue::AudioChannelRoute* partner = route_of_source(routes, partner_source);
            if (!partner) return fail("Stereo partner is missing");
            // Both members must name each other and agree on the shared values; polarity is left
            // out and may differ. A channel naming itself is refused separately, since it would
            // pass the other tests.
            const bool reciprocal = partner_source != route.source_channel && partner->mix &&
                                    partner->mix->stereo_partner == route.source_channel &&
                                    partner->mix->pan == mix.pan && partner->gain_db == route.gain_db &&
                                    partner->muted == route.muted;
            if (!reciprocal) return fail("Stereo links must be reciprocal with shared gain, mute and balance");
            if (mix.pan_right_channel) return fail("Stereo balance cannot also use mono pan routing");
            // Balance to one side attenuates only the other member.
            const float toward = route.source_channel < partner_source ? mix.pan : -mix.pan;
            // With pan 50 on channels 0 and 1, channel 0 gets cos(45°), about 0.707, and channel
            // 1, whose `toward` is -50, stays at 1. The outer max matters at full balance, where
            // the rounded kHalfPi makes the cosine slightly negative and would flip the polarity.
            gain *= std::max(std::cos(std::max(toward, 0.0f) / 100.0f * kHalfPi), 0.0f);
        } else if (mix.pan_right_channel) {
            if (!route.destination_channel || *mix.pan_right_channel == *route.destination_channel)
                return fail("Mono pan requires two distinct mapped outputs");
            // Pan -100 gives 1, centre about 0.707 and +100 gives 0. build_channel_right uses the
            // sine of the same angle, so the squares of the two sides add up to 1.
            gain *= std::max(std::cos(static_cast<float>(mix.pan + 100) / 200.0f * kHalfPi), 0.0f);
        } else if (mix.pan != 0) {
            return fail("Choose a stereo output pair before panning a mono channel");
        }
        gains[route.source_channel] = gain;
    }
    return gains;
}

std::vector<std::optional<audio::MonoPanEntry>> build_channel_right(const ChannelRouting& routing) {
    if (!routing || routing->empty()) return {};
    const std::vector<cue::AudioChannelRoute>& routes = *routing;
    std::vector<std::optional<audio::MonoPanEntry>> sends(channel_count(routes));
    for (const auto& route : routes) {
        if (!route.mix || !route.mix->pan_right_channel) continue;
        const float gain = route.muted ? 0.0f : decibels_to_gain(route.gain_db);
        // The sign goes on this side as well, so an inverted channel is inverted on both outputs
        // and the pan does not put them in opposite phase.
        const float signed_gain = route.mix->polarity_inverted ? -gain : gain;
        const float side = std::max(std::sin(static_cast<float>(route.mix->pan + 100) / 200.0f * kHalfPi), 0.0f);
        sends[route.source_channel] = audio::MonoPanEntry{*route.mix->pan_right_channel, signed_gain * side};
    }
    return sends;
}

std::optional<audio::SourceChannelMap> build_channel_map(const ChannelRouting& routing) {
    if (!routing || routing->empty()) return std::nullopt;
    audio::SourceChannelMap map(channel_count(*routing));
    // A route without a destination leaves its entry empty, as for a channel with no route.
    for (const auto& route : *routing) map[route.source_channel] = route.destination_channel;
    return map;
}

}  // namespace tiberlin::core
