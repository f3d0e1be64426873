// The preflight checks that read the engine's live state (the LTC input, the
// workstation's bindings, the audio backend, audio, video and output-profile
// settings of cues), and the show validation over files made at test time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/bindings.hpp"
#include "audio/bus.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/media/waveform_cache.hpp"
#include "core/engine/validation/engine_checks.hpp"
#include "core/engine/validation/show_validation.hpp"
#include "cue/records.hpp"
#include "cue/types/actor_voice_track.hpp"
#include "cue/types/ltc_output.hpp"
#include "cue/types/target_profiles.hpp"
#include "engine_fixture.hpp"
#include "json/json.hpp"
#include "support/engine_test_view.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_work_view.hpp"
#include "support/show_document_view.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/ltc_timecode.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"

namespace tiberlin::core::testing {
namespace {

using preflight::PreflightIssue;
using preflight::PreflightResult;

std::vector<std::string> codes(const std::vector<PreflightIssue>& issues) {
    std::vector<std::string> out;
    for (const PreflightIssue& issue : issues) out.push_back(issue.code);
    return out;
}

std::vector<PreflightIssue> with_code(const std::vector<PreflightIssue>& issues, std::string_view code) {
    std::vector<PreflightIssue> out;
    for (const PreflightIssue& issue : issues) {
        if (issue.code == code) out.push_back(issue);
    }
    return out;
}

cue::CueRecords records(std::vector<cue::Cue> cues) { return cue::CueRecords::from_cues(std::move(cues)); }

TEST(EnginePreflight, UnboundMasterBusAndFailedBackend) {
    Harness h;  // no devices, no backend
    auto engine = h.make();
    const PreflightResult result = engine->preflight_check();
    const std::vector<PreflightIssue> unbound = with_code(result.warnings, "audio_binding.unbound");
    ASSERT_EQ(unbound.size(), 1u);
    EXPECT_EQ(unbound[0].title, "Audio bus 'Master' has no device binding");
    EXPECT_EQ(unbound[0].message, "Bus 'Master' has no workstation-local device binding.");
    EXPECT_EQ(unbound[0].condition_hash, "d87d29e8f03f4891");
    EXPECT_EQ(unbound[0].cue_id, std::nullopt);
    const std::vector<PreflightIssue> backend = with_code(result.warnings, "audio.backend_failed");
    ASSERT_EQ(backend.size(), 1u);
    EXPECT_EQ(backend[0].message, "Audio cues may not play until an output device is available. (no sound card)");
    EXPECT_EQ(backend[0].condition_hash, preflight::compute_condition_hash("no sound card"));
}

TEST(EnginePreflight, ExternalLtcReminderGivesWayToTheLiveInput) {
    Harness h;
    auto engine = h.make();
    ShowDocumentTestView::timecode_config(engine->show()).mode = timecode::TimecodeMode::external_ltc;
    const PreflightResult result = engine->preflight_check();
    const std::vector<PreflightIssue> ltc = with_code(result.warnings, "timecode.external_ltc_readiness");
    ASSERT_EQ(ltc.size(), 1u);
    EXPECT_EQ(ltc[0].title, "External LTC input is not locked");
    // The live warning comes after the project-level pass's warnings.
    const auto at = std::ranges::find(result.warnings, "timecode.external_ltc_readiness", &PreflightIssue::code);
    EXPECT_NE(std::ranges::find(at, result.warnings.end(), "audio_binding.unbound", &PreflightIssue::code),
              result.warnings.end());
}

TEST(EnginePreflight, LtcInputMessage) {
    timecode::LtcInputSummary input;
    input.state = timecode::LtcInputState::no_signal;
    input.config.device_name_label = "Dev";
    input.config.channel = 0;
    input.configured_rate = timecode::TimecodeRate::fps25;
    PreflightResult out;
    check_external_ltc_input(input, out);
    input.last_error = "Capture stopped";
    input.config.device_name_label.reset();
    input.config.channel = 3;
    input.detected_rate = timecode::TimecodeRate::fps2997_drop;
    input.state = timecode::LtcInputState::frame_rate_mismatch;
    check_external_ltc_input(input, out);
    input.state = timecode::LtcInputState::locked;
    check_external_ltc_input(input, out);
    ASSERT_EQ(out.warnings.size(), 2u);
    EXPECT_EQ(out.warnings[0].message,
              "Dev \u00b7 Input 1 \u00b7 NoSignal \u00b7 expected 25 fps \u00b7 detected unknown");
    EXPECT_EQ(
        out.warnings[1].message,
        "Device unresolved \u00b7 Input 4 \u00b7 FrameRateMismatch \u00b7 expected 25 fps \u00b7 detected 29.97 DF "
        "\u00b7 Capture stopped");
    EXPECT_EQ(out.warnings[0].condition_hash, std::nullopt);
}

TEST(EnginePreflight, BindingRows) {
    const auto row = [](audio::AudioBindingStatus status, std::optional<std::string> reason) {
        audio::ResolvedAudioBinding r;
        r.bus_id = "main";
        r.bus_name = "Main";
        r.status = status;
        r.reason = std::move(reason);
        return r;
    };
    using S = audio::AudioBindingStatus;
    const std::vector<audio::ResolvedAudioBinding> rows{
        row(S::unbound, std::nullopt), row(S::resolved, std::nullopt), row(S::channel_capability_changed, "Too few"),
        row(S::device_ambiguous, std::nullopt), row(S::unsupported_format, "Format")};
    PreflightResult out;
    check_audio_bindings(rows, {}, out);
    ASSERT_EQ(out.warnings.size(), 1u);
    EXPECT_EQ(out.warnings[0].message, "Bind 'Main' to a physical device and channel range in Settings \u2192 Audio.");
    EXPECT_EQ(out.warnings[0].condition_hash, preflight::compute_condition_hash("unbound:main:Unbound"));
    ASSERT_EQ(codes(out.errors),
              (std::vector<std::string>{"audio_binding.channel_invalid", "audio_binding.device_unavailable",
                                        "audio_binding.device_unavailable"}));
    EXPECT_EQ(out.errors[0].message, "Too few");
    EXPECT_EQ(out.errors[1].message, "DeviceAmbiguous");
    EXPECT_EQ(out.errors[1].condition_hash, preflight::compute_condition_hash("device:main:DeviceAmbiguous"));
    EXPECT_EQ(out.errors[2].title, "Audio bus 'Main' binding cannot resolve");
}

cue::ActorVoiceTrack actor_track(std::string actor, std::string file, cue::ActorVoiceTrackMode mode);

// A bus without a binding is only a reminder unless cues play on it: the
// main bus is bound to the default device when a show opens, but cues on any
// other unbound bus would fail at GO.
TEST(EnginePreflight, AnUnboundBusCuesPlayOnIsAnError) {
    const auto row = [](std::string id, audio::AudioBusRole role, std::string reason) {
        audio::ResolvedAudioBinding r;
        r.bus_id = id;
        r.bus_name = "Bus " + id;
        r.bus_role = role;
        r.status = audio::AudioBindingStatus::unbound;
        r.reason = std::move(reason);
        return r;
    };
    using R = audio::AudioBusRole;
    const std::vector<audio::ResolvedAudioBinding> rows{
        row("mon", R::monitor, "Bus 'Bus mon' has no workstation-local device binding."),
        row("master", R::main, "Bus 'Bus master' has no workstation-local device binding."),
        row("fx", R::aux, "Binding for bus 'Bus fx' is disabled."),
        row("spare", R::spare, "Bus 'Bus spare' has no workstation-local device binding.")};
    PreflightResult out;
    check_audio_bindings(rows, {"master", "mon", "fx"}, out);
    ASSERT_EQ(codes(out.errors), (std::vector<std::string>{"audio_binding.unbound", "audio_binding.unbound"}));
    EXPECT_EQ(out.errors[0].message,
              "Bus 'Bus mon' has no workstation-local device binding. Cues play on it: bind it to a device with "
              "audio.bindings.set.");
    EXPECT_EQ(out.errors[0].condition_hash, preflight::compute_condition_hash("unbound:mon:Unbound"));
    EXPECT_EQ(out.errors[1].message,
              "Binding for bus 'Bus fx' is disabled. Cues play on it: bind it to a device with audio.bindings.set.");
    // The main bus, even when played on (no device to bind it to), and a bus
    // nothing plays on stay reminders.
    ASSERT_EQ(out.warnings.size(), 2u);
    EXPECT_EQ(out.warnings[0].message, "Bus 'Bus master' has no workstation-local device binding.");
    EXPECT_EQ(out.warnings[1].message, "Bus 'Bus spare' has no workstation-local device binding.");

    // Which buses cues play on: their own and their voice tracks', not those
    // of cues that make no sound.
    cue::Cue song = make_cue("a1", cue::CueType::audio, "Song");
    song.audio_bus_id = "mon";
    song.actor_voice_tracks = {actor_track("Ann", "ann.wav", cue::ActorVoiceTrackMode::show_enabled)};
    song.actor_voice_tracks[0].audio_bus_id = "fx";
    cue::Cue silent = make_cue("a2", cue::CueType::audio, "Silent");
    silent.audio_bus_id = "spare";
    silent.audio_output_route = cue::AudioOutputRoute::none;
    cue::Cue film = make_cue("v1", cue::CueType::video, "Film");
    film.audio_bus_id = "film";
    film.video_muted = false;  // a video cue is muted until told otherwise
    cue::Cue mute = make_cue("v2", cue::CueType::video, "Mute");
    mute.audio_bus_id = "mute";
    mute.video_muted = true;
    cue::Cue memo = make_cue("m1", cue::CueType::memo, "Memo");
    memo.audio_bus_id = "memo";
    EXPECT_EQ(buses_cues_play_on(records({song, silent, film, mute, memo})),
              (std::set<std::string>{"film", "fx", "mon"}));
}

cue::Cue audio_cue(std::uint64_t duration_ms) {
    cue::Cue c = make_cue("a1", cue::CueType::audio, "Song");
    c.duration_ms = duration_ms;
    return c;
}

cue::ActorVoiceTrack actor_track(std::string actor, std::string file, cue::ActorVoiceTrackMode mode) {
    cue::ActorVoiceTrack t;
    t.actor_name = std::move(actor);
    t.file_path = std::move(file);
    t.mode = mode;
    return t;
}

TEST(EnginePreflight, AudioCueSettings) {
    using Mode = cue::ActorVoiceTrackMode;
    cue::Cue endless = audio_cue(0);
    endless.audio_loop = true;
    endless.fade_out_ms = 500;
    endless.fade_in_ms = 900;
    endless.actor_voice_tracks = {actor_track("", "", Mode::show_enabled)};
    PreflightResult loop;
    check_audio_cue_settings(records({endless}), std::nullopt, {}, {}, loop);
    EXPECT_TRUE(loop.errors.empty());
    EXPECT_EQ(codes(loop.warnings), std::vector<std::string>{"audio.loop_with_fade_out"});

    cue::Cue fades = audio_cue(1000);
    fades.fade_in_ms = 1000;  // as long as the cue: fine
    fades.fade_out_ms = 1001;
    fades.fade_stop_ms = 2000;
    fades.readiness = cue::MediaReadiness::failed;
    PreflightResult fade;
    check_audio_cue_settings(records({fades}), std::nullopt, {}, {}, fade);
    EXPECT_EQ(codes(fade.errors), std::vector<std::string>{"media.audio_decode_failed"});
    EXPECT_EQ(codes(fade.warnings),
              (std::vector<std::string>{"audio.fade_out_exceeds_duration", "audio.fade_stop_exceeds_duration"}));
    EXPECT_EQ(fade.warnings[0].message,
              "Audio cue 'Song' has a fade-out of 1001 ms, which is longer than its duration "
              "of 1000 ms.");
}

TEST(EnginePreflight, StartOffsetAgainstTheCachedDecodedLength) {
    // The decoded lengths the waveform cache knows, by path text; 0 is unknown.
    const std::unordered_map<std::string, std::uint64_t> waveforms{{"/show/a.wav", 1500}, {"/show/unknown.wav", 0}};
    struct Case {
        std::string path;
        std::uint64_t offset_ms;
        bool reported;
    };
    const Case cases[] = {{"/show/a.wav", 1500, true},       {"/show/a.wav", 9000, true},
                          {"/show/a.wav", 1499, false},      {"/show/unknown.wav", 9000, false},
                          {"/show/absent.wav", 9000, false}, {"/show/./a.wav", 9000, false}};
    for (const Case& c : cases) {
        cue::Cue cue = audio_cue(0);
        cue.file_path = c.path;
        cue.start_offset_ms = c.offset_ms;
        PreflightResult out;
        check_audio_cue_settings(records({cue}), std::nullopt, {}, waveforms, out);
        EXPECT_TRUE(out.warnings.empty());
        EXPECT_EQ(codes(out.errors), c.reported ? std::vector<std::string>{"audio.start_offset_exceeds_duration"}
                                                : std::vector<std::string>{})
            << c.path << " " << c.offset_ms;
    }

    // The run reads the engine's own cache.
    Harness h;
    auto engine = h.make();
    cue::Cue late = audio_cue(0);
    late.file_path = "/show/a.wav";
    late.start_offset_ms = 1500;
    engine->show().edit_cue_list().assign({late});
    CachedWaveform cached;
    cached.metrics.decoded_duration_ms = 1500;
    MediaWorkTestView::cache_entry(testing_view(*engine).media(), "/show/a.wav") = cached;
    const std::vector<PreflightIssue> found =
        with_code(engine->preflight_check().errors, "audio.start_offset_exceeds_duration");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].cue_id, "a1");
    EXPECT_EQ(found[0].title, "Start offset exceeds audio duration");
    EXPECT_EQ(found[0].message,
              "Audio cue 'Song' has a start offset of 1500 ms, but the decoded file length is 1500 "
              "ms. The cue would start after the audio ends.");
}

