// The timecode methods through the real binary: the settings as the front
// end sends them, the clock's transport and its refusals, cues fired by
// their timecode triggers on the running internal clock, and LTC input from
// a virtual audio input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cue/types/cue.hpp"
#include "e2e/engine_reads.hpp"
#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "e2e/timecode_show.hpp"
#include "json/json.hpp"
#include "platform/devio/float_wav.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "support/temp_dir.hpp"
#include "timecode/ltc_pcm.hpp"
#include "util/time_text.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;

// A missing or non-string member gives a marker text, so a comparison fails with something
// readable instead of dereferencing null.
std::string text_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->as_string() ? *m->as_string() : "<none>";
}

// UINT64_MAX stands for a missing member or one that is not an unsigned integer; no value expected
// in these tests comes near it.
std::uint64_t u64_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->as_u64() ? *m->as_u64() : UINT64_MAX;
}

// Reads lines for `how_long`, keeping the events.
void gather(EngineProcess& engine, std::chrono::milliseconds how_long, std::uint64_t ping_id) {
    // The sleep comes first: the request then reads up to its own reply and keeps the events that
    // arrived meanwhile. A failed ASSERT leaves only this helper, not the calling test.
    std::this_thread::sleep_for(how_long);
    ASSERT_EQ(engine.request(ping_id, "engine.ping"), reply(ping_id, R"("pong")")) << engine.stderr_text();
}

// Keeps reading until an event of `type` has come, for at most five seconds.
void wait_for(EngineProcess& engine, std::string_view type, std::uint64_t ping_id) {
    // Running out of time is not a failure here, so callers check the events afterwards. An event
    // of this type left from an earlier step would end the wait at once, which is why tests clear
    // the events first.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (events_of(engine, type).empty() && std::chrono::steady_clock::now() < until) gather(engine, 50ms, ping_id);
}

TEST(TimecodeMethods, ConfigureFillsGapsWithDefaultsAndReportsTheState) {
    EngineProcess engine;
    ASSERT_EQ(engine.request(1, "timecode.configure",
                             R"({"mode":"internal","rate":"30","start_timecode":"02:00:00:00","offset_ms":-1000})"),
              reply(1, "null"))
        << engine.stderr_text();
    ASSERT_EQ(engine.events().size(), 1u);
    EXPECT_NE(engine.events()[0].find(R"("type":"timecode_updated")"), std::string::npos) << engine.events()[0];
    engine.clear_events();

    json::Value tc = timecode_state(engine, 2);
    // Two hours at 30 frames a second: 7200 * 30 = 216000.
    EXPECT_EQ(u64_member(tc, "start_frame"), 216000u);
    // The offset of -1000 ms is 30 frames at this rate, so the clock stands at 216000 - 30 =
    // 215970, shown as 01:59:59:00.
    EXPECT_EQ(u64_member(tc, "current_frame"), 215970u);
    EXPECT_EQ(text_member(tc, "current_timecode"), "01:59:59:00");
    EXPECT_EQ(text_member(tc, "rate"), "fps30");
    EXPECT_EQ(text_member(tc, "source"), "internal");
    EXPECT_EQ(tc.find("mtc"), nullptr);

    struct Case {
        std::string params;
        std::string mode, rate, start;
        std::int64_t offset;
    };
    // A missing or non-string mode becomes internal, while an unknown mode string, here one with a
    // capital letter, becomes disabled. An unknown rate falls back to fps25 and a fractional
    // offset to 0. The drop-frame rate writes its start with a semicolon before the frames.
    const Case cases[] = {
        {"{}", "internal", "fps25", "00:00:00:00", 0},
        {R"({"mode":"Internal","rate":"23.976"})", "disabled", "fps25", "00:00:00:00", 0},
        {R"({"mode":"external_mtc","rate":"29.97df","offset_ms":2.5})", "external_mtc", "fps2997_drop", "00:00:00;00",
         0},
        {R"({"mode":7,"rate":"29.97ndf","offset_ms":-500})", "internal", "fps2997_non_drop", "00:00:00:00", -500},
    };
    std::uint64_t id = 10;
    // Each call replaces the whole configuration: the first case, an empty object, already loses
    // the 02:00:00:00 start and the -1000 ms offset set above. Every case uses two request ids,
    // one to configure and one to read the state.
    for (const Case& c : cases) {
        ASSERT_EQ(engine.request(id, "timecode.configure", c.params), reply(id, "null")) << c.params;
        ++id;
        tc = timecode_state(engine, id++);
        EXPECT_EQ(text_member(tc, "mode"), c.mode) << c.params;
        EXPECT_EQ(text_member(tc, "rate"), c.rate) << c.params;
        EXPECT_EQ(text_member(tc, "start_timecode"), c.start) << c.params;
        const json::Value* offset = tc.find("offset_ms");
        ASSERT_NE(offset, nullptr);
        EXPECT_EQ(json::dump(*offset), std::to_string(c.offset)) << c.params;
        // The mtc member is present in external_mtc mode and absent in the other modes tried here.
        EXPECT_EQ(tc.find("mtc") != nullptr, c.mode == "external_mtc") << c.params;
    }
}

