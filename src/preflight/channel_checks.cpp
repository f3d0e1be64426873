/*
 * Compares the channel count of each audio file with the number of outputs that will play it and
 * collects the findings in one result. The device list first becomes a table from name to channel
 * count. Each audio cue's file is then probed, and output_count picks the outputs from the cue's
 * bus or the default. A cue without routes needs one output per file channel; a cue with routes
 * goes to check_routes, which judges each route and then looks for file channels that no route
 * names.
 */
#include "preflight/channel_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>

#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "cue/records.hpp"
#include "cue/types/cue.hpp"
#include "media/probe.hpp"
#include "preflight/media_checks.hpp"
#include "util/unicode.hpp"

namespace tiberlin::preflight {

namespace {

std::string_view outputs_plural(std::uint32_t count) { return count == 1 ? "" : "s"; }

// The outputs the cue plays through: its bus's planned device when the
// device list knows its size, else the default output; none when neither.
std::optional<std::uint32_t> output_count(const cue::Cue& cue, std::span<const audio::AudioBus> buses,
                                          const std::unordered_map<std::string_view, std::uint16_t>& device_channels,
                                          const audio::AudioOutputInfo* default_output) {
    // A cue without a bus, a bus id not in the list, a bus without a planned device and a device
    // of unknown size all fall through to the default output.
    if (cue.audio_bus_id) {
        const auto bus = std::ranges::find(buses, *cue.audio_bus_id, &audio::AudioBus::id);
        if (bus != buses.end() && bus->output_device_id) {
            const auto found = device_channels.find(*bus->output_device_id);
            if (found != device_channels.end()) return found->second;
        }
    }
    if (!default_output) return std::nullopt;
    return default_output->channels;
}

// The caller must make sure that the cue has a channel map, since it is dereferenced here.
void check_routes(const cue::Cue& cue, std::uint32_t n, std::uint32_t q, PreflightResult& out) {
    const auto destination_error = [&](unsigned source, unsigned output) {
        out.add_error(cue.id.text, "audio.channel_map_destination_out_of_range",
                      "Channel route destination exceeds device output count",
                      fmt::format("{} - {}: Channel route Ch {} \u2192 Output {} exceeds device output count ({}).",
                                  cue.id.text, cue.name, source, output, q));
    };
    std::set<std::uint32_t> mapped;
    for (const cue::AudioChannelRoute& route : *cue.audio_channel_map) {
        // Stored channels count from 0 and messages from 1: source index 2 reads as Ch 3 and is
        // out of range for a 2-channel file.
        const unsigned source = unsigned{route.source_channel} + 1;
        if (route.source_channel >= n) {
            const std::string destination = route.destination_channel
                                                ? fmt::format("Output {}", unsigned{*route.destination_channel} + 1)
                                                : std::string("Unmapped");
            out.add_error(cue.id.text, "audio.channel_map_source_out_of_range",
                          "Channel route source exceeds audio file channel count",
                          fmt::format("{} - {}: Channel route Ch {} \u2192 {} references source channel {}, but the "
                                      "audio file only has {} channel{}.",
                                      cue.id.text, cue.name, source, destination, source, n, outputs_plural(n)));
        }
        const std::optional<std::uint16_t> pan_right = route.mix ? route.mix->pan_right_channel : std::nullopt;
        // The first output to test is the destination or, without one, the right pan channel. With
        // q = 2, destination 1 and right pan 2, the first test passes and the second reports
        // Output 3. Without the destination the first test reports Output 3 and the second is
        // skipped, so the pan channel is not reported twice.
        const std::optional<std::uint16_t> primary = route.destination_channel ? route.destination_channel : pan_right;
        if (primary && *primary >= q) destination_error(source, unsigned{*primary} + 1);
        if (route.destination_channel && pan_right && *pan_right >= q) destination_error(source, unsigned{*pan_right} + 1);
        // A route counts by its source alone, so a channel whose route has no destination gets no
        // warning below.
        mapped.insert(route.source_channel);
    }
    for (std::uint32_t channel = 0; channel < n; ++channel) {
        if (mapped.contains(channel)) continue;
        out.add_warning(cue.id.text, "audio.unmapped_source_channel", "Audio source channel has no destination route",
                        fmt::format("{} - {}: Source channel {} is not mapped to any output channel.", cue.id.text,
                                    cue.name, channel + 1));
    }
}

}  // namespace

PreflightResult check_audio_channel_issues(const cue::CueRecords& cues,
                                           const std::optional<std::filesystem::path>& project_folder,
                                           std::span<const audio::AudioBus> buses,
                                           const audio::OutputDeviceConfig* devices,
                                           const audio::AudioOutputInfo* default_output) {
    PreflightResult out;
    std::unordered_map<std::string_view, std::uint16_t> device_channels;
    if (devices) {
        for (const audio::OutputDeviceInfo& device : devices->devices) {
            // Devices without a channel count stay out of the table, so their buses use the
            // default output's count. Of two devices with one name, the later count wins.
            if (device.channels) device_channels[device.name] = *device.channels;
        }
    }
    for (const cue::Cue& cue : cues) {
        if (cue.cue_type != cue::CueType::audio || !cue.file_path) continue;
        if (util::trim_white_space(*cue.file_path).empty()) continue;
        const std::optional<std::uint32_t> n =
            media::probe_audio_channel_count(resolve_media_path(*cue.file_path, project_folder));
        if (!n || *n == 0) continue;
        const std::optional<std::uint32_t> q = output_count(cue, buses, device_channels, default_output);
        if (!q) continue;
        if (!cue.audio_channel_map || cue.audio_channel_map->empty()) {
            // Without routes, a 6-channel file on 2 outputs is reported as needing outputs 1 to 6,
            // while a mono file on 2 outputs passes. A mono file gets into this branch only when
            // there are 0 outputs.
            if (*n > *q) {
                const std::string outputs = *n == 1 ? std::string("1") : fmt::format("1\u2013{}", *n);
                out.add_error(cue.id.text, "audio.too_many_source_channels",
                              "Audio source has more channels than the output device",
                              fmt::format("{} - {}: {}-channel audio requires outputs {}. Current device exposes only "
                                          "{} output{}.",
                                          cue.id.text, cue.name, *n, outputs, *q, outputs_plural(*q)));
            }
            continue;
        }
        check_routes(cue, *n, *q, out);
    }
    return out;
}

}  // namespace tiberlin::preflight
