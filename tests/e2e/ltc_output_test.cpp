// The LTC test output through the real binary: its refusals, a run on the
// engine's own output that libltc and our decoder read back from the
// diagnostic tap, and a run on the channel planned for the show's LTC bus.
// Then cue LTC, made as it plays, read back from the recorded device.

#include <gtest/gtest.h>
#include <ltc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "e2e/engine_reads.hpp"
#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "platform/devio/float_wav.hpp"
#include "support/media_fixtures.hpp"
#include "timecode/ltc_decoder.hpp"
#include "timecode/ltc_timecode.hpp"

namespace tiberlin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLtcInactive =
    R"({"active":false,"duration_ms":null,"frame_rate":null,"remaining_ms":0,"route_mode":"default_backend",)"
    R"("started_timecode":null})";

std::string ltc_policy_params(const std::string& policy) {
    return R"({"mode":"internal","ltc_output_policy":)" + policy + "}";
}

TEST(LtcTestOutput, RefusalsNameWhatStandsInTheWay) {
    EngineProcess engine;
    const std::string start = "timecode.ltc_test_output_start";
    EXPECT_EQ(engine.request(1, start), error(1, -32603, "LTC test output is not allowed by project policy"));
    EXPECT_EQ(engine.request(2, start, R"({"start_timecode":"10:00:00;00"})"),
              error(2, -32602,
                    "Invalid start timecode: semicolon separator is only valid for drop-frame rates, got "
                    "'10:00:00;00'"));

    ASSERT_EQ(engine.request(3, "timecode.configure", ltc_policy_params(R"({"test_output_allowed":true})")),
              reply(3, "null"));
    EXPECT_EQ(engine.request(4, start), error(4, -32603, "LTC test output is not ready"));
    ASSERT_EQ(engine.request(5, "timecode.configure",
                             ltc_policy_params(R"({"test_output_allowed":true,"planned_output_allowed":true,)"
                                               R"("require_preflight_pass":false})")),
              reply(5, "null"));
    EXPECT_EQ(engine.request(6, start), error(6, -32603, "LTC test output is blocked by readiness issues"));

    ASSERT_EQ(engine.request(7, "timecode.configure",
                             ltc_policy_params(R"({"test_output_allowed":true,"require_preflight_pass":false})")),
              reply(7, "null"));
    const std::string level = "LTC test output level must be between -120 dBFS and -12 dBFS";
    EXPECT_EQ(engine.request(8, start, R"({"duration_ms":31000})"),
              error(8, -32603, "LTC test output duration 31000 ms exceeds policy maximum 30000 ms"));
    EXPECT_EQ(engine.request(9, start, R"({"level_dbfs":-6})"), error(9, -32603, level));
    // Beyond the 32-bit range is no level either.
    EXPECT_EQ(engine.request(10, start, R"({"level_dbfs":-1e39})"), error(10, -32603, level));

    ASSERT_EQ(engine.request(11, "engine.set_show_lock", R"({"locked":true})"), reply(11, "null"));
    EXPECT_EQ(engine.request(12, start), error(12, -32001, "Show is locked"));
    // The stop is allowed while locked and answers the inactive status.
    EXPECT_EQ(engine.request(13, "timecode.ltc_test_output_stop"), reply(13, kLtcInactive));
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

// One channel of the tap's recording of a device ("tap.<key>.wav").
std::vector<float> ltc_tap_channel(const fs::path& dir, std::uint16_t channels, std::uint16_t channel) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("tap.") || !name.ends_with(".wav")) continue;
        auto wav = platform::devio::read_float_wav(entry.path());
        if (!wav || wav->channels != channels) continue;
        std::vector<float> out;
        for (std::size_t i = channel; i < wav->samples.size(); i += channels) out.push_back(wav->samples[i]);
        return out;
    }
    ADD_FAILURE() << "no tap recording with " << channels << " channels in " << dir;
    return {};
}

float ltc_peak(const std::vector<float>& samples) {
    float p = 0.0f;
    for (float s : samples) p = std::max(p, std::abs(s));
    return p;
}

class LtcTestOutputRun : public ::testing::Test {
protected:
    static EngineProcess::Options options(const char* devices) {
        EngineProcess::Options o;
        o.virtual_audio = devices;
        return o;
    }
    void tap_into(EngineProcess::Options& o, const fs::path& dir) {
        o.env["LUMATREL_DIAG_AUDIO_TAP"] = (dir / "tap").string();
    }
};

