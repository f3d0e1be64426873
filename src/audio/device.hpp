#pragma once
// The machine's audio output devices as the engine sees them: the inventory
// (every output device with a fingerprint that finds it again after a
// restart), the description of the active output, and the interface the
// engine reads them through, so that a machine without devices, or a test,
// can stand in for the platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

struct OutputDeviceInfo {
    std::string name;
    bool is_default = false;
    std::optional<std::uint16_t> channels;  // none when unknown
    bool available = true;
    std::optional<std::string> fingerprint;

    // 16 lower-case hex digits of SipHash-1-3 over the name, 0xFF, whether the
    // channel count is known (8 bytes LE) and the count (2 bytes LE) when it is.
    static std::string compute_fingerprint(std::string_view name, std::optional<std::uint16_t> channels);

    bool operator==(const OutputDeviceInfo&) const = default;
};

struct OutputDeviceConfig {
    std::optional<std::string> selected_device_name;  // filled in by the engine
    std::optional<std::string> default_device_name;
    std::vector<OutputDeviceInfo> devices;
    bool available = false;  // the device list could be read

    bool operator==(const OutputDeviceConfig&) const = default;
};

// The output the engine plays on.
struct AudioOutputInfo {
    std::string device_name;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;

    bool operator==(const AudioOutputInfo&) const = default;
};

// Where the inventory and the active-output description come from. Called
// only by the thread that holds the engine lock.
class OutputDeviceInventory {
public:
    virtual ~OutputDeviceInventory() = default;
    // Never fails: problems give an empty or shorter list.
    virtual OutputDeviceConfig output_inventory() = 0;
    // The named device (the default one when the name is not found or none
    // is given), or the failure's text.
    virtual Result<AudioOutputInfo> probe_output_device_info(const std::optional<std::string>& device_name) = 0;
};

// A machine without audio output devices: an empty inventory that could be
// read, and no active output.
class NoOutputDevices final : public OutputDeviceInventory {
public:
    OutputDeviceConfig output_inventory() override;
    Result<AudioOutputInfo> probe_output_device_info(const std::optional<std::string>& device_name) override;
};

}  // namespace tiberlin::audio

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(audio::OutputDeviceInfo, "OutputDeviceInfo",
                       member("name", &T::name),
                       member("is_default", &T::is_default),
                       member("channels", &T::channels).defaulted().omit_when_none(),
                       member("available", &T::available),
                       member("fingerprint", &T::fingerprint).defaulted().omit_when_none());

TIBERLIN_JSON_DESCRIBE(audio::OutputDeviceConfig, "OutputDeviceConfig",
                       member("selected_device_name", &T::selected_device_name),
                       member("default_device_name", &T::default_device_name),
                       member("devices", &T::devices),
                       member("available", &T::available));

TIBERLIN_JSON_DESCRIBE(audio::AudioOutputInfo, "AudioOutputInfo",
                       member("device_name", &T::device_name),
                       member("sample_rate", &T::sample_rate),
                       member("channels", &T::channels));

}  // namespace tiberlin::json

// Compiled once, in device.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::OutputDeviceInfo)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::OutputDeviceConfig)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::AudioOutputInfo)
