#include "audio/output_device_lookup.hpp"

#include <utility>

#include "audio/device_inventory.hpp"

namespace tiberlin::audio {

platform::devio::DevioResult<std::unique_ptr<platform::devio::Device>> find_output_device_named(
    platform::devio::Host& host, const std::string& name) {
    auto listed = host.devices();
    if (!listed) return std::unexpected(std::move(listed.error()));
    for (auto& candidate : *listed) {
        if (!candidate->supports_output()) continue;
        auto description = safe_device_description(*candidate);
        if (description && description->name == name) return std::move(candidate);
    }
    return std::unique_ptr<platform::devio::Device>();
}

}  // namespace tiberlin::audio