TEST_F(LtcTestOutputRun, TheDefaultRouteSendsDecodableLtcUntilItsDeadline) {
    const fs::path dir = fs::temp_directory_path() / ("ltc-default-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    EngineProcess::Options o =
        options(R"({"devices":[{"name":"Virtual Out","output_channels":2,"sample_rates":[48000],"default":true}]})");
    tap_into(o, dir);
    {
        EngineProcess engine(o);
        ASSERT_EQ(engine.request(1, "timecode.configure",
                                 ltc_policy_params(R"({"test_output_allowed":true,"require_preflight_pass":false})")),
                  reply(1, "null"));
        EXPECT_EQ(engine.request(2, "timecode.ltc_test_output_start",
                                 R"({"start_timecode":"10:00:00:00","frame_rate":"30","duration_ms":2000,)"
                                 R"("level_dbfs":-20})"),
                  reply(2, R"({"active":true,"duration_ms":2000,"frame_rate":"30 fps","remaining_ms":2000,)"
                           R"("route_label":"Current/default audio output","route_mode":"default_backend",)"
                           R"("started_timecode":"10:00:00:00"})"))
            << engine.stderr_text();
        EXPECT_EQ(engine.request(3, "audio.set_output_device", R"({"device_name":"Virtual Out"})"),
                  error(3, -32000, "Stop LTC test output before switching output device"));
        std::this_thread::sleep_for(2400ms);
        EXPECT_EQ(engine.request(4, "timecode.ltc_test_output_stop"), reply(4, kLtcInactive));

        // Then five seconds at 25 fps from the default start.
        const json::Value second =
            result_of(engine.request(5, "timecode.ltc_test_output_start", R"({"level_dbfs":-20})"));
        EXPECT_EQ(json::dump(*second.find("started_timecode")), R"("01:00:00:00")");
        std::this_thread::sleep_for(5400ms);
        EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
    }
    const std::vector<float> samples = ltc_tap_channel(dir, 2, 0);
    EXPECT_NEAR(ltc_peak(samples), 0.1f, 0.005f);  // -20 dBFS

    // libltc reads the 30 fps run as consecutive frames from 10:00:00:00.
    LTCDecoder* decoder = ltc_decoder_create(48000 / 30, 64);
    ASSERT_NE(decoder, nullptr);
    std::vector<timecode::LtcTimecode> at_ten;
    for (std::size_t at = 0; at < samples.size(); at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, samples.size() - at);
        ltc_decoder_write_float(decoder, const_cast<float*>(samples.data() + at), n, static_cast<ltc_off_t>(at));
        LTCFrameExt frame;
        while (ltc_decoder_read(decoder, &frame)) {
            SMPTETimecode t;
            ltc_frame_to_time(&t, &frame.ltc, 0);
            if (t.hours == 10) at_ten.push_back({t.hours, t.mins, t.secs, t.frame, timecode::LtcFrameRate::fps30});
        }
    }
    ltc_decoder_free(decoder);
    // About 60 frames in the 2 s; the virtual device drops a period it was
    // stalled past on a loaded machine, and the deadline is the wall clock's.
    ASSERT_GE(at_ten.size(), 50u);
    EXPECT_EQ(at_ten.front(), (timecode::LtcTimecode{10, 0, 0, 0, timecode::LtcFrameRate::fps30}));
    for (std::size_t i = 1; i < at_ten.size(); ++i) EXPECT_EQ(at_ten[i], at_ten[i - 1].add_frames(1)) << i;

    // Our decoder confirms 25 fps on the second run.
    timecode::NativeLtcDecoder native(48000);
    std::vector<timecode::DecodedLtcFrame> at_one;
    for (float s : samples) {
        if (auto frame = native.push_sample(s); frame && frame->hours == 1) at_one.push_back(*frame);
    }
    ASSERT_GE(at_one.size(), 50u);
    for (const auto& frame : at_one) EXPECT_EQ(frame.rate, timecode::TimecodeRate::fps25);
    for (std::size_t i = 1; i < at_one.size(); ++i) {
        const auto index = [](const timecode::DecodedLtcFrame& f) {
            return (f.minutes * 60 + f.seconds) * 25 + f.frames;
        };
        EXPECT_EQ(index(at_one[i]), index(at_one[i - 1]) + 1) << i;
    }
    EXPECT_EQ(at_one.back().seconds, 4u);
    // The run's last frame has no edge after it to complete it.
    EXPECT_GE(at_one.back().frames, 23u);
    fs::remove_all(dir);
}