// One unreadable member discards its whole policy. The "yes" also costs triggers_enabled its true,
// and the negative duration also costs test_output_allowed its true, so both policies come back
// entirely as defaults.
TEST(TimecodeMethods, ConfigureTakesUnreadablePoliciesAsTheirDefaults) {
    EngineProcess engine;
    ASSERT_EQ(engine.request(1, "timecode.configure",
                             R"({"runtime_policy":{"triggers_enabled":true,"allow_internal_clock":"yes"},)"
                             R"("ltc_output_policy":{"test_output_allowed":true,"max_test_duration_ms":-5}})"),
              reply(1, "null"));
    const json::Value state = result_of(engine.request(2, "engine.get_state"));
    const json::Value* policy = state.find("timecode_runtime_policy");
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(json::dump(*policy),
              R"({"allow_external_ltc":false,"allow_external_mtc":false,"allow_internal_clock":false,)"
              R"("require_preflight_pass":true,"triggers_enabled":false})");
    const json::Value* ltc = state.find("timecode")->find("ltc_output_policy");
    ASSERT_NE(ltc, nullptr);
    EXPECT_EQ(json::dump(*ltc->find("test_output_allowed")), "false");
    EXPECT_EQ(u64_member(*ltc, "max_test_duration_ms"), 30000u);
}

TEST(TimecodeMethods, ConfigureJournalsChangesAndRefusesWhatItMust) {
    EngineProcess engine;
    const std::string config = R"({"start_timecode":"01:00:00:00"})";
    ASSERT_EQ(engine.request(1, "timecode.configure", config), reply(1, "null"));
    // The same settings again still send an event but add no history entry, so the count below
    // stays at 1.
    ASSERT_EQ(engine.request(2, "timecode.configure", config), reply(2, "null"));
    EXPECT_EQ(events_of(engine, "timecode_updated").size(), 2u);
    EXPECT_EQ(engine.request(3, "history.get_state"),
              reply(3, R"({"can_redo":false,"can_undo":true,"count":1,"cursor":1})"));
    EXPECT_EQ(engine.request(4, "engine.undo"),
              reply(4, R"({"command":"project.update_timecode","label":"Update timecode configuration","undo":true})"));
    // Undo restores the configuration from before the first call, whose mode was disabled.
    EXPECT_EQ(text_member(timecode_state(engine, 5), "mode"), "disabled");

    // Configured again because the undo left the mode disabled; without a mode in the parameters
    // it becomes internal, which the start needs.
    ASSERT_EQ(engine.request(6, "timecode.configure", config), reply(6, "null"));
    ASSERT_EQ(engine.request(7, "timecode.start"), reply(7, "null"));
    // Refused while the clock runs even though the settings are identical to the current ones.
    EXPECT_EQ(engine.request(8, "timecode.configure", config),
              error(8, -32000, "Cannot configure while running. Stop first."));
    EXPECT_EQ(engine.request(9, "timecode.configure", R"({"start_timecode":"1:2:3:4:5"})"),
              error(9, -32000, "Invalid start timecode: Invalid timecode format: 1:2:3:4:5"));

    // The transport works under the show lock; the settings do not.
    ASSERT_EQ(engine.request(10, "engine.set_show_lock", R"({"locked":true})"), reply(10, "null"));
    // The clock is still running here, yet the answer is the show lock's and not the one about
    // running: the lock is checked first.
    EXPECT_EQ(engine.request(11, "timecode.configure", config), error(11, -32001, "Show is locked"));
    EXPECT_EQ(engine.request(12, "timecode.stop"), reply(12, "null"));
    // A missing timecode and one that is not a string are parameter errors, -32602. A string that
    // does not parse gets as far as the method and fails with -32000.
    EXPECT_EQ(engine.request(13, "timecode.seek", "{}"), error(13, -32602, "Missing timecode"));
    EXPECT_EQ(engine.request(14, "timecode.seek", R"({"timecode":5})"), error(14, -32602, "Missing timecode"));
    EXPECT_EQ(engine.request(15, "timecode.seek", R"({"timecode":"bad"})"),
              error(15, -32000, "Invalid timecode: Invalid timecode format: bad"));
    EXPECT_EQ(engine.request(16, "timecode.seek", R"({"timecode":"01:00:10:00"})"), reply(16, "null"));
    // The configuration names no rate, so 25 applies: 3610 s * 25 = 90250.
    EXPECT_EQ(u64_member(timecode_state(engine, 17), "current_frame"), 90250u);
    for (const char* method : {"timecode.pause", "timecode.resume", "timecode.reset"}) {
        EXPECT_EQ(engine.request(18, method), reply(18, "null")) << method;
    }
}

