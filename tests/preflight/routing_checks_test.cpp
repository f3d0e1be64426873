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
#include "preflight/mapping_checks.hpp"
#include "preflight/pass_fixture.hpp"
#include "support/media_fixtures.hpp"
#include "triggers/mapping.hpp"

namespace tiberlin::preflight {
namespace {

using testing::codes;
using testing::make_cue;
using testing::messages;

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
    EXPECT_EQ(source_identity_key(triggers::TriggerSource{
                  triggers::TriggerSource::Http{"web", cue::HttpMethod::delete_, "/Go", "body"}}),
              "http:web:delete:/Go");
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
