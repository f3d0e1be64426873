#pragma once
// Both kinds of LTC output (the test output and the planned LTC route)
// condensed for the front end: policy flags, readiness, issue counts and the
// labels of the LTC bus. Written only; no member is ever omitted.

#include <cstdint>
#include <optional>
#include <string>

#include "json/describe.hpp"

namespace tiberlin::timecode {

struct LtcOutputReadinessSummary {
    bool test_output_allowed_by_policy = false;
    bool planned_output_allowed_by_policy = false;
    bool require_preflight_pass = true;
    bool preflight_passing = false;
    std::uint64_t max_test_duration_ms = 0;
    bool test_output_ready = false;
    bool planned_output_ready = false;
    std::uint64_t test_output_issue_count = 0;
    std::uint64_t planned_output_issue_count = 0;
    std::uint64_t blocking_issue_count = 0;
    std::uint64_t warning_issue_count = 0;
    std::optional<std::string> ltc_bus_label;
    std::optional<std::string> ltc_channel_label;
    std::optional<std::string> ltc_device_label;

    bool operator==(const LtcOutputReadinessSummary&) const = default;
};

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(timecode::LtcOutputReadinessSummary, "LtcOutputReadinessSummary",
                       member("test_output_allowed_by_policy", &T::test_output_allowed_by_policy),
                       member("planned_output_allowed_by_policy", &T::planned_output_allowed_by_policy),
                       member("require_preflight_pass", &T::require_preflight_pass),
                       member("preflight_passing", &T::preflight_passing),
                       member("max_test_duration_ms", &T::max_test_duration_ms),
                       member("test_output_ready", &T::test_output_ready),
                       member("planned_output_ready", &T::planned_output_ready),
                       member("test_output_issue_count", &T::test_output_issue_count),
                       member("planned_output_issue_count", &T::planned_output_issue_count),
                       member("blocking_issue_count", &T::blocking_issue_count),
                       member("warning_issue_count", &T::warning_issue_count),
                       member("ltc_bus_label", &T::ltc_bus_label),
                       member("ltc_channel_label", &T::ltc_channel_label),
                       member("ltc_device_label", &T::ltc_device_label));

}  // namespace tiberlin::json

// Compiled once, in ltc_output_readiness_summary.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::LtcOutputReadinessSummary)
