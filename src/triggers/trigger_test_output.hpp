#pragma once
// What a one-off test of a trigger mapping's output reports.

#include <string>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::triggers {

struct TriggerTestOutputResult {
    bool success = false;
    // "sent", "seeked", "failed", "invalid", "unsupported" or "incomplete".
    std::string status;
    std::string message;
    // The target family's label, or "none" without a target.
    std::string family;
    bool operator==(const TriggerTestOutputResult&) const = default;
};

}  // namespace tiberlin::triggers

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(triggers::TriggerTestOutputResult, "TriggerTestOutputResult",
                       member("success", &T::success),
                       member("status", &T::status),
                       member("message", &T::message),
                       member("family", &T::family));

}  // namespace tiberlin::json

// Compiled once, in trigger_test_output.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerTestOutputResult)