TEST_F(LtcTestOutputRun, ThePlannedRoutePlaysOnTheLtcChannelOnly) {
    const fs::path dir = fs::temp_directory_path() / ("ltc-planned-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    EngineProcess::Options o =
        options(R"({"devices":[{"name":"Virtual Out","output_channels":2,"sample_rates":[48000],"default":true},)"
                R"({"name":"Interface","output_channels":4,"sample_rates":[48000]}]})");
    tap_into(o, dir);
    {
        EngineProcess engine(o);
        ASSERT_EQ(engine.request(1, "project.update_audio_buses",
                                 R"({"buses":[{"id":"master","name":"Master","role":"main",)"
                                 R"("output_device_id":"Interface","channel_map":[0,1]},)"
                                 R"({"id":"ltc","name":"LTC","role":"ltc","output_device_id":"Interface",)"
                                 R"("channel_map":[2]}]})"),
                  reply(1, "null"));
        ASSERT_EQ(engine.request(2, "timecode.configure",
                                 ltc_policy_params(R"({"test_output_allowed":true,"planned_output_allowed":true,)"
                                                   R"("require_preflight_pass":false})")),
                  reply(2, "null"));
        const json::Value started = result_of(
            engine.request(3, "timecode.ltc_test_output_start", R"({"use_planned_route":true,"duration_ms":3000})"));
        EXPECT_EQ(json::dump(started),
                  R"({"active":true,"bus_label":"LTC","channel_label":"Ch 3","device_label":"Interface",)"
                  R"("duration_ms":3000,"frame_rate":"25 fps","remaining_ms":3000,)"
                  R"j("route_label":"LTC on Interface (Ch 3)","route_mode":"planned_ltc_route",)j"
                  R"("started_timecode":"01:00:00:00"})")
            << engine.stderr_text();
        std::this_thread::sleep_for(1000ms);
        ASSERT_EQ(engine.request(4, "engine.stop", "{}"), reply(4, "null"));
        EXPECT_EQ(engine.request(5, "timecode.ltc_test_output_stop"), reply(5, kLtcInactive));
        EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
    }
    EXPECT_NEAR(ltc_peak(ltc_tap_channel(dir, 4, 2)), 0.126f, 0.01f);  // -18 dBFS
    for (std::uint16_t channel : {0, 1, 3}) EXPECT_EQ(ltc_peak(ltc_tap_channel(dir, 4, channel)), 0.0f) << channel;
    fs::remove_all(dir);
}

// ---- Cue LTC ------------------------------------------------------------------

struct RecordedLtcFrame {
    timecode::LtcTimecode address;
    std::size_t first_sample = 0;  // where the frame began in the recording
};

// libltc's reading of one channel of a recording, at 25 fps.
std::vector<RecordedLtcFrame> decode_recorded_ltc(const std::vector<float>& samples) {
    std::vector<RecordedLtcFrame> out;
    LTCDecoder* decoder = ltc_decoder_create(48000 / 25, 64);
    if (decoder == nullptr) {
        ADD_FAILURE() << "no libltc decoder";
        return out;
    }
    for (std::size_t at = 0; at < samples.size(); at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, samples.size() - at);
        ltc_decoder_write_float(decoder, const_cast<float*>(samples.data() + at), n, static_cast<ltc_off_t>(at));
        LTCFrameExt frame;
        while (ltc_decoder_read(decoder, &frame)) {
            SMPTETimecode t;
            ltc_frame_to_time(&t, &frame.ltc, 0);
            out.push_back({{t.hours, t.mins, t.secs, t.frame, timecode::LtcFrameRate::fps25},
                           static_cast<std::size_t>(frame.off_start)});
        }
    }
    ltc_decoder_free(decoder);
    return out;
}

// Frames after the first that do not follow the one before.
std::size_t ltc_breaks(const std::vector<RecordedLtcFrame>& frames) {
    std::size_t breaks = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].address != frames[i - 1].address.add_frames(1)) ++breaks;
    }
    return breaks;
}