TEST(TimecodeMethods, ExternalTimecodeRefusesTheInternalTransport) {
    EngineProcess engine;
    ASSERT_EQ(engine.request(1, "timecode.configure", R"({"mode":"external_mtc"})"), reply(1, "null"));
    // Drops the event of the configure call, so that the check further down sees only what the
    // transport requests cause.
    engine.clear_events();
    const std::string refusal = "External timecode follows the source; use the explicit Timecode Triggers switch";
    EXPECT_EQ(engine.request(2, "timecode.start"), error(2, -32000, refusal));
    EXPECT_EQ(engine.request(3, "timecode.resume"), error(3, -32000, refusal));
    // Stop is accepted where start and resume are refused, but it sends no update.
    EXPECT_EQ(engine.request(4, "timecode.stop"), reply(4, "null"));
    EXPECT_TRUE(events_of(engine, "timecode_updated").empty());
    const json::Value tc = timecode_state(engine, 5);
    EXPECT_EQ(text_member(tc, "state"), "paused");
    EXPECT_EQ(text_member(tc, "lock_state"), "lost");
}

TEST(TimecodeMethods, ArmingOnAFreshEngineIsRefusedByEvent) {
    EngineProcess engine;
    // The request itself succeeds with null and the refusal comes only as an event, so a caller
    // that looks at the reply alone would miss it. Sent without parameters, it counts as a request
    // to arm.
    EXPECT_EQ(engine.request(1, "timecode.triggers.set_enabled"), reply(1, "null"));
    const auto blocked = events_of(engine, "timecode_trigger_enable_blocked");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(text_member(blocked[0], "reason"),
              "Runtime policy does not allow timecode-triggered playback for the current mode");
}

TEST(TimecodeMethods, TriggersFireOnceOnTheRunningClock) {
    EngineProcess engine;
    // At the default 25 fps the second trigger lies 12 frames, or 480 ms, after the start. The
    // first sits exactly on the start frame and is expected not to fire.
    load_triggered_memos(engine, {{"at_start", "00:00:00:00"}, {"memo", "00:00:00:12"}});
    // The policy only permits triggers; arming them is the separate request that follows. Both
    // have to be in place before the clock starts.
    ASSERT_EQ(engine.request(2, "timecode.configure",
                             R"({"mode":"internal","runtime_policy":{"triggers_enabled":true,"allow_internal_clock":true}})"),
              reply(2, "null"));
    ASSERT_EQ(engine.request(3, "timecode.triggers.set_enabled", R"({"enabled":true})"), reply(3, "null"));
    EXPECT_EQ(json::dump(*result_of(engine.request(4, "engine.get_state")).find("timecode_triggers_enabled")),
              "true");
    engine.clear_events();
    ASSERT_EQ(engine.request(5, "timecode.start"), reply(5, "null"));

    wait_for(engine, "timecode_trigger_fired", 6);
    // Reading on after the first event gives a repeated firing, or one of at_start, time to show
    // up before the count is checked.
    gather(engine, 300ms, 6);
    auto fired = events_of(engine, "timecode_trigger_fired");
    ASSERT_EQ(fired.size(), 1u) << engine.stderr_text();
    EXPECT_EQ(text_member(fired[0], "cue_id"), "memo");
    EXPECT_EQ(text_member(fired[0], "cue_name"), "Memo memo");
    EXPECT_EQ(text_member(fired[0], "trigger_timecode"), "00:00:00:12");
    engine.clear_events();

    // Back before the trigger: it has fired and stays quiet.
    ASSERT_EQ(engine.request(7, "timecode.seek", R"({"timecode":"00:00:00:00"})"), reply(7, "null"));
    // One second is 25 frames, so the clock passes frame 12 again within this time.
    gather(engine, 1000ms, 8);
    EXPECT_TRUE(events_of(engine, "timecode_trigger_fired").empty());

    // A new start forgets what fired.
    ASSERT_EQ(engine.request(9, "timecode.stop"), reply(9, "null"));
    ASSERT_EQ(engine.request(10, "timecode.start"), reply(10, "null"));
    wait_for(engine, "timecode_trigger_fired", 11);
    fired = events_of(engine, "timecode_trigger_fired");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(text_member(fired[0], "cue_id"), "memo");
}

