#pragma once
// Finding an output device by its name, as every opener of an output does:
// output-capable devices in the host's order, names read through the
// guarded description query, the first exact match.

#include <memory>
#include <string>

#include "platform/devio/devio.hpp"

namespace tiberlin::audio {

// The device, or nullptr when no output device has that name; a failed
// listing is the listing's error.
platform::devio::DevioResult<std::unique_ptr<platform::devio::Device>> find_output_device_named(
    platform::devio::Host& host, const std::string& name);

}  // namespace tiberlin::audio
