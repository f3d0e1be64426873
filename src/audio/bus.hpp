#pragma once
// A named logical audio output of a show (the main feed, a monitor, LTC, …)
// as the project stores it. Which device and channels it reaches on this
// machine is decided elsewhere (the planned assignment it carries, and the
// workstation's bindings).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tiberlin::audio {

enum class AudioBusRole : std::uint8_t { main, monitor, ltc, click, aux, recorder, spare };

// "Main", "Monitor", "LTC", …: the role as routing messages print it.
std::string_view role_label(AudioBusRole role);

struct AudioBus {
    std::string id;
    std::string name;
    float volume = 1.0f;
    bool muted = false;
    // Despite the name a device NAME, compared with the names of discovered devices.
    std::optional<std::string> output_device_id;
    AudioBusRole role = AudioBusRole::main;
    // Planned 0-based device channels; none means the device's default channels.
    std::optional<std::vector<std::uint16_t>> channel_map;

    // Unity volume, not muted, role main, nothing planned.
    static AudioBus make(std::string id, std::string name);

    bool operator==(const AudioBus&) const = default;
};

inline constexpr std::string_view kMasterBusId = "master";
inline constexpr std::string_view kMasterBusName = "Master";

// "default", "channel 9", or "1, 2, 5": a planned channel list for people.
std::string channel_map_label(const std::vector<std::uint16_t>& channels);

}  // namespace tiberlin::audio

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(audio::AudioBusRole, "AudioBusRole", "main", "monitor", "ltc", "click", "aux", "recorder",
                            "spare");

TIBERLIN_JSON_DESCRIBE(audio::AudioBus, "AudioBus",
                       member("id", &T::id),
                       member("name", &T::name),
                       member("volume", &T::volume).default_to(1.0f),
                       member("muted", &T::muted).defaulted(),
                       member("output_device_id", &T::output_device_id).defaulted().omit_when_none(),
                       member("role", &T::role).defaulted(),
                       member("channel_map", &T::channel_map).defaulted().omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in bus.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::AudioBus)
