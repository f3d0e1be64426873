#pragma once
// The output devices of the audio device layer: the inventory, the guarded
// description query that every opener of an output device reads names
// through, and the description of the active output. A device that throws
// (or that the layer marks as faulted) in the middle of a query must never
// take the engine down: the inventory then reports nothing at all, and a
// description reports a text that tells the operator what to do.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/device.hpp"
#include "platform/devio/devio.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

inline constexpr std::string_view kDeviceMetadataPanickedText =
    "Audio device metadata query panicked; device metadata unavailable";
inline constexpr std::string_view kDeviceMetadataUnavailableText =
    "Audio device metadata unavailable; reconnect the device and refresh";

// Every output device with a readable name and 1 to 65535 output channels,
// in the host's order. Never fails: a failed listing gives an empty list
// that is not `available`; a fault in any query gives an empty inventory
// without a default name, and a warning.
OutputDeviceConfig output_inventory(platform::devio::Host& host);

// The device's description, or its failure as text; a fault is logged and
// reported as kDeviceMetadataUnavailableText.
Result<platform::devio::DeviceDescription> safe_device_description(platform::devio::Device& device);

// Name, sample rate and channels of the named output device (compared
// exactly), else of the host's default output device.
Result<AudioOutputInfo> probe_output_device_info(platform::devio::Host& host,
                                                 const std::optional<std::string>& device_name);

// The inventory of the host that `host_source` gives, asked afresh on
// every call.
class DevioOutputInventory final : public OutputDeviceInventory {
public:
    using HostSource = std::function<Result<std::shared_ptr<platform::devio::Host>>()>;

    explicit DevioOutputInventory(HostSource host_source) : host_source_(std::move(host_source)) {}

    OutputDeviceConfig output_inventory() override;
    Result<AudioOutputInfo> probe_output_device_info(const std::optional<std::string>& device_name) override;

private:
    HostSource host_source_;
};

}  // namespace tiberlin::audio
