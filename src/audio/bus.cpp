#include "audio/bus.hpp"

#include <fmt/format.h>

namespace tiberlin::audio {

std::string_view role_label(AudioBusRole role) {
    // In the enumeration's order.
    constexpr std::string_view kLabels[] = {"Main", "Monitor", "LTC", "Click", "Aux", "Recorder", "Spare"};
    static_assert(std::size(kLabels) == static_cast<std::size_t>(AudioBusRole::spare) + 1);
    return kLabels[static_cast<int>(role)];
}

AudioBus AudioBus::make(std::string id, std::string name) {
    AudioBus bus;
    bus.id = std::move(id);
    bus.name = std::move(name);
    return bus;
}

std::string channel_map_label(const std::vector<std::uint16_t>& channels) {
    if (channels.empty()) return "default";
    if (channels.size() == 1) return fmt::format("channel {}", static_cast<unsigned>(channels[0]) + 1);
    std::string out;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(static_cast<unsigned>(channels[i]) + 1);
    }
    return out;
}

}  // namespace tiberlin::audio

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::AudioBus)
