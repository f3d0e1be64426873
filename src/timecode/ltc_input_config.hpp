#pragma once
// Which audio input carries LTC: a property of the workstation, kept in the
// user's configuration directory, never in a project. Every member is
// optional on reading; other members are ignored.

#include <cstdint>
#include <optional>
#include <string>

#include "json/describe.hpp"

namespace tiberlin::timecode {

struct LtcInputConfig {
    bool enabled = false;
    // "input:" and the device fingerprint; the only thing devices are matched by.
    std::optional<std::string> device_fingerprint;
    // The device's name when it was chosen: shown, never matched.
    std::optional<std::string> device_name_label;
    // 0-based physical input channel.
    std::uint16_t channel = 0;

    bool operator==(const LtcInputConfig&) const = default;
};

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(timecode::LtcInputConfig, "LtcInputConfig",
                       member("enabled", &T::enabled).defaulted(),
                       member("device_fingerprint", &T::device_fingerprint).defaulted(),
                       member("device_name_label", &T::device_name_label).defaulted(),
                       member("channel", &T::channel).defaulted());

}  // namespace tiberlin::json

// Compiled once, in ltc_input_config.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::LtcInputConfig)
