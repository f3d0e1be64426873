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

template <>
struct Describe<triggers::TriggerTestOutputResult> {
    static constexpr std::string_view name = "TriggerTestOutputResult";
    template <class = void>
    static auto members() {
        using R = triggers::TriggerTestOutputResult;
        return json::members(member("success", &R::success), member("status", &R::status),
                             member("message", &R::message), member("family", &R::family));
    }
};

}  // namespace tiberlin::json

// Compiled once, in trigger_test_output.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerTestOutputResult)
