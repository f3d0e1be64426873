#pragma once
// Where a cue's sound goes: the route of the cue as a whole and, per channel
// of its media, the channel route with gain, mute, polarity, stereo link and
// pan. Readers check only the JSON types and number widths; the audio engine
// enforces ranges and the stereo and pan rules when it applies a list, so a
// stored list may hold values that playback refuses.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tiberlin::cue {

// "preview" plays exactly like "master"; "none" keeps the cue silent.
enum class AudioOutputRoute { master, preview, none };

// Whether a cue with this route (none: no route given) makes any sound.
bool plays_sound(std::optional<AudioOutputRoute> route);

// Stereo link, pan and polarity of one channel route.
struct AudioChannelMix {
    bool polarity_inverted = false;
    // The source_channel of the other route of a stereo pair.
    std::optional<std::uint16_t> stereo_partner;
    // -100 full left, 0 centre, +100 full right; the balance of a stereo pair.
    std::int16_t pan = 0;
    // Zero-based bus channel taking the right side of a mono pan.
    std::optional<std::uint16_t> pan_right_channel;
    bool operator==(const AudioChannelMix&) const = default;
};

// Routes one (zero-based) channel of the media to a channel of the cue's bus.
struct AudioChannelRoute {
    std::optional<AudioChannelMix> mix;
    // Whole decibels.
    std::int16_t gain_db = 0;
    bool muted = false;
    // Identifies the route within its list: stereo partners refer to it.
    std::uint16_t source_channel = 0;
    std::optional<std::string> source_label;
    // None: the route is unmapped. With a mono pan, the left output.
    std::optional<std::uint16_t> destination_channel;
    bool operator==(const AudioChannelRoute&) const = default;
};

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(cue::AudioOutputRoute, "AudioOutputRoute", "master", "preview", "none");

TIBERLIN_JSON_DESCRIBE(cue::AudioChannelMix, "AudioChannelMix",
                       member("polarity_inverted", &T::polarity_inverted).defaulted(),
                       member("stereo_partner", &T::stereo_partner).defaulted(),
                       member("pan", &T::pan).defaulted(),
                       member("pan_right_channel", &T::pan_right_channel).defaulted());

template <>
struct Describe<cue::AudioChannelRoute> {
    static constexpr std::string_view name = "AudioChannelRoute";
    template <class = void>
    static auto members() {
        using R = cue::AudioChannelRoute;
        // `mix` has no default of its own: the array form must hold it (null
        // at least) so that the elements after it keep their places.
        return json::members(member("mix", &R::mix).omit_when_none(), member("gain_db", &R::gain_db).defaulted(),
                             member("muted", &R::muted).defaulted(), member("source_channel", &R::source_channel),
                             member("source_label", &R::source_label).defaulted().omit_when_none(),
                             member("destination_channel", &R::destination_channel).defaulted().omit_when_none());
    }
};

}  // namespace tiberlin::json

// Compiled once, in audio_route.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::AudioChannelMix)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::AudioChannelRoute)