TEST(EnginePreflight, LtcOutputPassesTakeTheRunsErrorsSoFar) {
    Harness h;
    auto engine = h.make();
    cue::Cue memo = make_cue("m1", cue::CueType::memo, "Memo");
    cue::CueLtcOutputAssignment ltc;
    ltc.enabled = true;
    ltc.start_timecode = timecode::LtcTimecode{1, 0, 0, 0, timecode::LtcFrameRate::fps25};
    ltc.frame_rate = timecode::LtcFrameRate::fps25;
    ltc.duration_ms = 1000;
    ltc.route_mode = cue::CueLtcRouteMode::planned_ltc_route;
    memo.ltc_output = ltc;
    engine->show().edit_cue_list().assign({memo});
    ShowDocumentTestView::timecode_config(engine->show()).ltc_output_policy.planned_output_allowed = true;

    // No error before the readiness pass, so only the missing bus fails it;
    // the cue pass then already counts that error against the route.
    const PreflightResult result = engine->preflight_check();
    EXPECT_EQ(codes(result.errors), std::vector<std::string>{"ltc_output.planned_missing_bus"});
    const std::vector<PreflightIssue> route = with_code(result.warnings, "cue_ltc.route_planned_but_not_ready");
    ASSERT_EQ(route.size(), 1u);
    EXPECT_EQ(route[0].message,
              "Cue 'Memo' uses planned LTC route, but the planned route is not ready: Preflight "
              "must pass before LTC output can be armed.. Resolve the route before relying on "
              "cue-level planned LTC output.");
    EXPECT_EQ(codes(with_code(result.warnings, "cue_ltc.hardware_validation_deferred")),
              std::vector<std::string>{"cue_ltc.hardware_validation_deferred"});
}

