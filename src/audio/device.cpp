#include "audio/device.hpp"

#include "util/siphash.hpp"

namespace tiberlin::audio {

std::string OutputDeviceInfo::compute_fingerprint(std::string_view name, std::optional<std::uint16_t> channels) {
    util::SipHasher13 hasher;
    hasher.write_str(name);
    hasher.write_u64_le(channels ? 1 : 0);
    if (channels) {
        hasher.write_u8(static_cast<std::uint8_t>(*channels & 0xFF));
        hasher.write_u8(static_cast<std::uint8_t>(*channels >> 8));
    }
    return hasher.hex();
}

OutputDeviceConfig NoOutputDevices::output_inventory() {
    OutputDeviceConfig config;
    config.available = true;
    return config;
}

Result<AudioOutputInfo> NoOutputDevices::probe_output_device_info(const std::optional<std::string>&) {
    return fail("No default output device available");
}

}  // namespace tiberlin::audio

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::OutputDeviceInfo)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::OutputDeviceConfig)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::AudioOutputInfo)
