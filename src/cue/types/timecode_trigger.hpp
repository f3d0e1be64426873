#pragma once
// A cue's timecode trigger: the cue starts when the show timecode passes
// `timecode`. The text is parsed only when triggers are checked, at the
// running clock's rate; the policy is stored and written back, not consulted.

#include <array>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tiberlin::cue {

enum class TimecodeTriggerPolicy { fire_once, fire_every_pass };

struct TimecodeTrigger {
    bool enabled = false;
    std::string timecode;
    TimecodeTriggerPolicy policy = TimecodeTriggerPolicy::fire_once;

    bool operator==(const TimecodeTrigger&) const = default;
};

}  // namespace tiberlin::cue

namespace tiberlin::json {

template <>
struct Describe<cue::TimecodeTriggerPolicy> {
    static constexpr std::string_view name = "TimecodeTriggerPolicy";
    static constexpr std::array spellings{std::string_view("fire_once"), std::string_view("fire_every_pass")};
};

template <>
struct Describe<cue::TimecodeTrigger> {
    using T = cue::TimecodeTrigger;
    static constexpr std::string_view name = "TimecodeTrigger";
    template <class = void>
    static auto members() {
        return json::members(member("enabled", &T::enabled).defaulted(), member("timecode", &T::timecode),
                             member("policy", &T::policy).defaulted());
    }
};

}  // namespace tiberlin::json

// Compiled once, in timecode_trigger.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::TimecodeTrigger)