TEST(EnginePreflight, ActorVoiceTracks) {
    using Mode = cue::ActorVoiceTrackMode;
    TempDir dir;
    std::ofstream(dir.path() / "here.wav") << "x";
    cue::Cue c = audio_cue(1000);
    c.actor_voice_tracks = {actor_track("Ann", "", Mode::show_enabled), actor_track("Bob", "gone.wav", Mode::manual),
                            actor_track("  ", "gone.wav", Mode::show_enabled),
                            actor_track("Cy", "here.wav", Mode::manual),
                            actor_track("Di", (dir.path() / "here.wav").string(), Mode::rehearsal_only)};
    c.actor_voice_tracks[3].start_trim_ms = std::numeric_limits<std::uint64_t>::max();
    c.actor_voice_tracks[3].end_trim_ms = 1;
    c.actor_voice_tracks[4].audio_bus_id = "nowhere";
    PreflightResult out;
    check_audio_cue_settings(records({c}), dir.path(), std::vector{audio::AudioBus::make("master", "Master")}, {}, out);
    EXPECT_EQ(codes(out.errors),
              (std::vector<std::string>{"actor_voice_track.missing_file", "actor_voice_track.file_missing",
                                        "actor_voice_track.show_enabled_no_actor"}));
    EXPECT_EQ(codes(out.warnings),
              (std::vector<std::string>{"actor_voice_track.file_missing", "actor_voice_track.trims_exceed_parent",
                                        "actor_voice_track.bus_missing"}));
    EXPECT_EQ(out.warnings[0].message, "Actor voice track 'Bob' for cue 'Song' references a missing file: gone.wav.");
    EXPECT_EQ(out.warnings[1].message,
              "Actor voice track 'Cy' for cue 'Song' has start/end trims (18446744073709551615/1 ms) that exceed the "
              "cue duration (1000 ms).");
}

