#pragma once
// The health each trigger listener reports, and the three together with a
// summary, as the engine state shows them. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::triggers {

struct TriggerInputHealth {
    bool enabled = false;
    bool active = false;
    std::optional<std::uint16_t> bound_port;
    std::optional<std::string> bound_address;
    std::optional<std::string> bound_device;
    std::optional<std::string> last_error;
    std::uint32_t error_count = 0;  // failures to start since the last success
    bool operator==(const TriggerInputHealth&) const = default;
};

struct TriggerInputStatus {
    TriggerInputHealth osc;
    TriggerInputHealth midi;
    TriggerInputHealth http;
    bool any_active = false;
    bool operator==(const TriggerInputStatus&) const = default;
};

}  // namespace tiberlin::triggers

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(triggers::TriggerInputHealth, "TriggerInputHealth",
                       member("enabled", &T::enabled),
                       member("active", &T::active),
                       member("bound_port", &T::bound_port).omit_when_none(),
                       member("bound_address", &T::bound_address).omit_when_none(),
                       member("bound_device", &T::bound_device).omit_when_none(),
                       member("last_error", &T::last_error).omit_when_none(),
                       member("error_count", &T::error_count));

TIBERLIN_JSON_DESCRIBE(triggers::TriggerInputStatus, "TriggerInputStatus",
                       member("osc", &T::osc),
                       member("midi", &T::midi),
                       member("http", &T::http),
                       member("any_active", &T::any_active));

}  // namespace tiberlin::json

// Compiled once, in trigger_input_status.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerInputHealth)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerInputStatus)
