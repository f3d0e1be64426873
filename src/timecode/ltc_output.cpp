#include "timecode/ltc_output.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "cue/list.hpp"
#include "cue/types/ltc_output.hpp"

namespace tiberlin::timecode {

namespace {

using Code = LtcOutputReadinessIssueCode;
using Severity = LtcOutputReadinessSeverity;

bool policy_allows(LtcOutputKind kind, const LtcOutputPolicy& policy) {
    return kind == LtcOutputKind::TestOutput ? policy.test_output_allowed : policy.planned_output_allowed;
}

LtcOutputReadinessIssue policy_disabled_issue(LtcOutputKind kind) {
    return {Code::PolicyDisabled, Severity::info,
            kind == LtcOutputKind::TestOutput ? "LTC test output is disabled by project policy."
                                              : "Planned-route LTC output is disabled by project policy."};
}

const audio::AudioBus* first_ltc_bus(std::span<const audio::AudioBus> buses) {
    const auto it = std::ranges::find(buses, audio::AudioBusRole::ltc, &audio::AudioBus::role);
    return it == buses.end() ? nullptr : &*it;
}

const audio::OutputDeviceInfo* device_named(std::span<const audio::OutputDeviceInfo> devices, const std::string& name) {
    const auto it = std::ranges::find(devices, name, &audio::OutputDeviceInfo::name);
    return it == devices.end() ? nullptr : &*it;
}

// The route checks of the planned LTC bus, in the order the operator fixes
// them: which bus, which channel, which device, and the audience collision.
void append_route_issues(const audio::AudioBus& ltc, std::span<const audio::AudioBus> buses,
                         std::span<const audio::OutputDeviceInfo> devices,
                         std::vector<LtcOutputReadinessIssue>& issues) {
    if (!ltc.channel_map || ltc.channel_map->empty()) {
        issues.push_back({Code::MissingChannelAssignment, Severity::blocking,
                          ltc.channel_map ? fmt::format("LTC bus '{}' has an empty channel assignment.", ltc.name)
                                          : fmt::format("LTC bus '{}' has no explicit channel assignment.", ltc.name)});
        return;
    }
    const auto& channels = *ltc.channel_map;
    if (channels.size() > 1) {
        issues.push_back({Code::MultipleChannels, Severity::blocking,
                          fmt::format("LTC bus '{}' is assigned to {} channels. LTC output requires a single channel.",
                                      ltc.name, channels.size())});
    }
    if (!ltc.output_device_id) {
        issues.push_back({Code::DeviceUnavailable, Severity::blocking,
                          fmt::format("LTC bus '{}' has no planned output device. Fallback to the default device is "
                                      "not allowed for planned LTC output.",
                                      ltc.name)});
        return;
    }
    const std::string& device_name = *ltc.output_device_id;
    if (const auto* device = device_named(devices, device_name); !device) {
        issues.push_back(
            {Code::DeviceUnavailable, Severity::blocking,
             fmt::format("LTC bus '{}' is planned for an output device that is not currently available.", ltc.name)});
    } else if (device->channels) {
        const std::uint16_t count = *device->channels;
        for (const std::uint16_t channel : channels) {
            if (channel < count) continue;
            issues.push_back(
                {Code::ChannelOutOfRange, Severity::blocking,
                 fmt::format("LTC bus '{}' plans to use channel {}, but '{}' only has {} output channel{}.", ltc.name,
                             channel + 1, device_name, count, count == 1 ? "" : "s")});
        }
    }
    for (const std::uint16_t channel : channels) {
        const bool collides = std::ranges::any_of(buses, [&](const audio::AudioBus& bus) {
            return bus.role == audio::AudioBusRole::main && bus.output_device_id == device_name && bus.channel_map &&
                   std::ranges::find(*bus.channel_map, channel) != bus.channel_map->end();
        });
        if (!collides) continue;
        issues.push_back({Code::MainAudioCollision, Severity::blocking,
                          fmt::format("LTC bus '{}' is planned for channel {} on '{}', which is also used by main "
                                      "program audio. LTC must not be sent to the audience speakers.",
                                      ltc.name, channel + 1, device_name)});
        return;
    }
}

bool blocking(const LtcOutputReadinessIssue& issue) { return issue.severity == Severity::blocking; }

// A kind the policy disallows is reported by that alone: the operator must
// allow it before its route is worth judging.
LtcOutputReadiness summary_readiness(LtcOutputKind kind, const LtcOutputPolicy& policy,
                                     std::span<const audio::AudioBus> buses,
                                     std::span<const audio::OutputDeviceInfo> devices, bool preflight_passing) {
    if (policy_allows(kind, policy))
        return evaluate_ltc_output_readiness(kind, policy, buses, devices, preflight_passing);
    return {{policy_disabled_issue(kind)}, kind, false};
}

bool incomplete(const cue::CueLtcOutputAssignment& a) {
    return !a.start_timecode || !a.frame_rate ||
           (a.timing_mode == cue::CueLtcTimingMode::fixed_duration && !a.duration_ms);
}

std::string_view status_label(CueLtcPlaybackPolicyReadinessStatus status) {
    // In the enumeration's order.
    constexpr std::string_view kLabels[] = {"Policy disabled", "Blocked by policy", "Blocked by hardware validation",
                                            "Configured runtime not implemented", "Ready"};
    static_assert(std::size(kLabels) == static_cast<std::size_t>(CueLtcPlaybackPolicyReadinessStatus::ready) + 1);
    return kLabels[static_cast<int>(status)];
}

// "Idle", "Blocked", ...: the state's display name, spelt out when there is no runtime.
std::string runtime_state_label(CueLtcRuntimeState state) {
    if (state == CueLtcRuntimeState::not_implemented) return "Cue-level LTC runtime not implemented";
    return json::debug_name(state);
}

// The spelling without its underscores: "planned_ltc_route" -> "plannedltcroute".
template <json::EnumType E>
std::string compact_spelling(E value) {
    std::string out(json::spelling(value));
    std::erase(out, '_');
    return out;
}

}  // namespace

std::string compact_timing_mode(cue::CueLtcTimingMode mode) { return compact_spelling(mode); }

LtcOutputReadiness evaluate_ltc_output_readiness(LtcOutputKind kind, const LtcOutputPolicy& policy,
                                                 std::span<const audio::AudioBus> buses,
                                                 std::span<const audio::OutputDeviceInfo> devices,
                                                 bool preflight_passing) {
    LtcOutputReadiness result{{}, kind, false};
    if (!policy_allows(kind, policy)) result.issues.push_back(policy_disabled_issue(kind));
    if (!preflight_passing && policy.require_preflight_pass) {
        result.issues.push_back(
            {Code::PreflightRequired, Severity::blocking, "Preflight must pass before LTC output can be armed."});
    }
    if (kind == LtcOutputKind::PlannedRouteOutput) {
        if (const auto* ltc = first_ltc_bus(buses)) {
            append_route_issues(*ltc, buses, devices, result.issues);
        } else {
            result.issues.push_back(
                {Code::MissingLtcBus, Severity::blocking, "No LTC bus is configured for planned LTC output."});
        }
    }
    result.ready = policy_allows(kind, policy) && std::ranges::none_of(result.issues, blocking);
    return result;
}

LtcOutputReadinessSummary compute_ltc_output_readiness_summary(const LtcOutputPolicy& policy,
                                                               std::span<const audio::AudioBus> buses,
                                                               std::span<const audio::OutputDeviceInfo> devices,
                                                               bool preflight_passing) {
    const auto test = summary_readiness(LtcOutputKind::TestOutput, policy, buses, devices, preflight_passing);
    const auto planned =
        summary_readiness(LtcOutputKind::PlannedRouteOutput, policy, buses, devices, preflight_passing);

    LtcOutputReadinessSummary s;
    s.test_output_allowed_by_policy = policy.test_output_allowed;
    s.planned_output_allowed_by_policy = policy.planned_output_allowed;
    s.require_preflight_pass = policy.require_preflight_pass;
    s.preflight_passing = preflight_passing;
    s.max_test_duration_ms = policy.max_test_duration_ms;
    s.test_output_ready = test.ready;
    s.planned_output_ready = planned.ready;
    s.test_output_issue_count = test.issues.size();
    s.planned_output_issue_count = planned.issues.size();
    const auto blocking_count = static_cast<std::uint64_t>(std::ranges::count_if(test.issues, blocking) +
                                                           std::ranges::count_if(planned.issues, blocking));
    s.blocking_issue_count = blocking_count;
    s.warning_issue_count = test.issues.size() + planned.issues.size() - blocking_count;
    if (const auto* ltc = first_ltc_bus(buses)) {
        s.ltc_bus_label = ltc->name;
        if (ltc->channel_map && ltc->channel_map->size() == 1) {
            s.ltc_channel_label = fmt::format("Ch {}", ltc->channel_map->front() + 1);
        }
        if (ltc->output_device_id && device_named(devices, *ltc->output_device_id)) {
            s.ltc_device_label = *ltc->output_device_id;
        }
    }
    return s;
}

namespace {

void tally_cue_ltc_assignment(CueLtcAssignmentCounts& counts, const cue::Cue& c, std::uint64_t step) {
    if (!c.ltc_output || !c.ltc_output->enabled) return;
    counts.enabled += step;
    if (c.ltc_output->route_mode == cue::CueLtcRouteMode::planned_ltc_route) counts.planned += step;
    if (incomplete(*c.ltc_output)) counts.incomplete += step;
}

// The operator's sentence for a blocker; the duration bound is the policy's.
std::string cue_ltc_runtime_blocker_message(CueLtcRuntimeBlocker blocker, const CueLtcPlaybackPolicy& policy) {
    using B = CueLtcRuntimeBlocker;
    switch (blocker) {
        case B::OutputPolicyDisabled:
            return "Cue-triggered LTC playback policy is disabled.";
        case B::DefaultRouteNotAllowed:
            return "Default-route cue-triggered LTC playback is not allowed by policy.";
        case B::PlannedRouteNotAllowed:
            return "Planned-route cue-triggered LTC playback is not allowed by policy.";
        case B::HardwareValidationDeferred:
            return "Planned-route cue playback is blocked while routed hardware validation is deferred.";
        case B::MissingStartTimecode:
            return "LTC assignment is missing a start timecode.";
        case B::MissingFrameRate:
            return "LTC assignment is missing a frame rate.";
        case B::MissingDuration:
            return "Fixed-duration LTC assignment is missing a duration.";
        case B::DurationOutOfRange:
            return fmt::format("Fixed-duration LTC must be between 1 ms and {} ms.", policy.max_cue_ltc_duration_ms);
        case B::ShowModeRequired:
            return "Cue-triggered LTC playback requires Show Mode.";
        case B::PreflightWarnings:
            return "Cue-triggered LTC playback is blocked because preflight has warnings.";
        case B::TestOutputActive:
            return "A Settings LTC test output is active; cue-level output is not supported.";
        case B::TimingModeUnsupported:
            break;
    }
    return "This LTC timing mode is not supported by the beta runtime.";
}

}  // namespace

void add_cue_ltc_assignment(CueLtcAssignmentCounts& counts, const cue::Cue& cue) {
    tally_cue_ltc_assignment(counts, cue, 1);
}

// Unsigned wrap-around: adding the step's negation takes away what adding it gave.
void remove_cue_ltc_assignment(CueLtcAssignmentCounts& counts, const cue::Cue& cue) {
    tally_cue_ltc_assignment(counts, cue, ~std::uint64_t{0});
}

CueLtcAssignmentCounts count_cue_ltc_assignments(const cue::CueList& cues) {
    CueLtcAssignmentCounts counts;
    for (const cue::Cue& c : cues.cues()) add_cue_ltc_assignment(counts, c);
    return counts;
}

CueLtcPlaybackPolicyReadinessSummary compute_cue_ltc_playback_policy_readiness(const CueLtcPlaybackPolicy& policy,
                                                                               const CueLtcAssignmentCounts& counts,
                                                                               bool preflight_passing,
                                                                               bool show_locked) {
    using Status = CueLtcPlaybackPolicyReadinessStatus;
    using Level = CueLtcPlaybackPolicyReadinessSeverity;
    CueLtcPlaybackPolicyReadinessSummary s;
    s.policy = policy;
    s.enabled_assignment_count = counts.enabled;
    s.blocked_by_missing_fields_count = counts.incomplete;
    const auto decide = [&s](Status status, Level severity, std::optional<std::string> blocker) {
        s.status = status;
        s.severity = severity;
        s.top_blocker = std::move(blocker);
    };
    const std::uint64_t default_route = counts.enabled - counts.planned;
    if (!policy.allow_cue_triggered_output) {
        decide(Status::policy_disabled, Level::info, "Cue-triggered LTC playback policy is disabled.");
        s.blocked_by_policy_count = counts.enabled;
    } else if (counts.planned > 0) {
        decide(Status::blocked_by_hardware_validation, Level::blocked,
               "Planned-route cue-triggered LTC playback is blocked while routed hardware validation is deferred.");
        s.blocked_by_policy_count = (policy.allow_cue_triggered_default_route ? 0 : default_route) +
                                    (policy.allow_cue_triggered_planned_route ? 0 : counts.planned);
        s.blocked_by_hardware_count = policy.allow_cue_triggered_planned_route ? counts.planned : 0;
    } else if (counts.enabled > 0 && !policy.allow_cue_triggered_default_route) {
        decide(Status::blocked_by_policy, Level::blocked,
               "Default-route cue-triggered LTC playback is not allowed by policy.");
        s.blocked_by_policy_count = default_route;
    } else if (policy.cue_ltc_requires_show_mode && !show_locked) {
        decide(Status::blocked_by_policy, Level::blocked, "Cue-triggered LTC playback requires Show Mode.");
    } else if (policy.block_cue_ltc_when_preflight_warnings && !preflight_passing) {
        decide(Status::blocked_by_policy, Level::blocked,
               "Cue-triggered LTC playback is blocked because preflight has warnings.");
    } else if (counts.incomplete > 0) {
        decide(Status::ready, Level::warning, "One or more LTC assignments are incomplete.");
    } else {
        decide(Status::ready, Level::info, std::nullopt);
    }
    s.status_label = std::string(status_label(s.status));
    return s;
}

CueLtcRuntimeReadiness evaluate_cue_ltc_runtime_blockers(const cue::CueLtcOutputAssignment& assignment,
                                                         const CueLtcPlaybackPolicy& policy, PreflightOutcome preflight,
                                                         bool show_locked, bool test_output_active) {
    using B = CueLtcRuntimeBlocker;
    CueLtcRuntimeReadiness r;
    auto& blockers = r.blockers;
    if (!policy.allow_cue_triggered_output) {
        blockers.push_back(B::OutputPolicyDisabled);
    } else if (assignment.route_mode == cue::CueLtcRouteMode::planned_ltc_route) {
        // Planned-route cue LTC always waits for hardware validation,
        // whatever the policy says about requiring it.
        if (!policy.allow_cue_triggered_planned_route) blockers.push_back(B::PlannedRouteNotAllowed);
        blockers.push_back(B::HardwareValidationDeferred);
    } else if (!policy.allow_cue_triggered_default_route) {
        blockers.push_back(B::DefaultRouteNotAllowed);
    }
    if (!assignment.start_timecode) blockers.push_back(B::MissingStartTimecode);
    if (!assignment.frame_rate) blockers.push_back(B::MissingFrameRate);
    switch (assignment.timing_mode) {
        case cue::CueLtcTimingMode::fixed_duration:
            if (!assignment.duration_ms) {
                blockers.push_back(B::MissingDuration);
            } else if (*assignment.duration_ms < 1 || *assignment.duration_ms > policy.max_cue_ltc_duration_ms) {
                blockers.push_back(B::DurationOutOfRange);
            }
            break;
        case cue::CueLtcTimingMode::follow_cue_duration:
            break;
        case cue::CueLtcTimingMode::follow_media_position:
        case cue::CueLtcTimingMode::reserved:
            blockers.push_back(B::TimingModeUnsupported);
            break;
    }
    if (policy.cue_ltc_requires_show_mode && !show_locked) blockers.push_back(B::ShowModeRequired);
    if (policy.block_cue_ltc_when_preflight_warnings && preflight == PreflightOutcome::not_passed) {
        blockers.push_back(B::PreflightWarnings);
    }
    if (test_output_active) blockers.push_back(B::TestOutputActive);

    r.ready = blockers.empty();
    r.state = r.ready ? CueLtcRuntimeState::idle : CueLtcRuntimeState::blocked;
    if (r.ready) {
        r.summary = "Cue-level LTC output is ready.";
    } else {
        r.top_blocker = cue_ltc_runtime_blocker_message(blockers.front(), policy);
        r.summary = *r.top_blocker;
    }
    return r;
}

CueLtcRuntimeStatus CueLtcRuntimeStatus::from_readiness(std::string_view cue_id, std::string_view cue_name,
                                                        const cue::CueLtcOutputAssignment& assignment,
                                                        const CueLtcRuntimeReadiness& readiness) {
    CueLtcRuntimeStatus s;
    s.state = readiness.state;
    s.state_label = runtime_state_label(readiness.state);
    s.active_cue_id = std::string(cue_id);
    s.active_cue_name = std::string(cue_name);
    s.route_mode = compact_spelling(assignment.route_mode);
    s.timing_mode = compact_timing_mode(assignment.timing_mode);
    if (const auto& tc = assignment.start_timecode) {
        s.start_timecode_label =
            fmt::format("{:02}:{:02}:{:02}:{:02}", tc->hours, tc->minutes, tc->seconds, tc->frames);
    }
    if (assignment.frame_rate) s.frame_rate_label = json::debug_name(*assignment.frame_rate);
    s.last_blocked_reason = readiness.top_blocker;
    return s;
}

}  // namespace tiberlin::timecode