TEST(EnginePreflight, VideoCueSettings) {
    struct Case {
        std::optional<std::string> path;
        bool reported;
    };
    const Case cases[] = {{"/show/Clip.MOV", false}, {"a.webm", false}, {"/show/a.avi", true}, {"noext", true},
                          {"/show/.mp4", true},      {"", false},       {"   ", false},        {std::nullopt, false},
                          {"/sh.ow/file", true}};
    for (const Case& c : cases) {
        cue::Cue v = make_cue("v1", cue::CueType::video, "Clip");
        v.video_path = c.path;
        PreflightResult out;
        check_video_cue_settings(records({v}), out);
        EXPECT_EQ(codes(out.warnings),
                  c.reported ? std::vector<std::string>{"video.unsupported_extension"} : std::vector<std::string>{})
            << (c.path ? *c.path : "none");
    }
    cue::Cue stepped = make_cue("v1", cue::CueType::video, "Clip");
    stepped.video_path = "a.mp4";
    stepped.video_playback_mode = cue::VideoPlaybackMode::stepped;
    stepped.video_loop = true;
    PreflightResult out;
    check_video_cue_settings(records({stepped}), out);
    EXPECT_EQ(codes(out.warnings), (std::vector<std::string>{"video.stepped_no_markers", "video.loop_with_stepped"}));
}

