/*
 * Turns the readiness of the LTC outputs and the LTC assignments of cues into preflight issues.
 * One check walks the test output and the planned route, evaluates those the policy allows and
 * rewrites each finding as an issue with a fixed code and title. The other walks the cues, warns
 * about the settings of each enabled assignment, then holds planned-route cues against a readiness
 * evaluated at most once. Both pass buses, devices and the passing flag to the same evaluator, and
 * neither keeps state between calls.
 */
#include "preflight/ltc_output_checks.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "cue/records.hpp"
#include "cue/types/cue.hpp"
#include "timecode/ltc_output.hpp"
#include "timecode/timecode_config.hpp"

namespace tiberlin::preflight {

namespace {

using timecode::LtcOutputKind;
using timecode::LtcOutputReadinessIssueCode;

// Both views point at string literals, so the struct can be returned and copied freely. The caller
// turns them into strings when it builds the issue.
struct LtcIssueText {
    std::string_view code;
    std::string_view title;
};

// The kind changes the wording only for a disabled policy; the other codes read the same for both
// outputs, so the issue code alone does not tell which output a finding came from.
LtcIssueText ltc_readiness_text(LtcOutputReadinessIssueCode code, LtcOutputKind kind) {
    using C = LtcOutputReadinessIssueCode;
    // There is no default branch, which lets a compiler warn when a new enumerator has no text
    // here.
    switch (code) {
        case C::PolicyDisabled:
            return kind == LtcOutputKind::TestOutput
                       ? LtcIssueText{"ltc_output.policy_test_disabled", "LTC test output is disabled"}
                       : LtcIssueText{"ltc_output.policy_planned_disabled", "Planned-route LTC output is disabled"};
        case C::PreflightRequired:
            return {"ltc_output.preflight_required", "Preflight required for LTC output"};
        case C::MissingLtcBus:
            return {"ltc_output.planned_missing_bus", "No LTC bus configured"};
        case C::MissingChannelAssignment:
            return {"ltc_output.planned_missing_channel_map", "LTC bus missing channel assignment"};
        case C::MultipleChannels:
            return {"ltc_output.planned_multi_channel", "LTC bus maps to multiple channels"};
        case C::DeviceUnavailable:
            return {"ltc_output.planned_missing_device", "LTC bus planned device unavailable"};
        case C::ChannelOutOfRange:
            return {"ltc_output.planned_channel_out_of_range", "LTC planned channel out of range"};
        // Leaves the switch for the return below it, which also gives the function a result for a
        // value outside the enumerators.
        case C::MainAudioCollision:
            break;
    }
    return {"ltc_output.planned_main_collision", "LTC planned on the same channel as main audio"};
}

}  // namespace

// The passing flag is taken once by value: a blocking finding on the test output does not change
// what the planned route is evaluated with.
PreflightResult check_ltc_output_readiness(std::span<const audio::AudioBus> buses,
                                           std::span<const audio::OutputDeviceInfo> devices,
                                           const timecode::LtcOutputPolicy& policy, bool preflight_passing) {
    PreflightResult out;
    for (const LtcOutputKind kind : {LtcOutputKind::TestOutput, LtcOutputKind::PlannedRouteOutput}) {
        // An output the policy forbids is passed over before it is evaluated, so a project that
        // allows neither gets an empty result instead of complaints about outputs it does not use.
        const bool allowed =
            kind == LtcOutputKind::TestOutput ? policy.test_output_allowed : policy.planned_output_allowed;
        if (!allowed) continue;
        const timecode::LtcOutputReadiness readiness =
            timecode::evaluate_ltc_output_readiness(kind, policy, buses, devices, preflight_passing);
        for (const timecode::LtcOutputReadinessIssue& finding : readiness.issues) {
            const LtcIssueText text = ltc_readiness_text(finding.code, kind);
            // Only a blocking finding becomes an error; any other severity falls to a warning.
            const PreflightSeverity severity = finding.severity == timecode::LtcOutputReadinessSeverity::blocking
                                                   ? PreflightSeverity::error
                                                   : PreflightSeverity::warning;
            // The issue belongs to no cue. Its hash is taken from the code and the kind, not from
            // the message: the same code found on both outputs gives two different inputs to the
            // hash, while a reworded message or another device name in it leaves the hash as it
            // was.
            out.add(PreflightIssue{
                severity, std::nullopt, std::string(text.code), std::string(text.title), finding.message,
                compute_condition_hash(fmt::format("{}:{}", text.code, timecode::ltc_output_kind_text(kind)))});
        }
    }
    return out;
}

PreflightResult check_cue_ltc_output_assignment_issues(const cue::CueRecords& cues,
                                                       const timecode::TimecodeConfig& config,
                                                       std::span<const audio::AudioBus> buses,
                                                       std::span<const audio::OutputDeviceInfo> devices,
                                                       bool preflight_passing) {
    // Both uses of the policy below, for the route and for the closing reminder, read this one
    // reference into the config.
    const timecode::LtcOutputPolicy& policy = config.ltc_output_policy;
    // Every planned-route cue is judged against the same route, so it is
    // evaluated once, when the first such cue asks.
    std::optional<timecode::LtcOutputReadiness> planned;
    PreflightResult out;
    bool any_enabled = false;
    for (const cue::Cue& cue : cues) {
        // A cue without an assignment and one whose assignment is switched off are treated alike:
        // neither is checked nor counted for the reminders at the end.
        if (!cue.ltc_output || !cue.ltc_output->enabled) continue;
        const cue::CueLtcOutputAssignment& a = *cue.ltc_output;
        // Set before the checks, because the early exits further down skip the rest of the loop
        // body and a faultless assignment must still bring the reminders.
        any_enabled = true;
        // The three checks for missing settings are independent, so an assignment with no start
        // timecode, frame rate or duration gets three warnings.
        if (!a.start_timecode) {
            out.add_warning(cue.id.text, "cue_ltc.enabled_missing_start_timecode",
                            "Cue LTC output missing start timecode",
                            fmt::format("Cue '{}' has LTC output enabled but no start timecode. Add a start "
                                        "timecode for future cue-level LTC output.",
                                        cue.name));
        }
        if (!a.frame_rate) {
            out.add_warning(cue.id.text, "cue_ltc.enabled_missing_frame_rate", "Cue LTC output missing frame rate",
                            fmt::format("Cue '{}' has LTC output enabled but no frame rate. Add a frame rate for "
                                        "future cue-level LTC output.",
                                        cue.name));
        }
        if (!a.duration_ms) {
            out.add_warning(cue.id.text, "cue_ltc.enabled_missing_duration", "Cue LTC output missing duration",
                            fmt::format("Cue '{}' has LTC output enabled but no duration. Add a duration or "
                                        "select a timing mode that derives it.",
                                        cue.name));
        }
        // The hour block is optional and its absence is no issue. A present one gets at most one
        // warning: the range is tested first, and only a block within it is compared with the
        // start timecode.
        if (a.hour_block) {
            const unsigned block = *a.hour_block;
            // Blocks 0 and 24 are both reported here, although 0 is a valid timecode hour; 1 and
            // 23 pass.
            if (block == 0 || block > 23) {
                out.add_warning(cue.id.text, "cue_ltc.hour_block_out_of_range", "Cue LTC hour block out of range",
                                fmt::format("Cue '{}' has LTC hour block {}. Hour blocks must be between 1 and 23 "
                                            "for the dance-show/MA3 workflow.",
                                            cue.name, block));
            } else if (a.start_timecode && a.start_timecode->hours != block) {
                // With block 5 and a start timecode in hour 4 the warning names 5 and 4. Without a
                // start timecode there is nothing to compare, and the missing timecode has its own
                // warning above.
                out.add_warning(cue.id.text, "cue_ltc.hour_block_mismatch",
                                "Cue LTC hour block does not match start timecode",
                                fmt::format("Cue '{}' LTC hour block ({}) does not match the start timecode hour "
                                            "({}).",
                                            cue.name, block, unsigned{a.start_timecode->hours}));
            }
        }
        // All that follows concerns the planned route alone. A check meant for every enabled
        // assignment has to stand above this line.
        if (a.route_mode != cue::CueLtcRouteMode::planned_ltc_route) continue;
        // Tested before readiness, so a forbidden route yields this one warning per cue and the
        // evaluator is not called for it.
        if (!policy.planned_output_allowed) {
            out.add_warning(cue.id.text, "cue_ltc.route_planned_but_policy_disabled",
                            "Cue LTC planned route is not allowed by policy",
                            fmt::format("Cue '{}' uses planned LTC route, but the project policy does not allow "
                                        "planned-route LTC output. The route mode will be stored but cannot be "
                                        "used until the policy is enabled.",
                                        cue.name));
            continue;
        }
        if (!planned) {
            // The inputs do not depend on the cue, which is what allows the result to be kept for
            // the cues that follow. Ten planned-route cues cost one evaluation, and a show without
            // any costs none.
            planned = timecode::evaluate_ltc_output_readiness(LtcOutputKind::PlannedRouteOutput, policy, buses,
                                                              devices, preflight_passing);
        }
        if (planned->ready) continue;
        // Only the first finding is quoted, and a route that is not ready without findings gets a
        // general phrase. The view may point into the stored readiness, which is not replaced once
        // set and lives until the function returns.
        const std::string_view reason =
            planned->issues.empty() ? std::string_view("route cannot be honored")
                                    : std::string_view(planned->issues.front().message);
        out.add_warning(cue.id.text, "cue_ltc.route_planned_but_not_ready", "Cue LTC planned route is not ready",
                        fmt::format("Cue '{}' uses planned LTC route, but the planned route is not ready: {}. "
                                    "Resolve the route before relying on cue-level planned LTC output.",
                                    cue.name, reason));
    }
    // The two reminders speak for the whole show, so they carry no cue id and appear once however
    // many cues are enabled.
    if (!any_enabled) return out;
    out.add_warning(std::nullopt, "cue_ltc.hardware_validation_deferred",
                    "Cue-level LTC output hardware validation is deferred",
                    "One or more cues have LTC output assignments enabled. Real routed LTC hardware validation is "
                    "deferred; these assignments are metadata-only and will not produce output until playback is "
                    "explicitly implemented and validated.");
    // Independent of the planned-route policy tested in the loop: either can be off while the
    // other is on.
    if (!policy.cue_ltc_playback_policy.allow_cue_triggered_output) {
        out.add_warning(std::nullopt, "cue_ltc.playback_policy_disabled",
                        "Cue-triggered LTC playback policy is disabled",
                        "One or more cues have future LTC assignments, but cue-triggered playback policy is disabled. "
                        "Cue GO will not output LTC in this version.");
    }
    return out;
}

}  // namespace tiberlin::preflight
