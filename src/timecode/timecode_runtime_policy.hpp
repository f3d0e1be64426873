#pragma once
// The show's rules for timecode triggers: whether they may be armed at all,
// whether a clean preflight is needed, and under which timecode modes they
// may run. Every member has its own default.

#include "json/describe.hpp"
#include "timecode/timecode_mode.hpp"

namespace tiberlin::timecode {

struct TimecodeRuntimePolicy {
    bool triggers_enabled = false;
    bool require_preflight_pass = true;
    bool allow_internal_clock = false;
    bool allow_external_ltc = false;
    bool allow_external_mtc = false;

    // Triggers may run in `mode` by the mode's own switch; never in disabled.
    bool allows_mode(TimecodeMode mode) const {
        switch (mode) {
            case TimecodeMode::disabled:
                return false;
            case TimecodeMode::internal:
                return allow_internal_clock;
            case TimecodeMode::external_ltc:
                return allow_external_ltc;
            case TimecodeMode::external_mtc:
                return allow_external_mtc;
        }
        return false;
    }

    bool operator==(const TimecodeRuntimePolicy&) const = default;
};

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(timecode::TimecodeRuntimePolicy, "TimecodeRuntimePolicy",
                       member("triggers_enabled", &T::triggers_enabled).default_to(false),
                       member("require_preflight_pass", &T::require_preflight_pass).default_to(true),
                       member("allow_internal_clock", &T::allow_internal_clock).default_to(false),
                       member("allow_external_ltc", &T::allow_external_ltc).default_to(false),
                       member("allow_external_mtc", &T::allow_external_mtc).default_to(false));

}  // namespace tiberlin::json

// Compiled once, in timecode_runtime_policy.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::TimecodeRuntimePolicy)
