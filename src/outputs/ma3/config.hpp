#pragma once
// The settings of the grandMA3 output.

#include <cstdint>
#include <string>

#include "json/describe.hpp"

namespace tiberlin::outputs::ma3 {

struct Ma3Config {
    std::string host = "127.0.0.1";  // as entered, not trimmed
    std::uint16_t port = 8000;
    bool enabled = false;
    bool send_transport = true;
    bool send_semantics = true;  // "IntensityChanged" included
    bool send_intensity = true;  // kept with the settings; nothing reads it yet
    bool send_markers = false;   // kept with the settings; nothing reads it yet
    bool operator==(const Ma3Config&) const = default;
};

}  // namespace tiberlin::outputs::ma3

namespace tiberlin::json {

template <>
struct Describe<outputs::ma3::Ma3Config> {
    static constexpr std::string_view name = "Ma3Config";
    template <class = void>
    static auto members() {
        using C = outputs::ma3::Ma3Config;
        return json::members(member("host", &C::host), member("port", &C::port), member("enabled", &C::enabled),
                             member("send_transport", &C::send_transport),
                             member("send_semantics", &C::send_semantics),
                             member("send_intensity", &C::send_intensity), member("send_markers", &C::send_markers));
    }
};

}  // namespace tiberlin::json

// Compiled once, in config.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::outputs::ma3::Ma3Config)