// Silent samples at the end of the recording.
std::size_t trailing_silence(const std::vector<float>& samples) {
    std::size_t n = 0;
    while (n < samples.size() && samples[samples.size() - 1 - n] == 0.0f) ++n;
    return n;
}

// A request answered with null, under the next id; false otherwise.
bool ltc_null_request(EngineProcess& engine, std::uint64_t& id, const std::string& method,
                      const std::string& params = "") {
    const std::uint64_t n = id++;
    const std::optional<std::string> answer = engine.request(n, method, params);
    EXPECT_EQ(answer, reply(n, "null")) << method << "\n" << engine.stderr_text();
    return answer == reply(n, "null");
}

class CueLtcRun : public ::testing::Test {
protected:
    // Cue LTC allowed on the default route, without preflight; the show
    // locked, as cue LTC asks.
    static void allow_cue_ltc(EngineProcess& engine, std::uint64_t& id) {
        ASSERT_TRUE(ltc_null_request(engine, id, "timecode.configure",
                                     ltc_policy_params(R"({"require_preflight_pass":false,"cue_ltc_playback_policy":)"
                                                       R"({"allow_cue_triggered_output":true,)"
                                                       R"("allow_cue_triggered_default_route":true,)"
                                                       R"("block_cue_ltc_when_preflight_warnings":false}})")));
    }
    // The LTC of `cue`: `ltc_ms` from 10:00:00:00 at 25 fps.
    static std::string ltc_assignment(std::uint64_t ltc_ms) {
        return R"("ltc_output":{"enabled":true,)"
               R"("start_timecode":{"hours":10,"minutes":0,"seconds":0,"frames":0,"rate":"fps25"},)"
               R"("frame_rate":"fps25","timing_mode":"fixed_duration","duration_ms":)" +
               std::to_string(ltc_ms) + "}";
    }
    // A wait cue of `cue_ms` whose LTC runs `ltc_ms` from 10:00:00:00 at 25 fps.
    static std::string ltc_wait_cue(EngineProcess& engine, std::uint64_t& id, std::uint64_t cue_ms,
                                    std::uint64_t ltc_ms) {
        const json::Value created = result_of(engine.request(
            id++, "cue.create", R"({"cue_type":"wait","name":"LTC"})"));
        const std::string cue = *created.find("id")->as_string();
        ltc_null_request(engine, id, "cue.update",
                         R"({"id":")" + cue + R"(","duration_ms":)" + std::to_string(cue_ms) + "," +
                             ltc_assignment(ltc_ms) + "}");
        return cue;
    }
    static EngineProcess::Options recorded() {
        EngineProcess::Options o;
        o.virtual_audio = R"({"devices":[{"name":"Virtual Out","output_channels":2,"sample_rates":[48000],)"
                          R"("default":true,"record":"out.wav"}]})";
        return o;
    }
    static std::vector<float> recorded_channel(const EngineProcess& engine, std::uint16_t channel) {
        auto wav = platform::devio::read_float_wav(engine.root() / "out.wav");
        EXPECT_TRUE(wav.has_value());
        std::vector<float> out;
        if (!wav) return out;
        for (std::size_t i = channel; i < wav->samples.size(); i += wav->channels) out.push_back(wav->samples[i]);
        return out;
    }
};

