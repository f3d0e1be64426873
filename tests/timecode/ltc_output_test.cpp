/*
 * Pins down how LTC output is judged ready or blocked, down to the exact wording and order of the
 * messages. Small builders make buses, devices, policies and cue assignments, and the tests feed
 * them to the evaluators and compare the issues, counts or labels that come back. The first tests
 * deal with the two output kinds and their bus routing, the later ones with output triggered by
 * cues, for a show as a whole and then for a single assignment. The tests share no state, but
 * several rely on default-constructed policies permitting no output.
 */
#include "timecode/ltc_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "cue/list.hpp"
#include "cue/types/ltc_output.hpp"

namespace tiberlin::timecode {
namespace {

using audio::AudioBus;
using audio::AudioBusRole;
using audio::OutputDeviceInfo;

// Builds a bus whose name also serves as the first argument of make, so the messages can be
// matched by that one string. Channel numbers are zero-based here, while the messages count from
// one: index 2 is reported as channel 3. An absent device or channel map means "not assigned",
// which is judged differently from an empty map.
AudioBus bus(std::string name, AudioBusRole role, std::optional<std::string> device,
             std::optional<std::vector<std::uint16_t>> channels) {
    AudioBus b = AudioBus::make(name, name);
    b.role = role;
    b.output_device_id = std::move(device);
    b.channel_map = std::move(channels);
    return b;
}

// The name is what ties a device to a bus: it has to equal the bus's output_device_id for the
// route to be found. An absent channel count means the count is unknown, not zero.
OutputDeviceInfo device(std::string name, std::optional<std::uint16_t> channels) {
    OutputDeviceInfo d;
    d.name = std::move(name);
    d.channels = channels;
    return d;
}

// Flattens the issues to their texts in the order reported, so one vector comparison checks
// wording, order and number together. Other fields of an issue are not compared.
std::vector<std::string> messages(const LtcOutputReadiness& r) {
    std::vector<std::string> out;
    for (const auto& issue : r.issues) out.push_back(issue.message);
    return out;
}

// Test output stays forbidden and the preflight stays required, as in the default policy, so
// callers must still pass a true preflight to see route issues alone.
LtcOutputPolicy planned_allowed() {
    LtcOutputPolicy p;
    p.planned_output_allowed = true;
    return p;
}

TEST(LtcOutputReadiness, PlannedRouteIssuesComeInTheOrderTheOperatorFixesThem) {
    // Chosen to break several rules at once. The LTC bus has two channels where one is required,
    // both lie beyond a two-channel device (valid indices 0 and 1), and index 2 is shared with the
    // main bus. Index 0 of the main bus is harmless because LTC does not use it.
    const std::vector<AudioBus> buses{bus("LTC", AudioBusRole::ltc, "Interface", std::vector<std::uint16_t>{2, 3}),
                                      bus("Main", AudioBusRole::main, "Interface", std::vector<std::uint16_t>{0, 2})};
    const std::vector<OutputDeviceInfo> devices{device("Interface", 2)};
    const auto r =
        evaluate_ltc_output_readiness(LtcOutputKind::PlannedRouteOutput, planned_allowed(), buses, devices, true);
    // No check stops the later ones: a channel already reported as out of range is still compared
    // with the main bus. Index 2 therefore appears twice, as a range issue and as a collision,
    // while index 3 appears once.
    EXPECT_EQ(messages(r),
              (std::vector<std::string>{
                  "LTC bus 'LTC' is assigned to 2 channels. LTC output requires a single channel.",
                  "LTC bus 'LTC' plans to use channel 3, but 'Interface' only has 2 output channels.",
                  "LTC bus 'LTC' plans to use channel 4, but 'Interface' only has 2 output channels.",
                  "LTC bus 'LTC' is planned for channel 3 on 'Interface', which is also used by main program audio. "
                  "LTC must not be sent to the audience speakers."}));
    EXPECT_FALSE(r.ready);

    const std::vector<OutputDeviceInfo> mono{device("Interface", 1)};
    // Index 1 on a one-channel device is the first index out of range. The case also fixes the
    // singular "1 output channel" in the text, against the plural above.
    const std::vector<AudioBus> one{bus("LTC", AudioBusRole::ltc, "Interface", std::vector<std::uint16_t>{1})};
    EXPECT_EQ(
        messages(evaluate_ltc_output_readiness(LtcOutputKind::PlannedRouteOutput, planned_allowed(), one, mono, true)),
        (std::vector<std::string>{"LTC bus 'LTC' plans to use channel 2, but 'Interface' only has 1 output channel."}));
}

TEST(LtcOutputReadiness, RouteCases) {
    // An empty expected list stands for a ready route, so no separate flag is needed.
    struct Case {
        const char* name;
        std::vector<AudioBus> buses;
        std::vector<std::string> expected;
    };
    // Apart from the absent device, which also collides, each failing row breaks one rule, so its
    // list holds a single message. The rows with an empty list mark the limits of the checks:
    // later LTC buses, main buses without a map, monitor buses and unknown channel counts raise
    // nothing.
    const std::vector<Case> cases{
        {"no ltc bus",
         {bus("Main", AudioBusRole::main, "Dev", std::vector<std::uint16_t>{0})},
         {"No LTC bus is configured for planned LTC output."}},
        {"no channel map",
         {bus("L", AudioBusRole::ltc, "Dev", std::nullopt)},
         {"LTC bus 'L' has no explicit channel assignment."}},
        {"empty channel map",
         {bus("L", AudioBusRole::ltc, "Dev", std::vector<std::uint16_t>{})},
         {"LTC bus 'L' has an empty channel assignment."}},
        {"no device",
         {bus("L", AudioBusRole::ltc, std::nullopt, std::vector<std::uint16_t>{0})},
         {"LTC bus 'L' has no planned output device. Fallback to the default device is not allowed for planned LTC "
          "output."}},
        {"absent device still collides",
         {bus("L", AudioBusRole::ltc, "Gone", std::vector<std::uint16_t>{0}),
          bus("M", AudioBusRole::main, "Gone", std::vector<std::uint16_t>{0})},
         {"LTC bus 'L' is planned for an output device that is not currently available.",
          "LTC bus 'L' is planned for channel 1 on 'Gone', which is also used by main program audio. LTC must not be "
          "sent to the audience speakers."}},
        {"only the first ltc bus is judged",
         {bus("L1", AudioBusRole::ltc, "Dev", std::vector<std::uint16_t>{0}),
          bus("L2", AudioBusRole::ltc, std::nullopt, std::nullopt)},
         {}},
        {"a main bus without channel map never collides",
         {bus("L", AudioBusRole::ltc, "Dev", std::vector<std::uint16_t>{0}),
          bus("M", AudioBusRole::main, "Dev", std::nullopt),
          bus("Mon", AudioBusRole::monitor, "Dev", std::vector<std::uint16_t>{0})},
         {}},
        {"a device without a channel count is not range-checked",
         {bus("L", AudioBusRole::ltc, "Unknown", std::vector<std::uint16_t>{40})},
         {}},
    };
    // "Gone" is left out on purpose, so that a bus naming it has no device to be found. "Unknown"
    // has no channel count, which is why index 40 passes there although it would be far out of
    // range on the eight channels of "Dev".
    const std::vector<OutputDeviceInfo> devices{device("Dev", 8), device("Unknown", std::nullopt)};
    for (const auto& c : cases) {
        const auto r =
            evaluate_ltc_output_readiness(LtcOutputKind::PlannedRouteOutput, planned_allowed(), c.buses, devices, true);
        EXPECT_EQ(messages(r), c.expected) << c.name;
        // Ties the flag to the list: with this policy and a passed preflight, ready must be true
        // exactly when no issue was reported.
        EXPECT_EQ(r.ready, c.expected.empty()) << c.name;
    }
}

TEST(LtcOutputReadiness, PolicyAndPreflightGateBothKinds) {
    // One channel, in range, with no main bus to collide with: the route itself gives no issue, so
    // what remains comes from policy and preflight.
    const std::vector<AudioBus> buses{bus("L", AudioBusRole::ltc, "Dev", std::vector<std::uint16_t>{0})};
    const std::vector<OutputDeviceInfo> devices{device("Dev", 2)};

    LtcOutputPolicy p;  // the default: nothing allowed, preflight required
    auto test = evaluate_ltc_output_readiness(LtcOutputKind::TestOutput, p, buses, devices, false);
    // Both gates are reported in one call, policy first. A forbidden kind does not hide the
    // missing preflight.
    EXPECT_EQ(messages(test), (std::vector<std::string>{"LTC test output is disabled by project policy.",
                                                        "Preflight must pass before LTC output can be armed."}));
    p.test_output_allowed = true;
    test = evaluate_ltc_output_readiness(LtcOutputKind::TestOutput, p, buses, devices, false);
    // Permission alone is not enough; the preflight still holds the output back until the next
    // call passes true.
    EXPECT_FALSE(test.ready);
    test = evaluate_ltc_output_readiness(LtcOutputKind::TestOutput, p, buses, devices, true);
    EXPECT_TRUE(test.ready);
    EXPECT_TRUE(test.issues.empty());

    // A disallowed kind is not ready even with nothing else in the way.
    const auto planned = evaluate_ltc_output_readiness(LtcOutputKind::PlannedRouteOutput, p, buses, devices, true);
    // The policy now allows test output, yet the planned route is still refused: the two
    // permissions are independent and neither implies the other.
    EXPECT_EQ(messages(planned), (std::vector<std::string>{"Planned-route LTC output is disabled by project policy."}));
    EXPECT_FALSE(planned.ready);
}

TEST(LtcOutputReadinessSummary, CountsAndLabels) {
    // The first LTC bus is sound: index 3 is the last channel of a four-channel device and the
    // main bus uses 0 and 1. The second names a device that is not listed, so labels or issues
    // taken from it would show up in the results.
    const std::vector<AudioBus> buses{bus("Main", AudioBusRole::main, "Dev", std::vector<std::uint16_t>{0, 1}),
                                      bus("LTC", AudioBusRole::ltc, "Dev", std::vector<std::uint16_t>{3}),
                                      bus("LTC 2", AudioBusRole::ltc, "Other", std::vector<std::uint16_t>{0})};
    const std::vector<OutputDeviceInfo> devices{device("Dev", 4)};

    // Default policy: only the two policy issues, which count as warnings,
    // and no route issue although the preflight never ran.
    auto s = compute_ltc_output_readiness_summary(LtcOutputPolicy{}, buses, devices, false);
    EXPECT_EQ(s.test_output_issue_count, 1u);
    EXPECT_EQ(s.planned_output_issue_count, 1u);
    EXPECT_EQ(s.blocking_issue_count, 0u);
    EXPECT_EQ(s.warning_issue_count, 2u);
    EXPECT_FALSE(s.test_output_ready);
    EXPECT_FALSE(s.planned_output_ready);
    // The labels describe the first LTC bus, and the channel is shown counting from one, so index
    // 3 becomes "Ch 4".
    EXPECT_EQ(s.ltc_bus_label, "LTC");
    EXPECT_EQ(s.ltc_channel_label, "Ch 4");
    EXPECT_EQ(s.ltc_device_label, "Dev");
    EXPECT_EQ(s.max_test_duration_ms, 30000u);

    LtcOutputPolicy p;
    p.test_output_allowed = true;
    p.planned_output_allowed = true;
    s = compute_ltc_output_readiness_summary(p, buses, devices, false);
    // Unlike the policy issues, a missing preflight counts as blocking. Both kinds are allowed
    // now, so each is checked further and contributes one, giving 2.
    EXPECT_EQ(s.blocking_issue_count, 2u);  // preflight, once per kind
    s = compute_ltc_output_readiness_summary(p, buses, devices, true);
    EXPECT_TRUE(s.test_output_ready);
    EXPECT_TRUE(s.planned_output_ready);
    EXPECT_TRUE(s.preflight_passing);

    // Two channels on an unlisted device leave nothing definite to show for channel or device, so
    // both labels are absent. The bus label does not depend on them and stays.
    const std::vector<AudioBus> wide{bus("LTC", AudioBusRole::ltc, "Missing", std::vector<std::uint16_t>{0, 1})};
    s = compute_ltc_output_readiness_summary(p, wide, devices, true);
    EXPECT_EQ(s.ltc_bus_label, "LTC");
    EXPECT_EQ(s.ltc_channel_label, std::nullopt);
    EXPECT_EQ(s.ltc_device_label, std::nullopt);

    // Without buses there is nothing to name, and the label is absent, not an empty string.
    s = compute_ltc_output_readiness_summary(p, {}, devices, true);
    EXPECT_EQ(s.ltc_bus_label, std::nullopt);
}

// An enabled assignment that is complete unless with_rate is false. In that case only the separate
// frame_rate field is missing; the start timecode still carries its own rate, which does not make
// up for it. The timing mode is left at its default, a fixed duration, so the 10000 ms are needed.
cue::CueLtcOutputAssignment assignment(cue::CueLtcRouteMode route, bool with_rate = true) {
    cue::CueLtcOutputAssignment a;
    a.enabled = true;
    a.route_mode = route;
    a.start_timecode = LtcTimecode{1, 0, 0, 0, LtcFrameRate::fps25};
    if (with_rate) a.frame_rate = LtcFrameRate::fps25;
    a.duration_ms = 10000;
    return a;
}

// The counts of a show whose cues carry `assignments`.
CueLtcAssignmentCounts show_with(std::vector<std::optional<cue::CueLtcOutputAssignment>> assignments) {
    // An entry of nullopt gives a cue without an LTC assignment, which is not the same as a
    // disabled one. The counting runs over a real cue list, so the readiness tests also cover how
    // the cues are counted.
    std::vector<cue::Cue> cues;
    for (auto& a : assignments) {
        cue::Cue c = cue::Cue::make("c", cue::CueType::memo);
        c.ltc_output = std::move(a);
        cues.push_back(std::move(c));
    }
    return count_cue_ltc_assignments(cue::CueList(std::move(cues)));
}

// Even with these three permissions a planned route stays blocked by the pending hardware
// validation, so this is not a policy under which everything is ready.
CueLtcPlaybackPolicy allow_all() {
    CueLtcPlaybackPolicy p;
    p.allow_cue_triggered_output = true;
    p.allow_cue_triggered_default_route = true;
    p.allow_cue_triggered_planned_route = true;
    return p;
}

TEST(CueLtcPlaybackPolicyReadiness, Cases) {
    using Status = CueLtcPlaybackPolicyReadinessStatus;
    using Level = CueLtcPlaybackPolicyReadinessSeverity;
    // Complete except for the enabled flag, so a count that ignored the flag would show it. In the
    // row "default route disallowed" it would raise the policy count from 1 to 2.
    auto disabled = assignment(cue::CueLtcRouteMode::default_test_output);
    disabled.enabled = false;
    // Lacks the planned-route permission, which the rows using it do not need.
    auto output_and_default = CueLtcPlaybackPolicy{};
    output_and_default.allow_cue_triggered_output = true;
    output_and_default.allow_cue_triggered_default_route = true;
    auto no_default = allow_all();
    no_default.allow_cue_triggered_default_route = false;

    // The three counts tally assignments by cause, while status and top_blocker give one verdict
    // for the whole show. The two can differ, since a count may be nonzero for a cause that is not
    // the top one.
    struct Case {
        const char* name;
        CueLtcPlaybackPolicy policy;
        std::vector<std::optional<cue::CueLtcOutputAssignment>> assignments;
        bool locked;
        Status status;
        Level severity;
        std::optional<std::string> top_blocker;
        std::uint64_t policy_count, hardware_count, missing_count;
    };
    // The rows fix which cause wins. A switched-off policy is mere information, not a blockage. A
    // missing Show Mode blocks even a show without assignments. Hardware validation outranks a
    // disallowed default route, though both are counted. Incomplete assignments leave the status
    // at ready and only raise the severity to warning, with their text still given as top_blocker.
    const std::vector<Case> cases{
        {"default policy",
         {},
         {std::nullopt, disabled},
         false,
         Status::policy_disabled,
         Level::info,
         "Cue-triggered LTC playback policy is disabled.",
         0,
         0,
         0},
        {"show mode even without assignments",
         output_and_default,
         {},
         false,
         Status::blocked_by_policy,
         Level::blocked,
         "Cue-triggered LTC playback requires Show Mode.",
         0,
         0,
         0},
        {"planned with every permission",
         allow_all(),
         {assignment(cue::CueLtcRouteMode::planned_ltc_route)},
         true,
         Status::blocked_by_hardware_validation,
         Level::blocked,
         "Planned-route cue-triggered LTC playback is blocked while routed hardware validation is deferred.",
         0,
         1,
         0},
        {"planned beside disallowed default routes",
         no_default,
         {assignment(cue::CueLtcRouteMode::planned_ltc_route), assignment(cue::CueLtcRouteMode::default_test_output)},
         true,
         Status::blocked_by_hardware_validation,
         Level::blocked,
         "Planned-route cue-triggered LTC playback is blocked while routed hardware validation is deferred.",
         1,
         1,
         0},
        {"default route disallowed",
         no_default,
         {assignment(cue::CueLtcRouteMode::default_test_output), disabled},
         true,
         Status::blocked_by_policy,
         Level::blocked,
         "Default-route cue-triggered LTC playback is not allowed by policy.",
         1,
         0,
         0},
        {"incomplete",
         output_and_default,
         {assignment(cue::CueLtcRouteMode::default_test_output),
          assignment(cue::CueLtcRouteMode::default_test_output, false)},
         true,
         Status::ready,
         Level::warning,
         "One or more LTC assignments are incomplete.",
         0,
         0,
         1},
        {"ready",
         output_and_default,
         {assignment(cue::CueLtcRouteMode::default_test_output)},
         true,
         Status::ready,
         Level::info,
         std::nullopt,
         0,
         0,
         0},
    };
    for (const auto& c : cases) {
        // The preflight is passed as true for each row, so it cannot mask the cause under test;
        // its own effect is checked after the loop.
        const auto s = compute_cue_ltc_playback_policy_readiness(c.policy, show_with(c.assignments), true, c.locked);
        EXPECT_EQ(s.status, c.status) << c.name;
        EXPECT_EQ(s.severity, c.severity) << c.name;
        EXPECT_EQ(s.top_blocker, c.top_blocker) << c.name;
        EXPECT_EQ(s.blocked_by_policy_count, c.policy_count) << c.name;
        EXPECT_EQ(s.blocked_by_hardware_count, c.hardware_count) << c.name;
        EXPECT_EQ(s.blocked_by_missing_fields_count, c.missing_count) << c.name;
        // The summary carries the policy it was computed from, unchanged.
        EXPECT_EQ(s.policy, c.policy) << c.name;
    }

    // Show Mode is on and there are no assignments, so the preflight is the sole cause. It falls
    // under the policy status and has no status of its own.
    auto blocked_by_warnings =
        compute_cue_ltc_playback_policy_readiness(output_and_default, show_with({}), false, true);
    EXPECT_EQ(blocked_by_warnings.top_blocker, "Cue-triggered LTC playback is blocked because preflight has warnings.");
    EXPECT_EQ(blocked_by_warnings.status_label, "Blocked by policy");
}

// The defaults describe a show with nothing in the way: preflight passed, Show Mode locked, no
// test output running. A call with two arguments therefore returns just the blockers of the
// assignment and the policy.
std::vector<CueLtcRuntimeBlocker> blockers_of(const cue::CueLtcOutputAssignment& a, const CueLtcPlaybackPolicy& p,
                                              PreflightOutcome preflight = PreflightOutcome::passed, bool locked = true,
                                              bool test_active = false) {
    return evaluate_cue_ltc_runtime_blockers(a, p, preflight, locked, test_active).blockers;
}

TEST(CueLtcRuntimeBlockers, OrderAndBounds) {
    using B = CueLtcRuntimeBlocker;
    const auto planned = assignment(cue::CueLtcRouteMode::planned_ltc_route);
    auto no_planned = allow_all();
    no_planned.allow_cue_triggered_planned_route = false;
    // A planned route meets two separate obstacles, permission first and hardware second. Granting
    // the permission removes only the first, as the next check shows.
    EXPECT_EQ(blockers_of(planned, no_planned),
              (std::vector{B::PlannedRouteNotAllowed, B::HardwareValidationDeferred}));
    EXPECT_EQ(blockers_of(planned, allow_all()), (std::vector{B::HardwareValidationDeferred}));

    // With the output policy off the route is not judged, the rest is.
    cue::CueLtcOutputAssignment bare;
    // No start timecode, frame rate or duration is set, so each must be reported as missing on its
    // own. If the planned route were judged as well, two further blockers would appear in the
    // list.
    bare.enabled = true;
    bare.route_mode = cue::CueLtcRouteMode::planned_ltc_route;
    EXPECT_EQ(blockers_of(bare, CueLtcPlaybackPolicy{}, PreflightOutcome::not_passed, false, true),
              (std::vector{B::OutputPolicyDisabled, B::MissingStartTimecode, B::MissingFrameRate, B::MissingDuration,
                           B::ShowModeRequired, B::PreflightWarnings, B::TestOutputActive}));
    // An outcome not yet known does not block.
    EXPECT_EQ(
        blockers_of(assignment(cue::CueLtcRouteMode::default_test_output), allow_all(), PreflightOutcome::unknown),
        (std::vector<B>{}));

    auto a = assignment(cue::CueLtcRouteMode::default_test_output);
    // Zero is a given but invalid duration, so it is reported as out of range and not as missing.
    // The upper bound of 600000 ms is itself allowed.
    a.duration_ms = 0;
    const auto zero = evaluate_cue_ltc_runtime_blockers(a, allow_all(), PreflightOutcome::passed, true, false);
    EXPECT_EQ(zero.blockers, (std::vector{B::DurationOutOfRange}));
    EXPECT_EQ(zero.top_blocker, "Fixed-duration LTC must be between 1 ms and 600000 ms.");
    EXPECT_EQ(zero.state, CueLtcRuntimeState::blocked);
    a.duration_ms = 600000;
    const auto at_max = evaluate_cue_ltc_runtime_blockers(a, allow_all(), PreflightOutcome::passed, true, false);
    EXPECT_TRUE(at_max.ready);
    EXPECT_EQ(at_max.summary, "Cue-level LTC output is ready.");
    EXPECT_EQ(at_max.top_blocker, std::nullopt);

    // The duration is still a valid 600000 here, so the timing mode alone causes the blocker.
    a.timing_mode = cue::CueLtcTimingMode::follow_media_position;
    EXPECT_EQ(blockers_of(a, allow_all()), (std::vector{B::TimingModeUnsupported}));
    // In this mode the length does not come from the assignment, so an absent duration is no
    // blocker, whereas the fixed-duration default reports it as missing.
    a.timing_mode = cue::CueLtcTimingMode::follow_cue_duration;
    a.duration_ms.reset();
    EXPECT_EQ(blockers_of(a, allow_all()), (std::vector<B>{}));
}

TEST(CueLtcRuntimeStatus, BlockedStatusUsesTheCompactForms) {
    // Route and timing mode are left unset, so the labels below also record the defaults.
    cue::CueLtcOutputAssignment a;
    a.enabled = true;
    a.start_timecode = LtcTimecode{1, 0, 0, 0, LtcFrameRate::fps2997_df};
    a.frame_rate = LtcFrameRate::fps2997_df;
    a.duration_ms = 1000;
    const auto readiness =
        evaluate_cue_ltc_runtime_blockers(a, CueLtcPlaybackPolicy{}, PreflightOutcome::unknown, true, false);
    // The reason is taken over from the readiness, while the labels are made from the assignment.
    // Mode names come out in lower case without separators, and the timecode is written with
    // colons even at a drop-frame rate.
    const auto s = CueLtcRuntimeStatus::from_readiness("c1", "Intro", a, readiness);
    EXPECT_EQ(s.state, CueLtcRuntimeState::blocked);
    EXPECT_EQ(s.state_label, "Blocked");
    EXPECT_EQ(s.active_cue_id, "c1");
    EXPECT_EQ(s.active_cue_name, "Intro");
    EXPECT_EQ(s.route_mode, "defaulttestoutput");
    EXPECT_EQ(s.timing_mode, "fixedduration");
    EXPECT_EQ(s.start_timecode_label, "01:00:00:00");
    EXPECT_EQ(s.frame_rate_label, "Fps2997Df");
    EXPECT_EQ(s.last_blocked_reason, "Cue-triggered LTC playback policy is disabled.");
}

}  // namespace
}  // namespace tiberlin::timecode
