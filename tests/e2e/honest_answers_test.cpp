// Answers the operator can trust, through the real binary: a refused
// transport request leaves the show as it was, an output device the system
// does not have is refused, a video Take is a cut rather than a STOP (and a
// paused program stands still), and a new OSC cue is unconfigured rather
// than broken.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cue/types/cue.hpp"
#include "e2e/engine_reads.hpp"
#include "e2e/harness.hpp"
#include "e2e/project_show.hpp"
#include "e2e/replies.hpp"
#include "e2e/timecode_show.hpp"
#include "json/json.hpp"
#include "output/output_registry.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "util/time_text.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kExternalMtcArmable =
    R"({"mode":"external_mtc","rate":"25","runtime_policy":{"triggers_enabled":true,"allow_external_mtc":true}})";

std::string dumped_member(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    return v ? json::dump(*v) : "absent";
}

std::string triggers_armed(EngineProcess& engine, std::uint64_t id) {
    return dumped_member(result_of(engine.request(id, "engine.get_state")), "timecode_triggers_enabled");
}

// The runtime events of one type raised so far.
std::size_t runtime_events_of(const EngineProcess& engine, std::string_view event_type) {
    std::size_t count = 0;
    for (const json::Value& params : events_of(engine, "runtime_event")) {
        const json::Value* record = params.find("event");
        const json::Value* type = record ? record->find("event_type") : nullptr;
        if (type && type->as_string() && *type->as_string() == event_type) ++count;
    }
    return count;
}

