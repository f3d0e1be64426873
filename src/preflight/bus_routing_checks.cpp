/*
 * Checks the planned routing of audio buses against the known output devices and returns the
 * findings. A first pass looks at each bus alone, its channel map and its device, and notes which
 * bus claims which channel of which device. A second pass goes through those claims and reports
 * channels claimed more than once. Channels are counted from 0 in the maps and from 1 in the
 * messages. Nothing here changes a bus or a device.
 */
#include "preflight/bus_routing_checks.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/bus.hpp"
#include "audio/device.hpp"

namespace tiberlin::preflight {

namespace {

// `key` is not shown to the user; only its hash goes into the issue. Callers put a prefix for the
// kind of finding and the facts behind it into the key, so that different conditions get different
// keys.
PreflightIssue bus_issue(PreflightSeverity severity, std::string_view code, std::string_view title,
                         std::string message, const std::string& key) {
    return PreflightIssue{severity, std::nullopt, std::string(code), std::string(title), std::move(message),
                          compute_condition_hash(key)};
}

// For every finding but the clash of LTC with main audio, which is added directly as an error.
void routing_warn(PreflightResult& out, std::string_view code, std::string_view title, std::string message,
          const std::string& key) {
    out.add(bus_issue(PreflightSeverity::warning, code, title, std::move(message), key));
}

// Points into the caller's `buses`, so it is valid only while the check runs.
struct Occupant {
    const audio::AudioBus* bus;
};

// Judges a map without regard to any device. A missing map is reported only for an LTC bus, as
// other buses may use the default routing. One bus can give two findings: an LTC map of {0, 0} is
// reported both for the repeated channel 1 and for having 2 entries.
void check_channel_map(const audio::AudioBus& bus, PreflightResult& out) {
    const bool ltc = bus.role == audio::AudioBusRole::ltc;
    if (!bus.channel_map) {
        if (ltc) {
            routing_warn(out, "audio_bus.ltc_missing_channel_map", "LTC bus has no planned channel assignment",
                 fmt::format("Bus '{}' is configured for planned LTC output but has no explicit mono channel "
                             "assignment. Add a channel map before LTC output is enabled.",
                             bus.name),
                 fmt::format("ltc-no-map:{}:{}", bus.id, bus.name));
        }
        return;
    }
    const std::vector<std::uint16_t>& map = *bus.channel_map;
    if (map.empty()) {
        routing_warn(out, "audio_bus.empty_channel_map", "Audio bus has an empty planned channel map",
             fmt::format("Bus '{}' has an explicit planned channel map with no channels. Remove the map to use the "
                         "default planned routing.",
                         bus.name),
             fmt::format("empty:{}:{}", bus.id, bus.name));
        // An empty map has no entries for the checks below to look at.
        return;
    }
    std::set<std::uint16_t> seen;
    std::vector<unsigned> repeats;  // one-based
    for (const std::uint16_t channel : map) {
        // insert() reports false for a channel already seen, so the first occurrence is not
        // listed: {0, 1, 1} gives "channel 2".
        if (!seen.insert(channel).second) repeats.push_back(unsigned{channel} + 1);
    }
    if (!repeats.empty()) {
        const std::string listed = repeats.size() == 1 ? fmt::format("channel {}", repeats.front())
                                                       : fmt::format("channels {}", fmt::join(repeats, ", "));
        routing_warn(out, "audio_bus.duplicate_channel_map", "Audio bus planned channel map contains duplicate channels",
             fmt::format("Bus '{}' lists planned {} more than once.", bus.name, listed),
             fmt::format("dup:{}:{}:{}", bus.id, bus.name, fmt::join(repeats, ",")));
    }
    if (ltc && map.size() > 1) {
        routing_warn(out, "audio_bus.ltc_multi_channel", "LTC bus is planned for multiple channels",
             fmt::format("Bus '{}' is configured for planned LTC output but maps to {} channels. LTC is normally a "
                         "mono signal; assign it to a single planned channel unless you intend to duplicate it.",
                         bus.name, map.size()),
             fmt::format("ltc-multi:{}:{}", bus.id, bus.name));
    }
}

}  // namespace

// Findings come bus by bus in the order of `buses`, followed by the collisions. The lookup tables
// hold views and pointers into both spans, which must stay unchanged during the call.
PreflightResult validate_audio_bus_routing(std::span<const audio::AudioBus> buses,
                                           std::span<const audio::OutputDeviceInfo> devices) {
    PreflightResult out;
    if (buses.empty()) return out;

    // A later device of the same name replaces an earlier one.
    std::unordered_map<std::string_view, const audio::OutputDeviceInfo*> device_index;
    // Keyed by device name, which is what a bus's `output_device_id` is compared with below.
    for (const audio::OutputDeviceInfo& device : devices) device_index[device.name] = &device;

    // Ordered by device text, then channel, so the collision findings come
    // in the same order every run.
    std::map<std::pair<std::string_view, std::uint16_t>, std::vector<Occupant>> occupancy;

    for (const audio::AudioBus& bus : buses) {
        check_channel_map(bus, out);
        // Without a device there is no telling which physical channels the map means, so the bus
        // takes no part in the range and collision checks.
        if (!bus.output_device_id) continue;
        const auto found = device_index.find(*bus.output_device_id);
        const audio::OutputDeviceInfo* device = found == device_index.end() ? nullptr : found->second;
        // Not the end for this bus: its channels are still noted below, so two buses planned for
        // the same absent device are still checked against each other.
        if (!device) {
            routing_warn(out, "audio_bus.assigned_device_missing", "Audio bus planned device is not available",
                 fmt::format("Bus '{}' is planned for an output device that is not currently available.", bus.name),
                 fmt::format("missing:{}:{}", bus.id, bus.name));
        }
        if (!bus.channel_map) continue;
        for (const std::uint16_t channel : *bus.channel_map) {
            // Skipped when the device is absent or gives no channel count. Channels count from 0,
            // so a device with 2 outputs accepts 0 and 1, and an entry of 2 is reported as channel
            // 3.
            if (device && device->channels && channel >= *device->channels) {
                const unsigned count = *device->channels;
                routing_warn(out, "audio_bus.channel_out_of_range", "Audio bus planned channel exceeds device output count",
                     fmt::format("Bus '{}' plans to use channel {}, but the assigned device only has {} output "
                                 "channel{}.",
                                 bus.name, unsigned{channel} + 1, count, count == 1 ? "" : "s"),
                     fmt::format("oor:{}:{}:{}:{}", bus.id, bus.name, channel, count));
            }
            // Entered even when out of range, so one entry can lead to both a range and a
            // collision finding.
            occupancy[{*bus.output_device_id, channel}].push_back(Occupant{&bus});
        }
    }

    for (const auto& [where, occupants] : occupancy) {
        if (occupants.size() < 2) continue;
        // The roles are gathered over the whole group before judging, so main and LTC are found
        // together whatever their order and whatever other buses share the channel.
        bool main = false;
        bool ltc = false;
        std::vector<std::string_view> names;
        for (const Occupant& occupant : occupants) {
            main = main || occupant.bus->role == audio::AudioBusRole::main;
            ltc = ltc || occupant.bus->role == audio::AudioBusRole::ltc;
            names.push_back(occupant.bus->name);
        }
        // From here on the channel counts from 1, in the collision keys as well, whereas the
        // out-of-range key above holds the number as stored. Changing either would change the
        // hashes.
        const unsigned channel = unsigned{where.second} + 1;
        // With a main bus on {0, 1} and an LTC bus on {1} of one device, channel 0 has a single
        // claim and passes, while channel 1 has both and becomes an error naming channel 2. Two
        // main buses there would give the warning instead.
        if (main && ltc) {
            out.add(bus_issue(PreflightSeverity::error, "audio_bus.ltc_main_collision",
                              "LTC planned on the same channel as main audio",
                              fmt::format("Buses {} are planned for channel {} on the same output device. LTC must "
                                          "not be planned on a channel used by main program audio; this can send "
                                          "timecode to the audience speakers if the plan is activated.",
                                          fmt::join(names, ", "), channel),
                              fmt::format("ltc-main-collision:{}:{}:{}", fmt::join(names, ","), where.first, channel)));
        } else {
            routing_warn(out, "audio_bus.channel_collision", "Multiple buses share a planned output channel",
                 fmt::format("Buses {} are planned for channel {} on the same output device. Separate their planned "
                             "channel assignments to avoid accidental summing if routing is activated.",
                             fmt::join(names, ", "), channel),
                 fmt::format("collision:{}:{}:{}", fmt::join(names, ","), where.first, channel));
        }
    }
    return out;
}

}  // namespace tiberlin::preflight