// --- LTC input ------------------------------------------------------------------

std::string file_text(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // failed comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LtcInputMethods, TheBindingIsWrittenOnlyWhenItReadsAndNobodyHoldsIt) {
    tiberlin::testing::ScratchDir config;
    EngineProcess::Options options;
    // The directory does not exist yet; the engine has to create it when it saves the binding.
    options.env["LUMATREL_CONFIG_DIR"] = (config.path() / "fresh").string();
    EngineProcess engine(options);
    const auto binding = config.path() / "fresh" / "ltc-input.json";

    const json::Value configured = result_of(engine.request(
        1, "ltc.input.configure",
        R"({"enabled":true,"device_fingerprint":"input:00ff00ff00ff00ff","device_name_label":"Stage rack","channel":5})"));
    // The state is still disabled although the binding asks for enabled: the file records what was
    // asked for, not what the input is doing.
    EXPECT_EQ(text_member(configured, "state"), "disabled");
    // Compared byte for byte, so indent, member order and the missing final newline all count.
    const std::string written =
        "{\n  \"schema_version\": 1,\n  \"config\": {\n    \"enabled\": true,\n"
        "    \"device_fingerprint\": \"input:00ff00ff00ff00ff\",\n    \"device_name_label\": \"Stage rack\",\n"
        "    \"channel\": 5\n  }\n}";
    EXPECT_EQ(file_text(binding), written);
    // The lock file stays after a save, and the open further down relies on that because it does
    // not pass O_CREAT. The temporary file must be gone.
    EXPECT_TRUE(std::filesystem::exists(binding.parent_path() / "ltc-input.lock"));
    EXPECT_FALSE(std::filesystem::exists(binding.parent_path() / "ltc-input.tmp"));

    // 300 fits a u16 and is turned down by the channel's own range check, -32000. 70000 is above
    // 65535, so it already fails when the parameters are read, -32602. Neither touches the file.
    EXPECT_EQ(engine.request(2, "ltc.input.configure", R"({"channel":300})"),
              error(2, -32000, "LTC input channel is out of range"));
    EXPECT_EQ(engine.request(3, "ltc.input.configure", R"({"channel":70000})"),
              error(3, -32602, "invalid value: integer `70000`, expected u16"));
    EXPECT_EQ(file_text(binding), written);

    // Another engine saving at the same moment.
    const int fd = ::open((binding.parent_path() / "ltc-input.lock").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // Sent while the lock is held. The descriptor is closed before the reply is checked, so a
    // failing assertion cannot leave the lock in place.
    const auto busy = engine.request(4, "ltc.input.configure", "{}");
    ::close(fd);
    ASSERT_TRUE(busy);
    EXPECT_NE(busy->find("LTC binding is busy: "), std::string::npos) << *busy;
    EXPECT_EQ(file_text(binding), written);

    // With the lock released the same request goes through. An empty object resets every member
    // and does not keep the earlier device.
    const json::Value cleared = result_of(engine.request(5, "ltc.input.configure", "{}"));
    EXPECT_EQ(json::dump(*cleared.find("config")),
              R"({"channel":0,"device_fingerprint":null,"device_name_label":null,"enabled":false})");
}

TEST(LtcInputMethods, ABindingOfAnotherVersionIsShownAndNeverOverwritten) {
    tiberlin::testing::ScratchDir config;
    const std::string newer = R"({"schema_version":2,"config":{"enabled":true}})";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // engine starts.
    std::ofstream(config / "ltc-input.json") << newer;
    EngineProcess::Options options;
    options.env["LUMATREL_CONFIG_DIR"] = config.path().string();
    EngineProcess engine(options);
    // Reading the status succeeds and carries the problem in last_error; only the attempt to save
    // turns it into an error reply.
    const json::Value status = result_of(engine.request(1, "ltc.input.status"));
    EXPECT_EQ(text_member(status, "last_error"), "Unsupported LTC input binding version");
    EXPECT_EQ(engine.request(2, "ltc.input.configure", R"({"enabled":false})"),
              error(2, -32000, "Unsupported LTC input binding version"));
    EXPECT_EQ(file_text(config / "ltc-input.json"), newer);
}

TEST(LtcInputMethods, LtcOnAVirtualInputLocksTheClockAndFiresItsTrigger) {
    EngineProcess::Options options;
    // The input's sound comes from ltc.wav, which the test can write only once the engine and its
    // root directory exist. It has to be complete before ltc.input.configure enables the input.
    options.virtual_audio =
        R"({"devices":[{"name":"Out","default":true},)"
        R"({"name":"LTC In","output_channels":0,"input_channels":2,"input_wav":"ltc.wav"}]})";
    EngineProcess engine(options);
    {
        // 25 fps code from 00:59:58:00 on channel 1 of 2.
        auto code = timecode::generate_ltc_pcm_sequence({0, 59, 58, 0, timecode::LtcFrameRate::fps25}, 25 * 14,
                                                        {48000, -12.0f, 1});
        ASSERT_TRUE(code);
        // The samples are interleaved and start as silence. Writing only the odd positions puts
        // the code on channel 1, counted from zero, and leaves channel 0 silent.
        std::vector<float> stereo(code->samples.size() * 2, 0.0f);
        for (std::size_t i = 0; i < code->samples.size(); ++i) stereo[2 * i + 1] = code->samples[i];
        auto wav = platform::devio::FloatWavWriter::open_append(engine.root() / "ltc.wav", 2, 48000);
        ASSERT_TRUE(wav);
        ASSERT_TRUE(wav->append(stereo));
    }
    // The code starts eight seconds after the first trigger, which must therefore stay quiet, and
    // reaches the second after four seconds.
    load_triggered_memos(engine, {{"before", "00:59:50:00"}, {"after", "01:00:02:00"}});
    // The preflight requirement is on by default and external LTC is not allowed by default, so
    // both are set here for the triggers to be armed.
    ASSERT_EQ(engine.request(2, "timecode.configure",
                             R"({"mode":"external_ltc","rate":"25","runtime_policy":)"
                             R"({"triggers_enabled":true,"require_preflight_pass":false,"allow_external_ltc":true}})"),
              reply(2, "null"));

    const json::Value listed = result_of(engine.request(3, "ltc.input.devices"));
    ASSERT_TRUE(listed.as_array());
    // Only the device with input channels is listed; the output-only one is left out.
    ASSERT_EQ(listed.as_array()->size(), 1u) << json::dump(listed);
    const json::Value& device = listed.as_array()->front();
    EXPECT_EQ(text_member(device, "name"), "LTC In");
    EXPECT_EQ(u64_member(device, "channels"), 2u);
    // The binding identifies the device by this fingerprint, so it is taken from the listing and
    // not written into the test.
    const std::string fingerprint = text_member(device, "fingerprint");

    const json::Value configured = result_of(engine.request(
        4, "ltc.input.configure",
        R"({"enabled":true,"device_fingerprint":")" + fingerprint + R"(","device_name_label":"LTC In","channel":1})"));
    EXPECT_EQ(text_member(configured, "state"), "locking");
    ASSERT_EQ(engine.request(5, "timecode.triggers.set_enabled", R"({"enabled":true})"), reply(5, "null"));

    std::string state;
    // Up to 200 polls with 50 ms between them allow about ten seconds for the lock.
    for (std::uint64_t id = 100; id < 300 && state != "locked"; ++id) {
        state = text_member(result_of(engine.request(id, "ltc.input.status")), "state");
        if (state != "locked") std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(state, "locked") << engine.stderr_text();
    // The published state follows at the next refresh.
    std::string clock_state;
    std::string lock_state;
    // Both values have to be right in the same reply; a clock that is locked but not yet running
    // does not end the loop.
    for (std::uint64_t id = 300; id < 400 && !(clock_state == "running" && lock_state == "locked"); ++id) {
        const json::Value tc = timecode_state(engine, id);
        clock_state = text_member(tc, "state");
        lock_state = text_member(tc, "lock_state");
        if (lock_state != "locked") std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(clock_state, "running");
    EXPECT_EQ(lock_state, "locked");

    // The second trigger lies four seconds into the code and part of that has gone by while
    // locking, so the five-second limit is enough.
    wait_for(engine, "timecode_trigger_fired", 7);
    // One more second gives the trigger at 00:59:50:00 the chance to fire wrongly before the
    // events are counted.
    gather(engine, 1000ms, 8);
    const auto fired = events_of(engine, "timecode_trigger_fired");
    ASSERT_EQ(fired.size(), 1u) << engine.stderr_text();
    EXPECT_EQ(text_member(fired[0], "cue_id"), "after");
}

}  // namespace
}  // namespace tiberlin::e2e
