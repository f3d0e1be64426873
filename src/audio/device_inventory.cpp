#include "audio/device_inventory.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "audio/output_device_lookup.hpp"
#include "diagnostics/logging.hpp"

namespace tiberlin::audio {

namespace {

namespace devio = platform::devio;

constexpr std::string_view kLogTarget = "tiberlin::audio::device";

// Raised inside the inventory's guard when the layer marks a query as a
// fault; caught with anything else a query throws.
struct DeviceQueryFault {};

// The value, or none after an ordinary failure; a fault leaves the guard.
template <class T>
std::optional<T> unless_fault(devio::DevioResult<T>&& result) {
    if (result) return std::move(*result);
    if (result.error().is_fault()) throw DeviceQueryFault{};
    return std::nullopt;
}

OutputDeviceConfig read_inventory(devio::Host& host) {
    OutputDeviceConfig config;
    std::optional<std::string> default_id;
    if (auto fallback = host.default_output_device()) {
        default_id = fallback->id();
        if (auto description = unless_fault(fallback->description())) config.default_device_name = description->name;
    }

    auto listed = unless_fault(host.devices());
    if (!listed) return config;
    config.available = true;
    for (auto& device : *listed) {
        if (!device->supports_output()) continue;
        auto description = unless_fault(device->description());
        if (!description) continue;
        const auto channels = unless_fault(devio::output_channel_count(*device));
        // A count that does not fit is left out, never cut to its low bits.
        if (!channels || *channels == 0 || *channels > std::numeric_limits<std::uint16_t>::max()) continue;
        OutputDeviceInfo info;
        info.name = std::move(description->name);
        info.channels = static_cast<std::uint16_t>(*channels);
        info.is_default = default_id && device->id() == *default_id;
        info.available = true;
        info.fingerprint = OutputDeviceInfo::compute_fingerprint(info.name, info.channels);
        config.devices.push_back(std::move(info));
    }
    return config;
}

}  // namespace

OutputDeviceConfig output_inventory(devio::Host& host) {
    try {
        return read_inventory(host);
    } catch (...) {
        diagnostics::logger(kLogTarget)->warn("{}", kDeviceMetadataPanickedText);
        return OutputDeviceConfig{};
    }
}

Result<devio::DeviceDescription> safe_device_description(devio::Device& device) {
    try {
        auto description = device.description();
        if (description) return std::move(*description);
        if (!description.error().is_fault()) return fail(std::move(description.error().message));
    } catch (...) {
    }
    diagnostics::logger(kLogTarget)->warn("{}", kDeviceMetadataPanickedText);
    return fail(std::string(kDeviceMetadataUnavailableText));
}

Result<AudioOutputInfo> probe_output_device_info(devio::Host& host, const std::optional<std::string>& device_name) {
    std::unique_ptr<devio::Device> device;
    if (device_name) {
        auto found = find_output_device_named(host, *device_name);
        if (!found) return fail(fmt::format("Failed to enumerate output devices: {}", found.error().message));
        device = std::move(*found);
        if (!device)
            diagnostics::logger(kLogTarget)
                ->warn("Selected output device '{}' not found, falling back to default", *device_name);
    }
    if (!device) device = host.default_output_device();
    if (!device) return fail("No default output device available");

    auto description = safe_device_description(*device);
    std::string name = description ? std::move(description->name) : std::string("Unknown");
    auto config = device->default_output_config();
    if (!config) return fail(fmt::format("Failed to get default output config: {}", config.error().message));
    if (config->channels > std::numeric_limits<std::uint16_t>::max())
        return fail(fmt::format("Failed to get default output config: {} output channels is more than supported",
                                config->channels));
    return AudioOutputInfo{std::move(name), config->sample_rate, static_cast<std::uint16_t>(config->channels)};
}

OutputDeviceConfig DevioOutputInventory::output_inventory() {
    auto host = host_source_();
    if (!host) {
        diagnostics::logger(kLogTarget)->warn("Audio devices cannot be listed: {}", host.error());
        return OutputDeviceConfig{};
    }
    return audio::output_inventory(**host);
}

Result<AudioOutputInfo> DevioOutputInventory::probe_output_device_info(const std::optional<std::string>& device_name) {
    auto host = host_source_();
    if (!host) return fail(std::move(host.error()));
    return audio::probe_output_device_info(**host, device_name);
}

}  // namespace tiberlin::audio
