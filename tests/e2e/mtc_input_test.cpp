// MTC input through the real binary: raw bytes chase the clock, silence
// loses the signal, the parameters' refusals, jumps of the source that fire
// no skipped trigger, and PANIC's reset of the monitor.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cue/types/cue.hpp"
#include "e2e/engine_reads.hpp"
#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "e2e/timecode_show.hpp"
#include "json/json.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "util/time_text.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;

// A member as compact JSON text ("<none>" when absent).
std::string mtc_member(const json::Value& v, std::string_view path) {
    const json::Value* at = &v;
    std::size_t start = 0;
    while (at) {
        const std::size_t dot = path.find('.', start);
        at = at->find(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return at ? json::dump(*at) : "<none>";
}

TEST(MtcInputMethods, BytesChaseTheClockUntilTheSignalIsLost) {
    EngineProcess engine;
    ASSERT_EQ(engine.request(1, "timecode.configure", R"({"mode":"external_mtc","rate":"30"})"), reply(1, "null"));
    engine.clear_events();
    ASSERT_EQ(engine.request(2, "mtc.input.process_bytes",
                             R"({"bytes":[241,15,241,16,241,46,241,49,241,68,241,81,241,106,241,118]})"),
              reply(2, "null"));
    EXPECT_EQ(events_of(engine, "timecode_updated").size(), 1u);

    json::Value tc = timecode_state(engine, 3);
    // The set names 10:20:30:15; its last piece arrives two frames on.
    EXPECT_EQ(mtc_member(tc, "current_timecode"), R"("10:20:30:17")");
    EXPECT_EQ(mtc_member(tc, "current_frame"), "1116917");
    EXPECT_EQ(mtc_member(tc, "state"), R"("running")");
    EXPECT_EQ(mtc_member(tc, "lock_state"), R"("locked")");
    EXPECT_EQ(mtc_member(tc, "mtc.state"), R"("stable")");
    EXPECT_EQ(mtc_member(tc, "mtc.frame_rate"), R"("30 fps")");
    EXPECT_EQ(mtc_member(tc, "mtc.quarter_frame_count"), "8");
    EXPECT_EQ(mtc_member(tc, "mtc.full_frame_count"), "1");
    EXPECT_EQ(mtc_member(tc, "mtc.listener_active"), "false");

    std::this_thread::sleep_for(400ms);
    tc = timecode_state(engine, 4);
    EXPECT_EQ(mtc_member(tc, "mtc.state"), R"("lost")");
    EXPECT_EQ(mtc_member(tc, "mtc.state_label"), R"("Signal lost")");
    EXPECT_EQ(mtc_member(tc, "mtc.lost_signal_count"), "1");
    EXPECT_EQ(mtc_member(tc, "state"), R"("paused")");
    EXPECT_EQ(mtc_member(tc, "lock_state"), R"("lost")");

    // PANIC: no listener, no error, the monitor back to its first state.
    ASSERT_EQ(engine.request(5, "mtc.input.process_bytes", R"({"bytes":[240,127,127,1,1,33,0,2,0,247]})"),
              reply(5, "null"));
    ASSERT_EQ(engine.request(6, "engine.panic"), reply(6, "null"));
    tc = timecode_state(engine, 7);
    EXPECT_EQ(mtc_member(tc, "mtc.listener_active"), "false");
    EXPECT_EQ(mtc_member(tc, "mtc.quarter_frame_count"), "0");
    EXPECT_EQ(mtc_member(tc, "mtc.last_timecode"), "null");
    EXPECT_EQ(mtc_member(tc, "mtc.state"), R"("disabled")");
    EXPECT_EQ(mtc_member(tc, "mtc.last_error"), "<none>");
}

TEST(MtcInputMethods, ParametersAreCheckedBeforeAnythingIsFed) {
    EngineProcess engine;
    // Not in MTC mode: no monitoring to select a device for.
    EXPECT_EQ(engine.request(1, "mtc.input.set_device", R"({"device_id":"x"})"),
              error(1, -32000, "MTC input monitoring is only available in External MTC mode"));
    ASSERT_EQ(engine.request(2, "timecode.configure", R"({"mode":"external_mtc","rate":"30"})"), reply(2, "null"));

    struct Case {
        std::string method, params, message;
    };
    const Case cases[] = {
        {"mtc.input.process_bytes", R"({"bytes":[0,255,-1]})", "bytes must be an array of unsigned 8-bit values"},
        {"mtc.input.process_bytes", R"({"bytes":[241,5,256]})", "bytes must be an array of unsigned 8-bit values"},
        {"mtc.input.process_bytes", R"({"bytes":[241,5,"6"]})", "bytes must be an array of unsigned 8-bit values"},
        {"mtc.input.process_bytes", R"({"bytes":[241,5,1.5]})", "bytes must be an array of unsigned 8-bit values"},
        {"mtc.input.process_bytes", "{}", "bytes array is required"},
        {"mtc.input.process_bytes", R"({"bytes":"F1"})", "bytes array is required"},
        {"mtc.input.inject_test", R"({"rate":"25","kind":"full"})", "timecode is required"},
        {"mtc.input.inject_test", R"({"timecode":"01:00:00:00","kind":"full"})", "rate is required"},
        {"mtc.input.inject_test", R"({"timecode":"01:00:00:00","rate":"25"})", "kind is required"},
        {"mtc.input.inject_test", R"({"timecode":"01:00:00:00","rate":"25","kind":"QUARTER"})",
         "kind must be 'full' or 'quarter'"},
    };
    std::uint64_t id = 10;
    for (const Case& c : cases) {
        EXPECT_EQ(engine.request(id, c.method, c.params), error(id, -32602, c.message)) << c.params;
        ++id;
    }
    json::Value tc = timecode_state(engine, id++);
    EXPECT_EQ(mtc_member(tc, "mtc.quarter_frame_count"), "0");
    EXPECT_EQ(mtc_member(tc, "mtc.state"), R"("waiting_for_signal")");

    const json::Value summary =
        result_of(engine.request(id++, "mtc.input.inject_test",
                                 R"({"timecode":"10:20:30:15","rate":"29.97_non_drop","kind":"quarter"})"));
    EXPECT_EQ(mtc_member(summary, "frame_rate"), R"("29.97 DF")");
    EXPECT_EQ(mtc_member(summary, "state"), R"("stable")");
    EXPECT_EQ(mtc_member(summary, "quarter_frame_count"), "8");
    tc = timecode_state(engine, id++);
    EXPECT_EQ(mtc_member(tc, "current_frame"), "0");
    EXPECT_EQ(mtc_member(tc, "state"), R"("stopped")");

    EXPECT_EQ(engine.request(id, "mtc.input.clear"), reply(id, "null"));
    ++id;
    tc = timecode_state(engine, id++);
    EXPECT_EQ(mtc_member(tc, "mtc.last_timecode"), "null");
    EXPECT_EQ(mtc_member(tc, "mtc.state"), R"("waiting_for_signal")");

    // Whatever MIDI this machine has, listing answers a list and a port that
    // is not there is refused with the listener's text.
    EXPECT_TRUE(result_of(engine.request(id++, "mtc.input.list_ports")).is_array());
    const auto refused = engine.request(id, "mtc.input.set_device", R"({"device_id":"No Such MTC Port"})");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find(R"("code":-32000,"message":"MTC input )"), std::string::npos) << *refused;
    ++id;
    EXPECT_EQ(engine.request(id, "mtc.input.set_device", "{}"), reply(id, "null"));
    ++id;

    // The gated methods wait for the show lock to open.
    ASSERT_EQ(engine.request(id, "engine.set_show_lock", R"({"locked":true})"), reply(id, "null"));
    ++id;
    for (const char* method : {"mtc.input.set_device", "mtc.input.clear", "mtc.input.inject_test",
                               "mtc.input.process_bytes"}) {
        EXPECT_EQ(engine.request(id, method, "{}"), error(id, -32001, "Show is locked")) << method;
        ++id;
    }
}

TEST(MtcInputMethods, JumpsOfTheSourceFireNoSkippedTrigger) {
    EngineProcess engine;
    load_triggered_memos(engine, {{"early", "00:30:00:00"}, {"late", "01:00:02:10"}});
    ASSERT_EQ(engine.request(2, "timecode.configure",
                             R"({"mode":"external_mtc","rate":"25",)"
                             R"("runtime_policy":{"triggers_enabled":true,"allow_external_mtc":true}})"),
              reply(2, "null"));
    ASSERT_EQ(engine.request(3, "timecode.triggers.set_enabled", R"({"enabled":true})"), reply(3, "null"));
    engine.clear_events();

    std::uint64_t id = 10;
    auto feed = [&](const std::string& bytes) {
        ASSERT_EQ(engine.request(id, "mtc.input.process_bytes", R"({"bytes":[)" + bytes + "]}"), reply(id, "null"));
        ++id;
    };
    // 01:00:00:00, one quarter frame per call: the first position (01:00:00:02).
    for (const char* piece : {"241,0", "241,16", "241,32", "241,48", "241,64", "241,80", "241,97", "241,114"})
        feed(piece);
    // A full frame: 01:00:02:00.
    feed("240,127,127,1,1,33,0,2,0,247");
    // Running on: sets naming 01:00:02:06 and 01:00:02:10 give 01:00:02:08,
    // then 01:00:02:12, which crosses 01:00:02:10.
    feed("241,6,241,16,241,34,241,48,241,64,241,80,241,97,241,114");
    feed("241,10,241,16,241,34,241,48,241,64,241,80,241,97,241,114");
    ping_until_event(engine, "timecode_trigger_fired", id, 5s);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(engine.request(id, "engine.ping"), reply(id, R"("pong")"));
    const auto fired = events_of(engine, "timecode_trigger_fired");
    ASSERT_EQ(fired.size(), 1u) << engine.stderr_text();
    EXPECT_EQ(mtc_member(fired[0], "trigger_timecode"), R"("01:00:02:10")");
    EXPECT_EQ(mtc_member(fired[0], "cue_id"), R"("late")");
}

// A source streaming quarter frames from 01:00:00:00 at 25 fps, one message
// per call as they would arrive: the position steps a frame at a time, and a
// trigger at 01:00:01:00 fires when the source is there (25 frames, i.e. 100
// quarter frames in), not two frames later.
TEST(MtcInputMethods, StreamedQuarterFramesFireTheTriggerOnItsFrame) {
    EngineProcess engine;
    load_triggered_memos(engine, {{"on_time", "01:00:01:00"}});
    ASSERT_EQ(engine.request(2, "timecode.configure",
                             R"({"mode":"external_mtc","rate":"25",)"
                             R"("runtime_policy":{"triggers_enabled":true,"allow_external_mtc":true}})"),
              reply(2, "null"));
    ASSERT_EQ(engine.request(3, "timecode.triggers.set_enabled", R"({"enabled":true})"), reply(3, "null"));
    engine.clear_events();

    constexpr std::uint64_t kStart = 90000;  // 01:00:00:00
    constexpr std::uint64_t kTrigger = kStart + 25;
    std::uint64_t id = 10;
    std::optional<std::uint64_t> last_frame;
    std::uint64_t sent = 0;
    while (!last_frame || *last_frame < kTrigger) {
        ASSERT_LT(sent, 200u) << "the position never reached the trigger";
        // Message n is piece n % 8 of the set naming frame 2 * (n / 8).
        const unsigned piece = static_cast<unsigned>(sent % 8);
        const unsigned named = static_cast<unsigned>(2 * (sent / 8));
        const unsigned frames = named % 25, seconds = named / 25;
        const unsigned nibbles[] = {frames % 16, frames / 16, seconds % 16, seconds / 16, 0, 0, 1, 2};
        const unsigned data = piece * 16 + nibbles[piece];
        ASSERT_EQ(engine.request(id, "mtc.input.process_bytes", "{\"bytes\":[241," + std::to_string(data) + "]}"),
                  reply(id, "null"));
        ++id;
        ++sent;
        const json::Value tc = timecode_state(engine, id++);
        if (mtc_member(tc, "mtc.state") != R"("stable")") continue;
        const std::uint64_t frame = std::stoull(mtc_member(tc, "current_frame"));
        // Quarter-frame steps: never more than one frame at a time.
        if (last_frame) {
            EXPECT_GE(frame, *last_frame) << sent;
            EXPECT_LE(frame - *last_frame, 1u) << sent;
        } else {
            EXPECT_EQ(frame, kStart + 2) << "the first set names 01:00:00:00 and ends two frames on";
        }
        last_frame = frame;
    }
    // The source sent its last message at (sent - 1) quarter frames past the
    // start: within a frame of the trigger.
    EXPECT_GE(sent - 1, 4u * 24) << sent;
    EXPECT_LE(sent - 1, 4u * 26) << sent;

    ping_until_event(engine, "timecode_trigger_fired", id, 5s);
    const auto fired = events_of(engine, "timecode_trigger_fired");
    ASSERT_EQ(fired.size(), 1u) << engine.stderr_text();
    EXPECT_EQ(mtc_member(fired[0], "trigger_timecode"), R"("01:00:01:00")");
    EXPECT_EQ(mtc_member(fired[0], "current_timecode"), R"("01:00:01:00")");
}

// Random, truncated and oversized byte strings: the engine answers every
// one and keeps serving.
TEST(MtcInputMethods, HostileBytesOnlyMoveTheCounters) {
    EngineProcess engine;
    ASSERT_EQ(engine.request(1, "timecode.configure", R"({"mode":"external_mtc","rate":"25"})"), reply(1, "null"));
    std::mt19937 random(36);
    std::uint64_t id = 10;
    for (int i = 0; i < 300; ++i) {
        std::string bytes;
        const std::size_t n = random() % 48;
        for (std::size_t k = 0; k < n; ++k) {
            const unsigned pick = random() % 6;
            const unsigned b = pick == 0 ? 240 : pick == 1 ? 241 : pick == 2 ? 247 : random() % 256;
            bytes += (k ? "," : "") + std::to_string(b);
        }
        ASSERT_EQ(engine.request(id, "mtc.input.process_bytes", R"({"bytes":[)" + bytes + "]}"), reply(id, "null"))
            << bytes;
        ++id;
    }
    std::string sysex = "240";
    for (int k = 0; k < 64 * 1024; ++k) sysex += ",66";
    ASSERT_EQ(engine.request(id, "mtc.input.process_bytes", R"({"bytes":[)" + sysex + ",241]}"), reply(id, "null"));
    ++id;
    const json::Value tc = timecode_state(engine, id);
    EXPECT_NE(mtc_member(tc, "mtc.quarter_frame_count"), "0");
}

}  // namespace
}  // namespace tiberlin::e2e