TEST(EnginePreflight, OutputProfiles) {
    cue::OscTargetProfile osc;
    osc.id = "p1";
    cue::Cue known = make_cue("o1", cue::CueType::osc, "Known");
    known.osc_target_profile_id = "p1";
    cue::Cue missing = make_cue("o2", cue::CueType::osc, "Lost");
    missing.osc_target_profile_id = "p2";
    cue::Cue midi = make_cue("m1", cue::CueType::midi, "Note");
    midi.midi_output_profile_id = "p2";
    cue::Cue http = make_cue("h1", cue::CueType::http, "Call");
    cue::Cue memo = make_cue("x1", cue::CueType::memo, "Memo");
    memo.osc_target_profile_id = "p2";
    const std::vector<cue::OscTargetProfile> osc_profiles{osc};
    PreflightResult off;
    check_output_profiles(records({known, missing, midi, http, memo}), OutputProfiles{osc_profiles, {}, {}, false},
                          off);
    EXPECT_EQ(codes(off.warnings), (std::vector<std::string>{"output.osc_disabled", "output.osc_profile_missing",
                                                             "output.midi_profile_missing"}));
    EXPECT_EQ(off.warnings[0].message, "OSC cue 'Known' will not send because the OSC output adapter is disabled.");
    // The bare profile id is the condition, whichever cue and code.
    EXPECT_EQ(off.warnings[1].condition_hash, off.warnings[2].condition_hash);
    PreflightResult on;
    check_output_profiles(records({known, missing}), OutputProfiles{osc_profiles, {}, {}, true}, on);
    EXPECT_EQ(codes(on.warnings), std::vector<std::string>{"output.osc_profile_missing"});
}

// ---- Show validation ---------------------------------------------------------

// Each diagnostic as its JSON form writes it: "severity category cue_id message".
std::vector<std::string> lines(const std::vector<ValidationDiagnostic>& diagnostics) {
    std::vector<std::string> out;
    for (const ValidationDiagnostic& d : diagnostics) {
        const json::Value v = json::to_value(d);
        const json::Value& cue_id = *v.find("cue_id");
        out.push_back(*v.find("severity")->as_string() + " " + *v.find("category")->as_string() + " " +
                      (cue_id.is_null() ? std::string("null") : *cue_id.as_string()) + " " +
                      *v.find("message")->as_string());
    }
    return out;
}

