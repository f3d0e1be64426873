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

TIBERLIN_JSON_DESCRIBE_ENUM(cue::TimecodeTriggerPolicy, "TimecodeTriggerPolicy", "fire_once", "fire_every_pass");

TIBERLIN_JSON_DESCRIBE(cue::TimecodeTrigger, "TimecodeTrigger",
                       member("enabled", &T::enabled).defaulted(),
                       member("timecode", &T::timecode),
                       member("policy", &T::policy).defaulted());

}  // namespace tiberlin::json

// Compiled once, in timecode_trigger.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::TimecodeTrigger)
