#pragma once
// Whether the show's cue LTC policy lets its enabled LTC assignments play,
// for the front end: the outcome, the policy's own ten members copied in
// their order, and the counts behind the outcome. Written only; no member is
// ever omitted.

#include <cstdint>
#include <optional>
#include <string>

#include "json/describe.hpp"
#include "timecode/ltc_output_policy.hpp"

namespace tiberlin::timecode {

// `configured_runtime_not_implemented` belongs to the vocabulary only.
enum class CueLtcPlaybackPolicyReadinessStatus : std::uint8_t {
    policy_disabled,
    blocked_by_policy,
    blocked_by_hardware_validation,
    configured_runtime_not_implemented,
    ready
};

enum class CueLtcPlaybackPolicyReadinessSeverity : std::uint8_t { info, warning, blocked };

struct CueLtcPlaybackPolicyReadinessSummary {
    CueLtcPlaybackPolicyReadinessStatus status = CueLtcPlaybackPolicyReadinessStatus::policy_disabled;
    std::string status_label = "Policy disabled";
    std::optional<std::string> top_blocker;
    CueLtcPlaybackPolicyReadinessSeverity severity = CueLtcPlaybackPolicyReadinessSeverity::info;
    // Written member by member among the summary's own.
    CueLtcPlaybackPolicy policy;
    std::string hardware_validation_status = "deferred";
    bool runtime_implemented = true;
    std::uint64_t enabled_assignment_count = 0;
    std::uint64_t blocked_by_policy_count = 0;
    std::uint64_t blocked_by_hardware_count = 0;
    std::uint64_t blocked_by_missing_fields_count = 0;

    bool operator==(const CueLtcPlaybackPolicyReadinessSummary&) const = default;
};

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(timecode::CueLtcPlaybackPolicyReadinessStatus, "CueLtcPlaybackPolicyReadinessStatus",
                            "policy_disabled", "blocked_by_policy", "blocked_by_hardware_validation",
                            "configured_runtime_not_implemented", "ready");

TIBERLIN_JSON_DESCRIBE_ENUM(timecode::CueLtcPlaybackPolicyReadinessSeverity, "CueLtcPlaybackPolicyReadinessSeverity",
                            "info", "warning", "blocked");

// Write-only: the flattened policy has no reader.
TIBERLIN_JSON_DESCRIBE(timecode::CueLtcPlaybackPolicyReadinessSummary, "CueLtcPlaybackPolicyReadinessSummary",
                       member("status", &T::status),
                       member("status_label", &T::status_label),
                       member("top_blocker", &T::top_blocker),
                       member("severity", &T::severity),
                       flatten(&T::policy),
                       member("hardware_validation_status", &T::hardware_validation_status),
                       member("runtime_implemented", &T::runtime_implemented),
                       member("enabled_assignment_count", &T::enabled_assignment_count),
                       member("blocked_by_policy_count", &T::blocked_by_policy_count),
                       member("blocked_by_hardware_count", &T::blocked_by_hardware_count),
                       member("blocked_by_missing_fields_count", &T::blocked_by_missing_fields_count));

}  // namespace tiberlin::json

// Compiled once, in cue_ltc_playback_policy_readiness_summary.cpp.
TIBERLIN_JSON_WRITER_COMPILED_APART(tiberlin::timecode::CueLtcPlaybackPolicyReadinessSummary)