TEST(ShowValidation, MediaFindings) {
    tiberlin::testing::MediaFixtures media{"validate"};
    const std::string text = media.bytes("notes.txt", "plain words").string();
    const std::string wav = media.tone_wav().string();
    const std::string missing = (media.dir() / "a.mp4").string();
    const std::string folder = media.dir().string();
    const std::vector<ValidationDiagnostic> found = validate_show_cues(
        records({media_cue("V1", cue::CueType::video, missing, "M"), media_cue("A1", cue::CueType::audio, wav, "M"),
                 media_cue("A2", cue::CueType::audio, text, "M"), media_cue("V3", cue::CueType::video, text, "M"),
                 media_cue("V2", cue::CueType::video, missing, "M"), media_cue("I1", cue::CueType::image, folder, "M"),
                 media_cue("A3", cue::CueType::audio, "", "M"), media_cue("A4", cue::CueType::audio, std::nullopt, "M"),
                 make_cue("M1", cue::CueType::memo)}));
    EXPECT_EQ(lines(found), (std::vector<std::string>{"Warning media A2 Unsupported or corrupt audio format: " + text,
                                                      "Error media A3 Audio file path is empty",
                                                      "Info media null 2 cues reference missing file: " + missing,
                                                      "Error media I1 Image file does not exist: " + folder}));
}

TEST(ShowValidation, UnreadableFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const std::filesystem::path locked = dir.path() / "locked.png";
    std::ofstream(locked) << "x";
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const std::vector<ValidationDiagnostic> found =
        validate_show_cues(records({media_cue("I1", cue::CueType::image, locked.string(), "M")}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message, "Image file is not readable: Permission denied");
}

TEST(ShowValidation, Hierarchy) {
    const auto child = [](std::string id, std::string parent) {
        cue::Cue c = make_cue(std::move(id), cue::CueType::memo);
        c.parent_id = cue::CueId(std::move(parent));
        return c;
    };
    // A and B are each other's parent; S its own; C leads into the loop of
    // A and B without being on it; O names nothing.
    const std::vector<ValidationDiagnostic> found = validate_show_cues(
        records({child("A", "B"), child("B", "A"), child("S", "S"), child("C", "A"), child("O", "ghost")}));
    std::vector<std::string> seen;
    for (const ValidationDiagnostic& d : found) {
        EXPECT_EQ(d.category, "hierarchy");
        seen.push_back(*d.cue_id + ": " + d.message);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"O: Invalid parent reference: parent cue does not exist",
                                              "O: Orphan cue: parent does not exist", "A: Recursive hierarchy detected",
                                              "B: Recursive hierarchy detected", "S: Recursive hierarchy detected"}));
    EXPECT_EQ(found[1].severity, ValidationSeverity::warning);
    EXPECT_TRUE(validate_show_cues(records({make_cue("x", cue::CueType::memo)})).empty());
}

TEST(ShowValidation, HostileAudioFilesFinish) {
    tiberlin::testing::MediaFixtures media{"hostile"};
    const std::string tone = media.tone_wav().string();
    const std::string whole = tiberlin::testing::read_file(tone);
    std::vector<cue::Cue> cues;
    int n = 0;
    for (const std::string& path :
         {media.bytes("empty.wav", "").string(), media.bytes("empty.mp3", "").string(),
          media.bytes("short.wav", whole.substr(0, 60)).string(), media.bytes("half.wav", whole.substr(0, 44)).string(),
          media.bytes("cut.mp3", std::string("ID3\x04\x00\x00\x00\x00\x00\x7f", 10)).string(),
          media.random_wav().string()}) {
        cues.push_back(media_cue("h" + std::to_string(n++), cue::CueType::audio, path, "M"));
    }
    const std::vector<ValidationDiagnostic> found = validate_show_cues(records(cues));
    for (const ValidationDiagnostic& d : found) EXPECT_EQ(d.severity, ValidationSeverity::warning) << d.message;
    EXPECT_GE(found.size(), 3u);
}

}  // namespace
}  // namespace tiberlin::core::testing