TEST_F(CueLtcRun, PlaysFromItsStartTimecodeWithoutABreakUntilItsCueEnds) {
    EngineProcess engine(recorded());
    std::uint64_t id = 1;
    allow_cue_ltc(engine, id);
    // The LTC would run 20 s; the cue's 1.5 s end it.
    ltc_wait_cue(engine, id, 1500, 20000);
    const json::Value gap = result_of(engine.request(id++, "cue.create", R"({"cue_type":"wait","name":"Gap"})"));
    ltc_null_request(engine, id, "cue.update",
                     R"({"id":)" + json::dump(*gap.find("id")) + R"(,"duration_ms":600})");
    ASSERT_TRUE(ltc_null_request(engine, id, "engine.set_show_lock", R"({"locked":true})"));
    ASSERT_TRUE(ltc_null_request(engine, id, "engine.go"));
    const json::Value running = at(timecode_state(engine, id++), "cue_ltc_runtime_status");
    EXPECT_EQ(json::dump(at(running, "state")), R"("running")");
    ASSERT_TRUE(ping_until_event(engine, "cue_completed", id, std::chrono::seconds(30))) << engine.stderr_text();
    EXPECT_EQ(json::dump(at(at(timecode_state(engine, id++), "cue_ltc_runtime_status"), "state")), R"("idle")");
    // A second cue without LTC runs on: its time is heard as silence.
    engine.clear_events();
    ASSERT_TRUE(ltc_null_request(engine, id, "engine.go"));
    ASSERT_TRUE(ping_until_event(engine, "cue_completed", id, std::chrono::seconds(30)));
    EXPECT_EQ(json::dump(at(events_of(engine, "cue_completed").front(), "cue_id")),
              json::dump(*gap.find("id")));
    ASSERT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();

    const std::vector<float> samples = recorded_channel(engine, 0);
    EXPECT_NEAR(ltc_peak(samples), 0.126f, 0.01f);  // the policy's -18 dBFS
    EXPECT_EQ(recorded_channel(engine, 1), std::vector<float>(samples.size(), 0.0f));  // mono, on the first channel
    const std::vector<RecordedLtcFrame> frames = decode_recorded_ltc(samples);
    ASSERT_GE(frames.size(), 10u);
    // From the first frame on, nothing skipped or repeated.
    EXPECT_EQ(frames.front().address, (timecode::LtcTimecode{10, 0, 0, 0, timecode::LtcFrameRate::fps25}));
    EXPECT_EQ(ltc_breaks(frames), 0u);
    // Ended with its cue, far short of its own 20 s, and silence after it.
    EXPECT_LT(frames.size(), 25u * 5);
    EXPECT_GT(trailing_silence(samples), 48000u / 10);
}

// The cue's LTC and its own sound reach the device through one stream: one
// recording, the LTC alone on the left and the sound alone on the right,
// neither broken up by the other.
TEST_F(CueLtcRun, SharesOneDeviceStreamWithItsCuesAudio) {
    tiberlin::testing::MediaFixtures media("e2e-ltc-mix");
    constexpr std::size_t kRate = 48000;
    constexpr float kTone = 0.5f;
    // 2 s of a 1 kHz tone on the right channel only, loud from its first
    // sample so that its onset is exact.
    std::vector<float> tone(2 * kRate * 2, 0.0f);
    for (std::size_t f = 0; f < tone.size() / 2; ++f)
        tone[2 * f + 1] = static_cast<float>(kTone * std::cos(2.0 * std::numbers::pi * 1000.0 * f / kRate));
    const fs::path wav = media.wav_float("right.wav", kRate, 2, tone);

    EngineProcess::Options o = recorded();
    o.env["LUMATREL_DIAG_AUDIO_TAP"] = (media.dir() / "tap").string();
    EngineProcess engine(o);
    std::uint64_t id = 1;
    allow_cue_ltc(engine, id);
    const json::Value created = result_of(engine.request(
        id++, "cue.create",
        R"({"cue_type":"audio","name":"Tone","file_path":)" + json::dump(json::Value(wav.string())) + "}"));
    const std::string cue = *created.find("id")->as_string();
    ASSERT_TRUE(ltc_null_request(engine, id, "cue.update", R"({"id":")" + cue + R"(",)" + ltc_assignment(1500) + "}"));
    ASSERT_TRUE(ltc_null_request(engine, id, "engine.set_show_lock", R"({"locked":true})"));
    ASSERT_TRUE(ltc_null_request(engine, id, "engine.go"));
    EXPECT_EQ(json::dump(at(at(timecode_state(engine, id++), "cue_ltc_runtime_status"), "state")), R"("running")")
        << engine.stderr_text();
    ASSERT_TRUE(ping_until_event(engine, "cue_completed", id, std::chrono::seconds(30))) << engine.stderr_text();
    ASSERT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();

    // One stream on the device: the tap records it once.
    std::vector<std::string> device_recordings;
    for (const auto& entry : fs::directory_iterator(media.dir())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("tap.") && name.ends_with(".wav")) device_recordings.push_back(name);
    }
    EXPECT_EQ(device_recordings.size(), 1u);

    const std::vector<float> left = recorded_channel(engine, 0);
    const std::vector<float> right = recorded_channel(engine, 1);
    ASSERT_EQ(left.size(), right.size());
    // Each channel holds its own signal and nothing of the other's.
    EXPECT_NEAR(ltc_peak(left), 0.126f, 0.01f);  // the policy's -18 dBFS
    EXPECT_NEAR(ltc_peak(right), kTone, 0.01f);

    // The LTC reads whole on the left, from its start address on.
    const std::vector<RecordedLtcFrame> frames = decode_recorded_ltc(left);
    // 1.5 s is 37 frames; the run ends on the wall clock, and a loaded
    // machine's virtual device drops the periods it was stalled past, so
    // some may be missing from the recording (never out of order: below).
    ASSERT_GE(frames.size(), 25u);
    EXPECT_EQ(frames.front().address, (timecode::LtcTimecode{10, 0, 0, 0, timecode::LtcFrameRate::fps25}));
    EXPECT_EQ(ltc_breaks(frames), 0u);
    EXPECT_LT(frames.size(), 25u * 3);

    // And the tone is whole on the right: after its onset it never dips
    // to silence until it ends (a second stream interleaving its blocks
    // would leave holes in it).
    const auto onset = [](const std::vector<float>& samples) {
        std::size_t at = 0;
        while (at < samples.size() && std::abs(samples[at]) < 0.01f) ++at;
        return at;
    };
    const std::size_t ltc_onset = onset(left);
    const std::size_t tone_onset = onset(right);
    ASSERT_LT(ltc_onset, left.size());
    ASSERT_LT(tone_onset, right.size());
    std::size_t tone_end = right.size();
    while (tone_end > tone_onset && std::abs(right[tone_end - 1]) < 0.01f) --tone_end;
    EXPECT_NEAR(static_cast<double>(tone_end - tone_onset), 2.0 * kRate, 512.0);
    std::size_t holes = 0;
    for (std::size_t at = tone_onset; at + 48 <= tone_end; at += 48) {
        float peak = 0.0f;
        for (std::size_t i = at; i < at + 48; ++i) peak = std::max(peak, std::abs(right[i]));
        if (peak < 0.9f * kTone) ++holes;
    }
    EXPECT_EQ(holes, 0u);

    // The LTC starts with its cue's sound: within one device buffer.
    RecordProperty("ltc_onset_frame", static_cast<int>(ltc_onset));
    RecordProperty("tone_onset_frame", static_cast<int>(tone_onset));
    const std::size_t apart = ltc_onset > tone_onset ? ltc_onset - tone_onset : tone_onset - ltc_onset;
    EXPECT_LE(apart, 512u) << "LTC at " << ltc_onset << ", tone at " << tone_onset;
}

