// The planned bus routing, the control mappings and the channel routes of
// audio cues, each stage on hand-built inputs (channel routes on WAV files
// made at test time).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "cue/records.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/target_profiles.hpp"
#include "preflight/bus_routing_checks.hpp"
#include "preflight/channel_checks.hpp"
#include "preflight/ltc_output_checks.hpp"
#include "preflight/mapping_checks.hpp"
#include "preflight/pass_fixture.hpp"
#include "support/media_fixtures.hpp"
#include "timecode/timecode_config.hpp"
#include "triggers/mapping.hpp"

namespace tiberlin::preflight {
namespace {

using testing::codes;
using testing::make_cue;
using testing::messages;
using testing::with_prefix;

audio::AudioBus bus(std::string id, std::string name, audio::AudioBusRole role,
                    std::optional<std::string> device = std::nullopt,
                    std::optional<std::vector<std::uint16_t>> map = std::nullopt) {
    audio::AudioBus b = audio::AudioBus::make(std::move(id), std::move(name));
    b.role = role;
    b.output_device_id = std::move(device);
    b.channel_map = std::move(map);
    return b;
}

audio::OutputDeviceInfo device(std::string name, std::optional<std::uint16_t> channels) {
    audio::OutputDeviceInfo d;
    d.name = std::move(name);
    d.channels = channels;
    return d;
}

using Role = audio::AudioBusRole;

TEST(BusRoutingChecks, TripleChannelOnMissingDeviceAndLtcWithoutMap) {
    const std::vector<audio::AudioBus> buses{bus("b1", "Main", Role::main, "NoSuchDevice", {{2, 2, 2}}),
                                             bus("L", "LTC Bus", Role::ltc)};
    const PreflightResult result = validate_audio_bus_routing(buses, {});
    EXPECT_TRUE(result.errors.empty());
    ASSERT_EQ(codes(result.warnings),
              (std::vector<std::string>{"audio_bus.duplicate_channel_map", "audio_bus.assigned_device_missing",
                                        "audio_bus.ltc_missing_channel_map", "audio_bus.channel_collision"}));
    EXPECT_EQ(result.warnings[0].message, "Bus 'Main' lists planned channels 3, 3 more than once.");
    EXPECT_EQ(result.warnings[0].condition_hash, compute_condition_hash("dup:b1:Main:3,3"));
    EXPECT_EQ(result.warnings[0].condition_hash, "4c0b6af6722427d7");
    EXPECT_EQ(result.warnings[1].condition_hash, "defe1b199ae592b8");
    EXPECT_EQ(result.warnings[2].condition_hash, "faca31a09e0cb815");
    EXPECT_TRUE(result.warnings[3].message.starts_with("Buses Main, Main, Main are planned for channel 3 on the"));
    EXPECT_EQ(result.warnings[3].condition_hash, "3506273d6ae44a58");
    EXPECT_EQ(result.warnings[3].condition_hash, compute_condition_hash("collision:Main,Main,Main:NoSuchDevice:3"));
}

TEST(BusRoutingChecks, LtcBesideMainIsAnErrorOtherSharingsWarn) {
    const std::vector<audio::OutputDeviceInfo> devices{device("D", 2)};
    const PreflightResult collision = validate_audio_bus_routing(
        std::vector{bus("a", "A", Role::main, "D", {{0}}), bus("l", "L", Role::ltc, "D", {{0}})}, devices);
    ASSERT_EQ(collision.errors.size(), 1u);
    EXPECT_TRUE(collision.warnings.empty());
    EXPECT_TRUE(collision.errors[0].message.starts_with("Buses A, L are planned for channel 1 on the same output"));
    EXPECT_EQ(collision.errors[0].condition_hash, compute_condition_hash("ltc-main-collision:A,L:D:1"));

    for (const Role other : {Role::monitor, Role::ltc}) {
        const PreflightResult shared = validate_audio_bus_routing(
            std::vector{bus("a", "A", other == Role::ltc ? Role::ltc : Role::main, "D", {{1}}),
                        bus("b", "B", other, "D", {{1}})},
            devices);
        EXPECT_TRUE(shared.errors.empty());
        EXPECT_EQ(codes(shared.warnings), std::vector<std::string>{"audio_bus.channel_collision"});
    }
    // Names differing only in case are different devices; no device, no collision.
    const PreflightResult apart = validate_audio_bus_routing(
        std::vector{bus("a", "A", Role::main, "D", {{0}}), bus("l", "L", Role::ltc, "d", {{0}}),
                    bus("x", "X", Role::ltc, std::nullopt, {{0}}), bus("y", "Y", Role::main, std::nullopt, {{0}})},
        devices);
    EXPECT_TRUE(apart.errors.empty());
    EXPECT_EQ(codes(apart.warnings), std::vector<std::string>{"audio_bus.assigned_device_missing"});
}

TEST(BusRoutingChecks, MapsAndRanges) {
    EXPECT_EQ(validate_audio_bus_routing({}, std::vector{device("D", 2)}), PreflightResult{});

    const PreflightResult empty_ltc = validate_audio_bus_routing(std::vector{bus("l", "L", Role::ltc, std::nullopt,
                                                                                 std::vector<std::uint16_t>{})},
                                                                 {});
    EXPECT_EQ(codes(empty_ltc.warnings), std::vector<std::string>{"audio_bus.empty_channel_map"});
    EXPECT_TRUE(validate_audio_bus_routing(std::vector{bus("l", "L", Role::ltc, std::nullopt, {{3}})}, {})
                    .warnings.empty());

    const PreflightResult multi =
        validate_audio_bus_routing(std::vector{bus("l", "L", Role::ltc, std::nullopt, {{2, 2, 2}})}, {});
    ASSERT_EQ(codes(multi.warnings),
              (std::vector<std::string>{"audio_bus.duplicate_channel_map", "audio_bus.ltc_multi_channel"}));
    EXPECT_NE(multi.warnings[1].message.find("maps to 3 channels"), std::string::npos);

    const PreflightResult range = validate_audio_bus_routing(
        std::vector{bus("b", "B", Role::main, "D2", {{0, 2}}), bus("c", "C", Role::main, "D1", {{1}})},
        std::vector{device("D2", 2), device("D1", 1)});
    ASSERT_EQ(messages(range.warnings),
              (std::vector<std::string>{
                  "Bus 'B' plans to use channel 3, but the assigned device only has 2 output channels.",
                  "Bus 'C' plans to use channel 2, but the assigned device only has 1 output channel."}));
    EXPECT_EQ(range.warnings[0].condition_hash, compute_condition_hash("oor:b:B:2:2"));

    // A device without a channel count gets no range check; a later device
    // of the same name replaces an earlier one.
    EXPECT_TRUE(validate_audio_bus_routing(std::vector{bus("b", "B", Role::main, "D", {{5}})},
                                           std::vector{device("D", 1), device("D", std::nullopt)})
                    .warnings.empty());
}

timecode::LtcOutputPolicy ltc_policy(bool test_allowed, bool planned_allowed) {
    timecode::LtcOutputPolicy policy;
    policy.test_output_allowed = test_allowed;
    policy.planned_output_allowed = planned_allowed;
    return policy;
}

TEST(LtcOutputChecks, OnlyAllowedOutputsAreJudgedAndBlockingFindingsAreErrors) {
    const std::vector<audio::AudioBus> master{bus("master", "Master", Role::main)};
    // Nothing allowed: nothing judged, whatever the buses.
    EXPECT_EQ(check_ltc_output_readiness(std::vector{bus("l", "L", Role::ltc, "Gone", {{0, 1}})}, {},
                                         ltc_policy(false, false), false),
              PreflightResult{});

    const PreflightResult missing = check_ltc_output_readiness(master, {}, ltc_policy(false, true), true);
    EXPECT_TRUE(missing.warnings.empty());
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(missing.errors[0],
              (PreflightIssue{PreflightSeverity::error, std::nullopt, "ltc_output.planned_missing_bus",
                              "No LTC bus configured", "No LTC bus is configured for planned LTC output.",
                              compute_condition_hash("ltc_output.planned_missing_bus:PlannedRouteOutput")}));
    EXPECT_EQ(missing.errors[0].condition_hash, "9550b87ab8d7299e");

    // An earlier error with a passing preflight required: each allowed
    // output says so, the test output first; without the requirement, only
    // the route is judged.
    const PreflightResult required = check_ltc_output_readiness(master, {}, ltc_policy(true, true), false);
    ASSERT_EQ(codes(required.errors),
              (std::vector<std::string>{"ltc_output.preflight_required", "ltc_output.preflight_required",
                                        "ltc_output.planned_missing_bus"}));
    EXPECT_EQ(required.errors[0].title, "Preflight required for LTC output");
    EXPECT_EQ(required.errors[0].message, "Preflight must pass before LTC output can be armed.");
    EXPECT_EQ(required.errors[0].condition_hash, compute_condition_hash("ltc_output.preflight_required:TestOutput"));
    EXPECT_EQ(required.errors[1].condition_hash,
              compute_condition_hash("ltc_output.preflight_required:PlannedRouteOutput"));
    timecode::LtcOutputPolicy lenient = ltc_policy(true, true);
    lenient.require_preflight_pass = false;
    EXPECT_EQ(codes(check_ltc_output_readiness(master, {}, lenient, false).errors),
              std::vector<std::string>{"ltc_output.planned_missing_bus"});
    EXPECT_EQ(check_ltc_output_readiness(master, {}, ltc_policy(true, false), true), PreflightResult{});
}

TEST(LtcOutputChecks, RouteFindingsKeepTheirOrderAndShareAHashPerKind) {
    const std::vector<audio::OutputDeviceInfo> devices{device("D", 1)};
    const PreflightResult route = check_ltc_output_readiness(
        std::vector{bus("m", "Main", Role::main, "D", {{0}}), bus("l", "LTC", Role::ltc, "D", {{0, 1, 2}})}, devices,
        ltc_policy(false, true), true);
    EXPECT_TRUE(route.warnings.empty());
    ASSERT_EQ(codes(route.errors),
              (std::vector<std::string>{"ltc_output.planned_multi_channel", "ltc_output.planned_channel_out_of_range",
                                        "ltc_output.planned_channel_out_of_range",
                                        "ltc_output.planned_main_collision"}));
    EXPECT_EQ(route.errors[1].message, "LTC bus 'LTC' plans to use channel 2, but 'D' only has 1 output channel.");
    EXPECT_EQ(route.errors[1].condition_hash, route.errors[2].condition_hash);
    EXPECT_EQ(route.errors[3].title, "LTC planned on the same channel as main audio");

    const PreflightResult unmapped =
        check_ltc_output_readiness(std::vector{bus("l", "LTC", Role::ltc)}, devices, ltc_policy(false, true), true);
    EXPECT_EQ(codes(unmapped.errors), std::vector<std::string>{"ltc_output.planned_missing_channel_map"});
    const PreflightResult no_device = check_ltc_output_readiness(std::vector{bus("l", "LTC", Role::ltc, "E", {{0}})},
                                                                 devices, ltc_policy(false, true), true);
    EXPECT_EQ(codes(no_device.errors), std::vector<std::string>{"ltc_output.planned_missing_device"});
    EXPECT_EQ(check_ltc_output_readiness(std::vector{bus("l", "LTC", Role::ltc, "D", {{0}})}, devices,
                                         ltc_policy(true, true), true),
              PreflightResult{});
}

cue::Cue ltc_cue(std::string id, std::optional<std::uint8_t> hour_block = std::nullopt,
                 std::optional<std::uint8_t> start_hours = 10) {
    cue::Cue c = make_cue(std::move(id), cue::CueType::memo);
    cue::CueLtcOutputAssignment a;
    a.enabled = true;
    if (start_hours) a.start_timecode = timecode::LtcTimecode{*start_hours, 0, 0, 0, timecode::LtcFrameRate::fps25};
    a.frame_rate = timecode::LtcFrameRate::fps25;
    a.duration_ms = 60000;
    a.hour_block = hour_block;
    c.ltc_output = a;
    return c;
}

PreflightResult cue_ltc(std::vector<cue::Cue> cues, const timecode::LtcOutputPolicy& policy,
                        std::span<const audio::AudioBus> buses = {}, bool passing = true) {
    timecode::TimecodeConfig config;
    config.ltc_output_policy = policy;
    return check_cue_ltc_output_assignment_issues(cue::CueRecords::from_cues(std::move(cues)), config, buses,
                                                  std::vector{device("D", 2)}, passing);
}

TEST(CueLtcOutputChecks, MissingSettingsThenTheShowWideReminders) {
    cue::Cue bare = make_cue("c0", cue::CueType::audio, "Bare");
    bare.ltc_output = cue::CueLtcOutputAssignment{};
    bare.ltc_output->enabled = true;
    const PreflightResult result = cue_ltc({bare, ltc_cue("c1")}, ltc_policy(false, false));
    EXPECT_TRUE(result.errors.empty());
    ASSERT_EQ(codes(result.warnings),
              (std::vector<std::string>{"cue_ltc.enabled_missing_start_timecode", "cue_ltc.enabled_missing_frame_rate",
                                        "cue_ltc.enabled_missing_duration", "cue_ltc.hardware_validation_deferred",
                                        "cue_ltc.playback_policy_disabled"}));
    EXPECT_EQ(result.warnings[0].message, "Cue 'Bare' has LTC output enabled but no start timecode. Add a start "
                                          "timecode for future cue-level LTC output.");
    EXPECT_EQ(result.warnings[0].cue_id, "c0");
    EXPECT_EQ(result.warnings[3].cue_id, std::nullopt);
    EXPECT_EQ(result.warnings[4].condition_hash, std::nullopt);

    timecode::LtcOutputPolicy allowed = ltc_policy(false, false);
    allowed.cue_ltc_playback_policy.allow_cue_triggered_output = true;
    EXPECT_EQ(codes(cue_ltc({ltc_cue("c1")}, allowed).warnings),
              std::vector<std::string>{"cue_ltc.hardware_validation_deferred"});
    // A disabled assignment is ignored entirely, reminders included.
    cue::Cue off = ltc_cue("c2", 0, std::nullopt);
    off.ltc_output->enabled = false;
    off.ltc_output->route_mode = cue::CueLtcRouteMode::planned_ltc_route;
    EXPECT_EQ(cue_ltc({off, make_cue("c3", cue::CueType::memo)}, ltc_policy(false, false)), PreflightResult{});
}

TEST(CueLtcOutputChecks, HourBlocks) {
    struct Case {
        std::optional<std::uint8_t> block;
        std::optional<std::uint8_t> start_hours;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {0, 10, {"Cue 'c' has LTC hour block 0. Hour blocks must be between 1 and 23 for the dance-show/MA3 "
                 "workflow."}},
        {24, 10, {"Cue 'c' has LTC hour block 24. Hour blocks must be between 1 and 23 for the dance-show/MA3 "
                  "workflow."}},
        {23, 23, {}},
        {9, 10, {"Cue 'c' LTC hour block (9) does not match the start timecode hour (10)."}},
        {9, std::nullopt, {}},
        {std::nullopt, 10, {}},
    };
    for (const Case& c : cases) {
        const PreflightResult result = cue_ltc({ltc_cue("c", c.block, c.start_hours)}, ltc_policy(false, false));
        EXPECT_EQ(messages(with_prefix(result.warnings, "cue_ltc.hour_block")), c.messages)
            << (c.block ? int{*c.block} : -1);
    }
}

TEST(CueLtcOutputChecks, PlannedRoutes) {
    const auto planned = [](std::string id) {
        cue::Cue c = ltc_cue(std::move(id));
        c.ltc_output->route_mode = cue::CueLtcRouteMode::planned_ltc_route;
        return c;
    };
    const auto route_codes = [](const PreflightResult& r) { return codes(with_prefix(r.warnings, "cue_ltc.route")); };
    timecode::LtcOutputPolicy allowed = ltc_policy(false, true);

    EXPECT_EQ(route_codes(cue_ltc({planned("c")}, ltc_policy(true, false))),
              std::vector<std::string>{"cue_ltc.route_planned_but_policy_disabled"});
    // Each planned-route cue is told; a default-route cue never is.
    const PreflightResult missing = cue_ltc({planned("a"), ltc_cue("d"), planned("b")}, allowed);
    EXPECT_TRUE(missing.errors.empty());
    ASSERT_EQ(route_codes(missing), (std::vector<std::string>{"cue_ltc.route_planned_but_not_ready",
                                                              "cue_ltc.route_planned_but_not_ready"}));
    EXPECT_EQ(with_prefix(missing.warnings, "cue_ltc.route")[1].message,
              "Cue 'b' uses planned LTC route, but the planned route is not ready: No LTC bus is configured for "
              "planned LTC output.. Resolve the route before relying on cue-level planned LTC output.");
    EXPECT_EQ(with_prefix(missing.warnings, "cue_ltc.route")[1].cue_id, "b");

    // A failing preflight comes first when the route needs it.
    const std::vector<audio::AudioBus> good{bus("l", "LTC", Role::ltc, "D", {{1}})};
    const PreflightResult failing = cue_ltc({planned("c")}, allowed, good, false);
    ASSERT_EQ(route_codes(failing), std::vector<std::string>{"cue_ltc.route_planned_but_not_ready"});
    EXPECT_NE(failing.warnings.front().message.find("not ready: Preflight must pass before LTC output can be armed."),
              std::string::npos);
    EXPECT_TRUE(route_codes(cue_ltc({planned("c")}, allowed, good, true)).empty());
}

triggers::TriggerMapping mapping(std::string id, std::optional<triggers::TriggerSource> source = std::nullopt) {
    triggers::TriggerMapping m;
    m.id = std::move(id);
    m.enabled = true;
    m.target = triggers::TriggerTarget{triggers::InternalCueTarget{}};
    m.source = std::move(source);
    return m;
}

triggers::TriggerSource osc(std::string profile, std::string address) {
    return triggers::TriggerSource{triggers::TriggerSource::Osc{std::move(profile), std::move(address), {}}};
}

triggers::TriggerSource note(std::string profile, std::uint8_t data2) {
    return triggers::TriggerSource{
        triggers::TriggerSource::Midi{std::move(profile), cue::MidiMessageType::note_on, 1, 60, data2}};
}

TEST(ControlMappingChecks, TransformRanges) {
    struct Case {
        triggers::ContinuousTransform transform;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {{0, 1, 1, 0, false},
         "Control mapping 'm' has an invalid continuous transform range (source 0\u20131, target 1\u20130)."},
        {{1, 1, 0, 1, false},
         "Control mapping 'm' has an invalid continuous transform range (source 1\u20131, target 0\u20131)."},
        {{0.25, -1, 0, 1, false},
         "Control mapping 'm' has an invalid continuous transform range (source 0.25\u2013-1, target 0\u20131)."},
        {{0, 1, 1, 1, false}, std::nullopt},
        {{0, std::numeric_limits<double>::quiet_NaN(), 0, 1, false}, std::nullopt},
    };
    for (const Case& c : cases) {
        triggers::TriggerMapping m = mapping("m");
        m.continuous_transform = c.transform;
        const PreflightResult result = check_project_control_mapping_issues(std::vector{m}, {});
        EXPECT_TRUE(result.errors.empty());
        EXPECT_EQ(messages(result.warnings),
                  c.message ? std::vector<std::string>{*c.message} : std::vector<std::string>{});
    }
}

TEST(ControlMappingChecks, TargetsFeedbackAndConflicts) {
    triggers::TriggerMapping disabled = mapping("off", osc("p1", "/go"));
    disabled.enabled = false;
    disabled.target.reset();
    triggers::TriggerMapping no_target = mapping("m1", osc("p1", "/go"));
    no_target.target.reset();
    triggers::TriggerMapping pan = mapping("m2", osc("p1", "/go"));
    pan.target = triggers::TriggerTarget{triggers::ContinuousParameterTarget{"x", triggers::ContinuousParameterKind::pan}};
    triggers::TriggerMapping m3 = mapping("m3", osc("p1", "/go"));
    triggers::TriggerMapping other_profile = mapping("m4", osc("p2", "/go"));
    triggers::TriggerMapping feedback_none = mapping("m5");
    feedback_none.feedback_enabled = true;
    triggers::TriggerMapping feedback_no_source = mapping("m6");
    feedback_no_source.feedback_enabled = true;
    feedback_no_source.feedback_mode = triggers::FeedbackMode::automatic;
    triggers::TriggerMapping feedback_missing = mapping("m7", note("px", 1));
    feedback_missing.feedback_enabled = true;
    feedback_missing.feedback_mode = triggers::FeedbackMode::automatic;
    triggers::TriggerMapping feedback_known = mapping("m8", note("midi-out", 2));
    feedback_known.feedback_enabled = true;
    feedback_known.feedback_mode = triggers::FeedbackMode::automatic;

    cue::MidiOutputProfile profile;
    profile.id = "midi-out";
    const PreflightResult result = check_project_control_mapping_issues(
        std::vector{disabled, no_target, pan, m3, other_profile, feedback_none, feedback_no_source, feedback_missing,
                    feedback_known},
        std::vector{profile});
    EXPECT_TRUE(result.errors.empty());
    ASSERT_EQ(codes(result.warnings),
              (std::vector<std::string>{"external_control.project_mapping_missing_target",
                                        "external_control.project_mapping_unsupported_parameter",
                                        "external_control.project_mapping_feedback_no_profile",
                                        "external_control.project_mapping_feedback_profile_missing",
                                        "external_control.project_mapping_source_conflict"}));
    EXPECT_EQ(result.warnings[1].message,
              "Control mapping 'm2' targets parameter 'Pan', which is not supported in this version.");
    EXPECT_EQ(result.warnings[3].message,
              "Control mapping 'm7' has feedback enabled but references missing output profile 'px'.");
    EXPECT_EQ(result.warnings[4].message,
              "Multiple enabled control mappings share the same source 'osc:p1:/go': m1, m2, m3. Only one will "
              "fire.");
}

TEST(ControlMappingChecks, SourceKeysLeaveOutValues) {
    EXPECT_EQ(source_identity_key(note("p", 1)), "midi:p:note_on:1:60");
    EXPECT_EQ(source_identity_key(note("p", 1)), source_identity_key(note("p", 99)));
    // A webhook control is its method and path, whatever profile it names.
    const auto webhook = [](std::string profile, cue::HttpMethod method, std::string path) {
        return triggers::TriggerSource{triggers::TriggerSource::Http{std::move(profile), method, std::move(path), "body"}};
    };
    EXPECT_EQ(source_identity_key(webhook("web", cue::HttpMethod::delete_, "/Go")), "http:delete:/Go");
    const PreflightResult two_hooks = check_project_control_mapping_issues(
        std::vector{mapping("h1", webhook("web", cue::HttpMethod::post, "/go")),
                    mapping("h2", webhook("", cue::HttpMethod::post, "/go")),
                    mapping("h3", webhook("web", cue::HttpMethod::get, "/go")),
                    mapping("h4", webhook("web", cue::HttpMethod::post, "/Go"))},
        {});
    EXPECT_EQ(messages(two_hooks.warnings),
              std::vector<std::string>{"Multiple enabled control mappings share the same source "
                                       "'http:post:/go': h1, h2. Only one will fire."});
    const PreflightResult two_notes =
        check_project_control_mapping_issues(std::vector{mapping("a", note("p", 1)), mapping("b", note("p", 2))}, {});
    EXPECT_EQ(messages(two_notes.warnings),
              std::vector<std::string>{"Multiple enabled control mappings share the same source "
                                       "'midi:p:note_on:1:60': a, b. Only one will fire."});
}

class ChannelChecks : public ::testing::Test {
protected:
    tiberlin::testing::MediaFixtures media{"channels"};