TEST(HonestAnswers, ARefusedStopOrGoChangesNothing) {
    EngineProcess engine;
    load_triggered_memos(engine, {{"late", "01:00:02:10"}});
    ASSERT_EQ(engine.request(2, "timecode.configure", kExternalMtcArmable), reply(2, "null"));
    ASSERT_EQ(engine.request(3, "timecode.triggers.set_enabled", R"({"enabled":true})"), reply(3, "null"));
    ASSERT_EQ(triggers_armed(engine, 4), "true");

    // STOP of a cue that is not playing: refused, and the triggers stay armed.
    EXPECT_EQ(engine.request(5, "engine.stop", R"({"cue_id":"late"})"),
              error(5, -32000, "Cue not found or not active"));
    EXPECT_EQ(engine.request(6, "engine.stop", R"({"cue_id":"nobody"})"),
              error(6, -32000, "Cue not found or not active"));
    // GO of an armed cue that is not in the show: refused before the show is
    // reported started.
    ASSERT_EQ(engine.request(7, "engine.arm_cue", R"({"id":"ghost"})"), reply(7, "null"));
    engine.clear_events();
    EXPECT_EQ(engine.request(8, "engine.go"), error(8, -32000, "Armed cue not found in cue list"));
    EXPECT_EQ(runtime_events_of(engine, "show_started"), 0u);

    // The source runs across the trigger: it fires, since nothing disarmed it.
    std::uint64_t id = 10;
    const auto feed = [&](const std::string& bytes) {
        ASSERT_EQ(engine.request(id, "mtc.input.process_bytes", R"({"bytes":[)" + bytes + "]}"), reply(id, "null"));
        ++id;
    };
    feed("240,127,127,1,1,33,0,2,0,247");  // 01:00:02:00
    // Sets naming 01:00:02:06 and :10 end two frames on: :08, then :12.
    feed("241,6,241,16,241,34,241,48,241,64,241,80,241,97,241,114");
    feed("241,10,241,16,241,34,241,48,241,64,241,80,241,97,241,114");
    ping_until_event(engine, "timecode_trigger_fired", id, 10s);
    const auto fired = events_of(engine, "timecode_trigger_fired");
    ASSERT_EQ(fired.size(), 1u) << engine.stderr_text();
    EXPECT_EQ(dumped_member(fired[0], "cue_id"), R"("late")");
    EXPECT_EQ(triggers_armed(engine, id), "true");

    // A STOP that goes ahead still hands the timecode back.
    EXPECT_EQ(engine.request(id + 1, "engine.stop", "{}"), reply(id + 1, "null"));
    EXPECT_EQ(triggers_armed(engine, id + 2), "false");
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

std::string two_devices() {
    return R"({"devices":[{"name":"Virtual Out","output_channels":2,"sample_rates":[48000],"default":true},)"
           R"({"name":"Monitor Out","output_channels":2,"sample_rates":[48000]}]})";
}

TEST(HonestAnswers, AnOutputDeviceTheSystemDoesNotHaveIsRefused) {
    EngineProcess::Options options;
    options.virtual_audio = two_devices();
    EngineProcess engine(options);
    const auto bind = R"({"bus_id":"master","device_name":"Monitor Out","first_channel":0,"channel_count":2})";
    ASSERT_NE(engine.request(1, "audio.bindings.set", bind).value_or("").find(R"("status":"resolved")"),
              std::string::npos);
    ASSERT_EQ(engine.request(2, "audio.set_output_device", R"({"device_name":"Monitor Out"})"), reply(2, "null"));
    const std::string bindings = json::dump(result_of(engine.request(3, "audio.bindings.get")));
    const auto backend_name = [&](std::uint64_t id) {
        return dumped_member(result_of(engine.request(id, "engine.get_state")), "audio_backend_name");
    };
    const std::string backend = backend_name(30);

    EXPECT_EQ(engine.request(4, "audio.set_output_device", R"({"device_name":"Nope"})"),
              error(4, -32000, "Selected output device 'Nope' not found"));
    const json::Value listed = result_of(engine.request(5, "audio.list_output_devices"));
    EXPECT_EQ(dumped_member(listed, "selected_device_name"), R"("Monitor Out")");
    EXPECT_EQ(json::dump(result_of(engine.request(6, "audio.bindings.get"))), bindings);
    EXPECT_EQ(dumped_member(result_of(engine.request(7, "audio.get_output_info")), "device_name"),
              R"("Monitor Out")");
    EXPECT_EQ(backend_name(31), backend);

    // The default device stays selectable without a name.
    EXPECT_EQ(engine.request(9, "audio.set_output_device", "{}"), reply(9, "null"));
    EXPECT_EQ(dumped_member(result_of(engine.request(10, "audio.list_output_devices")), "selected_device_name"),
              "null");
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

constexpr const char* kMainOutput = "00000000-0000-0000-0000-000000000001";
constexpr const char* kSecondOutput = "projector-2";

// V1 and V2 on the main output and V3 on a second projector, each a video
// that holds until stopped (any bytes will do); loaded with request 1.
void load_two_projector_show(EngineProcess& engine) {
    std::vector<cue::Cue> cues;
    const std::pair<const char*, const char*> clips[] = {{"V1", "one.mp4"}, {"V2", "two.mp4"}, {"V3", "three.mp4"}};
    for (const auto& [id, name] : clips) cues.push_back(placeholder_video_cue(engine, id, name));
    cues[2].visual_output_target = cue::VisualOutputTarget::output(kSecondOutput);

    project::ProjectFile file;
    file.format_version = std::string(project::kMaximumProjectFormatVersion);
    file.metadata = project::ProjectMetadata::make("Projectors", util::SystemClock());
    file.cue_list = project::SharedCueList(std::move(cues));
    file.output_registry = output::OutputRegistry::with_default();
    output::Output second;
    second.id = kSecondOutput;
    second.name = "Projector 2";
    file.output_registry.outputs.push_back(second);
    const auto path = engine.root() / "projectors.json";
    std::ofstream(path) << project::write_project_file(file);
    ASSERT_EQ(engine.request(1, "project.load", R"({"path":")" + path.string() + R"("})"), reply(1, "null"))
        << engine.stderr_text();
}

// The prepared Next's cue on one output of the state, "absent" when none.
std::string next_on(const json::Value& state, const char* output_id) {
    const json::Value* outputs = state.find("program_output");
    const json::Value* output = outputs ? outputs->find(output_id) : nullptr;
    return output ? dumped_member(*output, "video_next_source_cue_id") : "absent";
}

TEST(HonestAnswers, AVideoTakeIsACutAndNextsLeaveEveryOutput) {
    EngineProcess engine;
    load_two_projector_show(engine);
    ASSERT_EQ(engine.request(2, "timecode.configure", kExternalMtcArmable), reply(2, "null"));
    ASSERT_EQ(engine.request(3, "timecode.triggers.set_enabled", R"({"enabled":true})"), reply(3, "null"));

    ASSERT_EQ(engine.request(4, "video.prepare_next", R"({"cue_id":"V1"})"), reply(4, "null"));
    ASSERT_EQ(engine.request(5, "video.take"), reply(5, "null")) << engine.stderr_text();
    ASSERT_EQ(engine.request(6, "video.prepare_next", R"({"cue_id":"V2"})"), reply(6, "null"));
    engine.clear_events();
    ASSERT_EQ(engine.request(7, "video.take"), reply(7, "null")) << engine.stderr_text();
    // V1 went off the air without an operator's STOP: no abort, no show
    // stop, and the timecode triggers are still armed.
    EXPECT_EQ(events_of(engine, "cue_stopped").size(), 1u);
    EXPECT_EQ(runtime_events_of(engine, "cue_aborted"), 0u);
    EXPECT_EQ(runtime_events_of(engine, "show_stopped"), 0u);
    const json::Value taken = result_of(engine.request(8, "engine.get_state"));
    EXPECT_EQ(dumped_member(taken, "timecode_triggers_enabled"), "true");
    EXPECT_EQ(dumped_member(at(taken, "video_program"), "cue_id"), R"("V2")");

    // A Next on the second projector is shown there, and clearing it clears
    // it there; so does taking it.
    ASSERT_EQ(engine.request(9, "video.prepare_next", R"({"cue_id":"V3"})"), reply(9, "null"));
    const json::Value prepared = result_of(engine.request(10, "engine.get_state"));
    EXPECT_EQ(next_on(prepared, kSecondOutput), R"("V3")");
    EXPECT_EQ(next_on(prepared, kMainOutput), "absent");
    ASSERT_EQ(engine.request(11, "video.clear_next"), reply(11, "null"));
    EXPECT_EQ(next_on(result_of(engine.request(12, "engine.get_state")), kSecondOutput), "absent");
    ASSERT_EQ(engine.request(13, "video.prepare_next", R"({"cue_id":"V3"})"), reply(13, "null"));
    ASSERT_EQ(engine.request(14, "video.take"), reply(14, "null")) << engine.stderr_text();
    EXPECT_EQ(next_on(result_of(engine.request(15, "engine.get_state")), kSecondOutput), "absent");
    // A Next replaced by one on the main output leaves the projector too.
    ASSERT_EQ(engine.request(16, "video.prepare_next", R"({"cue_id":"V3"})"), reply(16, "null"));
    ASSERT_EQ(engine.request(17, "video.prepare_next", R"({"cue_id":"V1"})"), reply(17, "null"));
    const json::Value replaced = result_of(engine.request(18, "engine.get_state"));
    EXPECT_EQ(next_on(replaced, kSecondOutput), "absent");
    EXPECT_EQ(next_on(replaced, kMainOutput), R"("V1")");
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

std::uint64_t program_position(EngineProcess& engine, std::uint64_t id) {
    const json::Value state = result_of(engine.request(id, "engine.get_state"));
    const json::Value* program = state.find("video_program");
    const json::Value* position = program ? program->find("position_ms") : nullptr;
    EXPECT_NE(position, nullptr) << json::dump(state);
    return position && position->as_u64() ? *position->as_u64() : 0;
}

TEST(HonestAnswers, APausedVideoProgramStandsStill) {
    EngineProcess engine;
    load_two_projector_show(engine);
    ASSERT_EQ(engine.request(2, "video.prepare_next", R"({"cue_id":"V1"})"), reply(2, "null"));
    ASSERT_EQ(engine.request(3, "video.take"), reply(3, "null")) << engine.stderr_text();
    ASSERT_EQ(engine.request(4, "engine.pause", R"({"cue_id":"V1"})"), reply(4, "null"));
    const std::uint64_t at_pause = program_position(engine, 5);

    // Long enough for several ticks to refresh the state while paused.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(program_position(engine, 6), at_pause);

    const auto resumed_at = std::chrono::steady_clock::now();
    ASSERT_EQ(engine.request(7, "engine.resume", R"({"cue_id":"V1"})"), reply(7, "null"));
    const std::uint64_t after = program_position(engine, 8);
    const auto ran_for = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                resumed_at);
    // It goes on from where it stood: at most the time since the resume
    // later, never the pause's length (rounding allows a millisecond each).
    EXPECT_GE(after, at_pause);
    EXPECT_LE(after, at_pause + static_cast<std::uint64_t>(ran_for.count()) + 2);
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

TEST(HonestAnswers, ANewOscCueIsUnconfiguredNotBroken) {
    EngineProcess engine;
    const json::Value created = result_of(engine.request(1, "cue.create", R"({"name":"Ping","cue_type":"osc"})"));
    const std::string cue_id = *created.find("id")->as_string();
    ASSERT_EQ(dumped_member(created, "osc_host"), R"("")");
    ASSERT_EQ(dumped_member(created, "osc_port"), "0");

    const json::Value result = result_of(engine.request(2, "preflight.check"));
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    for (const auto& [list, out] : {std::pair{"errors", &errors}, std::pair{"warnings", &warnings}}) {
        for (const json::Value& issue : *result.find(list)->as_array()) {
            if (dumped_member(issue, "cue_id") == "\"" + cue_id + "\"")
                out->push_back(*issue.find("code")->as_string());
        }
    }
    EXPECT_TRUE(errors.empty()) << json::dump(result);
    EXPECT_EQ(warnings, std::vector<std::string>{"output.osc_unconfigured"}) << json::dump(result);
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

}  // namespace
}  // namespace tiberlin::e2e