TEST_F(CueLtcRun, StopAndPanicEndTheVoice) {
    for (const std::string method : {"engine.stop", "engine.panic"}) {
        SCOPED_TRACE(method);
        EngineProcess engine(recorded());
        std::uint64_t id = 1;
        allow_cue_ltc(engine, id);
        const std::string cue = ltc_wait_cue(engine, id, 60000, 60000);
        ASSERT_TRUE(ltc_null_request(engine, id, "engine.set_show_lock", R"({"locked":true})"));
        ASSERT_TRUE(ltc_null_request(engine, id, "engine.go"));
        EXPECT_EQ(json::dump(at(at(timecode_state(engine, id++), "cue_ltc_runtime_status"), "state")),
                  R"("running")");
        // Some LTC is heard, then the request ends it.
        std::this_thread::sleep_for(600ms);
        const std::string params = method == "engine.panic" ? "" : R"({"cue_id":")" + cue + R"("})";
        ASSERT_TRUE(ltc_null_request(engine, id, method, params));
        EXPECT_EQ(json::dump(at(at(timecode_state(engine, id++), "cue_ltc_runtime_status"), "state")), R"("idle")");
        // The device plays on; what it plays now is silence.
        std::this_thread::sleep_for(600ms);
        ASSERT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();

        const std::vector<float> samples = recorded_channel(engine, 0);
        const std::vector<RecordedLtcFrame> frames = decode_recorded_ltc(samples);
        ASSERT_GE(frames.size(), 3u);
        EXPECT_EQ(frames.front().address, (timecode::LtcTimecode{10, 0, 0, 0, timecode::LtcFrameRate::fps25}));
        EXPECT_EQ(ltc_breaks(frames), 0u);
        EXPECT_LT(frames.size(), 25u * 30);
        EXPECT_GT(trailing_silence(samples), 48000u / 10);
    }
}

}  // namespace
}  // namespace tiberlin::e2e