    std::filesystem::path wav(const char* name, int channels) {
        const std::vector<std::int16_t> samples(static_cast<std::size_t>(channels) * 480, 0);
        return media.wav_s16(name, 48000, channels, samples);
    }

    static cue::Cue audio_cue(std::string file, std::vector<cue::AudioChannelRoute> routes = {}) {
        cue::Cue c = make_cue("c1", cue::CueType::audio, "Song");
        c.file_path = std::move(file);
        if (!routes.empty()) c.audio_channel_map = std::move(routes);
        return c;
    }

    static cue::AudioChannelRoute route(std::uint16_t source, std::optional<std::uint16_t> destination,
                                        std::optional<std::uint16_t> pan_right = std::nullopt) {
        cue::AudioChannelRoute r;
        r.source_channel = source;
        r.destination_channel = destination;
        if (pan_right) {
            r.mix.emplace();
            r.mix->pan_right_channel = pan_right;
        }
        return r;
    }

    static PreflightResult run(cue::Cue cue, std::optional<std::uint16_t> outputs,
                               std::vector<audio::AudioBus> buses = {},
                               std::optional<audio::OutputDeviceConfig> devices = std::nullopt) {
        std::optional<audio::AudioOutputInfo> info;
        if (outputs) info = audio::AudioOutputInfo{"Out", 48000, *outputs};
        return check_audio_channel_issues(cue::CueRecords::from_cues({std::move(cue)}), std::nullopt, buses,
                                          devices ? &*devices : nullptr, info ? &*info : nullptr);
    }
};

TEST_F(ChannelChecks, StereoWithoutRoutingOnOneOutput) {
    const std::string stereo = wav("stereo.wav", 2).string();
    const PreflightResult one = run(audio_cue(stereo), 1);
    EXPECT_EQ(messages(one.errors),
              std::vector<std::string>{"c1 - Song: 2-channel audio requires outputs 1\u20132. Current device exposes "
                                       "only 1 output."});
    EXPECT_EQ(run(audio_cue(stereo), 2), PreflightResult{});
    // No default output: nothing can be said about the cue.
    EXPECT_EQ(run(audio_cue(stereo), std::nullopt), PreflightResult{});
}

TEST_F(ChannelChecks, RoutesAgainstFileAndOutputs) {
    const std::string mono = wav("mono.wav", 1).string();
    const PreflightResult unmapped = run(audio_cue(mono, {route(1, std::nullopt)}), 2);
    EXPECT_EQ(messages(unmapped.errors),
              std::vector<std::string>{"c1 - Song: Channel route Ch 2 \u2192 Unmapped references source channel 2, "
                                       "but the audio file only has 1 channel."});
    EXPECT_EQ(messages(unmapped.warnings),
              std::vector<std::string>{"c1 - Song: Source channel 1 is not mapped to any output channel."});

    const std::string stereo = wav("stereo.wav", 2).string();
    const PreflightResult both = run(audio_cue(stereo, {route(0, 4, 5), route(1, 1, 5), route(0, std::nullopt, 3)}), 2);
    EXPECT_EQ(messages(both.errors),
              (std::vector<std::string>{
                  "c1 - Song: Channel route Ch 1 \u2192 Output 5 exceeds device output count (2).",
                  "c1 - Song: Channel route Ch 1 \u2192 Output 6 exceeds device output count (2).",
                  "c1 - Song: Channel route Ch 2 \u2192 Output 6 exceeds device output count (2).",
                  "c1 - Song: Channel route Ch 1 \u2192 Output 4 exceeds device output count (2)."}));
    EXPECT_TRUE(both.warnings.empty());
}

TEST_F(ChannelChecks, OutputsFromThePlannedDevice) {
    const std::string stereo = wav("stereo.wav", 2).string();
    audio::OutputDeviceConfig devices;
    devices.devices = {device("Big", 8), device("Small", 1)};
    cue::Cue c = audio_cue(stereo);
    c.audio_bus_id = "b";
    // The bus's planned device decides; a device the list lacks falls back
    // to the default output.
    EXPECT_EQ(codes(run(c, 8, {bus("b", "B", Role::main, "Small")}, devices).errors),
              std::vector<std::string>{"audio.too_many_source_channels"});
    EXPECT_EQ(run(c, 1, {bus("b", "B", Role::main, "Big")}, devices), PreflightResult{});
    EXPECT_EQ(codes(run(c, 1, {bus("b", "B", Role::main, "Gone")}, devices).errors),
              std::vector<std::string>{"audio.too_many_source_channels"});
    EXPECT_EQ(run(c, std::nullopt, {bus("b", "B", Role::main, "Gone")}, devices), PreflightResult{});
}

TEST_F(ChannelChecks, UnprobeableFilesAreSilent) {
    const std::string text = media.bytes("notes.wav", "not audio at all").string();
    for (const std::string& path : {std::string("   "), text, (media.dir() / "absent.wav").string(),
                                    media.dir().string()}) {
        EXPECT_EQ(run(audio_cue(path), 1), PreflightResult{}) << path;
    }
    // A relative path is probed inside the project folder.
    const std::string stereo = wav("stereo.wav", 2).string();
    const std::optional<audio::AudioOutputInfo> info = audio::AudioOutputInfo{"Out", 48000, 1};
    const PreflightResult relative = check_audio_channel_issues(cue::CueRecords::from_cues({audio_cue("stereo.wav")}),
                                                                media.dir(), {}, nullptr, &*info);
    EXPECT_EQ(codes(relative.errors), std::vector<std::string>{"audio.too_many_source_channels"});
}

}  // namespace
}  // namespace tiberlin::preflight
