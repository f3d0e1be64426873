// The video Next and Take, and the output mapping edits, through the real
// binary: every refusal reaches the operator, events come before the reply
// in the order raised, and each mapping change is one undo step.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cue/types/cue.hpp"
#include "e2e/harness.hpp"
#include "e2e/project_show.hpp"
#include "e2e/replies.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "util/time_text.hpp"

namespace tiberlin::e2e {
namespace {

// The output both tests look at: a Take shows its picture in the program output under this id, and
// surfaces can be added to it without registering it first.
constexpr const char* kMappedOutput = "00000000-0000-0000-0000-000000000001";

// V1 on clip.avi, V2 on clip.MOV, V3 on clip.mp4 (any bytes) and a memo,
// loaded with request 1.
void load_video_show(EngineProcess& engine) {
    std::vector<cue::Cue> cues;
    // The extension decides each clip's part: avi is the format that gets refused, while the other
    // two can be prepared. The capitals in clip.MOV check that case does not matter.
    const std::pair<const char*, const char*> clips[] = {{"V1", "clip.avi"}, {"V2", "clip.MOV"}, {"V3", "clip.mp4"}};
    for (const auto& [id, name] : clips) cues.push_back(placeholder_video_cue(engine, id, name));
    cue::Cue memo = cue::Cue::make("Memo", cue::CueType::memo);
    // A fixed id lets the tests name the memo in requests, as with the clips.
    memo.id = cue::CueId("M");
    cues.push_back(memo);

    const util::SystemClock clock;
    project::ProjectFile file;
    // Taken from the schema constant, so the file follows the project format when its version is
    // raised.
    file.format_version = std::string(project::kMaximumProjectFormatVersion);
    file.metadata = project::ProjectMetadata::make("Video", clock);
    file.cue_list = project::SharedCueList(std::move(cues));
    const auto path = engine.root() / "video.json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the engine is asked to load it.
    std::ofstream(path) << project::write_project_file(file);
    // A fatal gtest assertion needs a function returning void, which is why this helper returns
    // nothing. It leaves the helper alone and not the calling test.
    ASSERT_EQ(engine.request(1, "project.load", R"({"path":")" + path.string() + R"("})"), reply(1, "null"))
        << engine.stderr_text();
}

// The video runtime events met since the last call, as "type source cue | detail".
std::vector<std::string> video_events(EngineProcess& engine) {
    std::vector<std::string> out;
    for (const auto& line : engine.events()) {
        auto message = json::parse(line);
        if (!message) continue;
        const json::Value* params = message->find("params");
        // Other notifications can stand between the runtime events, so anything of another type is
        // passed over instead of failing the test.
        if (!params || !params->find("type") || *params->find("type")->as_string() != "runtime_event") continue;
        const json::Value& record = *params->find("event");
        const std::string type = *record.find("event_type")->as_string();
        if (!type.starts_with("video_")) continue;
        // The result stands between source and cue, as in "video_next_ready engine success V2 |
        // transition=Dissolve". Cue and detail are added when the record has them, so an expected
        // text without them also proves their absence.
        std::string text = type + " " + *record.find("source")->as_string() + " " + *record.find("result")->as_string();
        if (const json::Value* cue = record.find("cue_id")) text += " " + *cue->as_string();
        if (const json::Value* detail = record.find("detail")) text += " | " + *detail->as_string();
        out.push_back(text);
    }
    // Clears every event, not just the video ones, so the next call starts from here. Tests also
    // call this function for that effect alone, to drop events they do not compare.
    engine.clear_events();
    return out;
}

// Fetches the whole engine state and has nothing to do with a video Take. Callers that keep
// references into the state must hold the returned value in a local.
json::Value take_state(EngineProcess& engine, std::uint64_t id) {
    return result_of(engine.request(id, "engine.get_state"));
}

// Gives "absent" for a key that is not there, which differs from the "null" of a key holding null.
std::string dumped(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    return v ? json::dump(*v) : "absent";
}

// One engine runs through all the steps, and each builds on the state the last one left: a failed
// Next, a ready one, two refused Takes, a completed Take, a stop and a panic. Moving a step
// changes the events and states expected after it.
TEST(VideoNextMethods, PrepareTakeAndClearReportEveryStep) {
    EngineProcess engine;
    load_video_show(engine);
    // Drops the events of loading the show, so the first checks see the prepare requests alone.
    engine.clear_events();

    EXPECT_EQ(engine.request(2, "video.prepare_next", "{}"), error(2, -32602, "Missing cue_id parameter"));
    EXPECT_EQ(engine.request(3, "video.prepare_next", R"({"cue_id":"nope"})"), error(3, -32000, "Cue not found"));
    EXPECT_EQ(engine.request(4, "video.prepare_next", R"({"cue_id":"M"})"),
              error(4, -32000, "Only Video cues can be prepared as Next"));
    // These three refusals come before any Next exists, so they leave no event.
    EXPECT_TRUE(video_events(engine).empty());

    // The cue is a valid Video cue with an unplayable file, so this refusal does leave a trace: a
    // failed Next, a failed transition and one event, all with the message of the reply.
    EXPECT_EQ(engine.request(5, "video.prepare_next", R"({"cue_id":"V1"})"),
              error(5, -32000, "Unsupported video format"));
    EXPECT_EQ(video_events(engine),
              std::vector<std::string>{"video_next_failed engine failed V1 | Unsupported video format"});
    const json::Value failed = take_state(engine, 6);
    // The geometry is copied from the same state into the expected text. That pins the key and all
    // the fields around it, but leaves the geometry's own values open.
    EXPECT_EQ(dumped(failed, "video_next"),
              R"({"cue_id":"V1","failure_message":"Unsupported video format","fit_mode":"contain",)"
              R"("is_looping":false,"is_muted":false,"playback_mode":"autonomous","readiness":"failed",)"
              R"("start_offset_ms":0,"transition_duration_ms":0,"transition_type":"cut","visual_geometry":)" +
                  dumped(*failed.find("video_next"), "visual_geometry") + "}");
    EXPECT_EQ(dumped(failed, "video_transition"),
              R"({"duration_ms":0,"failure_message":"Unsupported video format","last_progress_permillage":0,)"
              R"("next_cue_id":"V1","started_at_ms":0,"state":"failed","transition_type":"cut"})");

    EXPECT_EQ(engine.request(7, "video.prepare_next",
                             R"({"cue_id":"V2","transition_type":"dissolve","transition_duration_ms":2000})"),
              reply(7, "null"));
    // A new Next first clears the failed V1 and then goes through its own steps. The request
    // counts as the operator's, the steps that follow as the engine's.
    EXPECT_EQ(video_events(engine),
              (std::vector<std::string>{"video_next_cleared engine success V1",
                                        "video_next_prepare_requested operator success V2 | transition=Dissolve",
                                        "video_next_preparing engine success V2",
                                        "video_next_ready engine success V2 | transition=Dissolve"}));
    // Kept in one place because the reply and the failure event must carry the same words.
    const std::string dissolve_refusal =
        "Timed Dissolve requires a synchronised two-source video compositor; not supported by the current "
        "single-video-element architecture";
    EXPECT_EQ(engine.request(8, "video.take"), error(8, -32000, dissolve_refusal));
    EXPECT_EQ(video_events(engine),
              (std::vector<std::string>{"video_take_requested operator success V2 | transition=Dissolve",
                                        "video_transition_failed engine failed V2 | " + dissolve_refusal}));
    // A refused Take marks the transition as failed but keeps the Next ready, so it need not be
    // prepared again. The transition also keeps the 2000 ms that was asked for.
    const json::Value refused = take_state(engine, 9);
    EXPECT_EQ(json::dump(*refused.find("video_next")->find("readiness")), R"("ready")");
    EXPECT_EQ(json::dump(*refused.find("video_transition")->find("state")), R"("failed")");
    EXPECT_EQ(json::dump(*refused.find("video_transition")->find("duration_ms")), "2000");

    EXPECT_EQ(engine.request(10, "video.prepare_next",
                             R"({"cue_id":"V2","transition_type":"dissolve","transition_duration_ms":0})"),
              reply(10, "null"));
    video_events(engine);
    // A duration of 0 passes the prepare request and is refused at the Take. Unlike the timed
    // Dissolve above, this check comes before the Take is announced, so no event follows.
    EXPECT_EQ(engine.request(11, "video.take"),
              error(11, -32000, "Dissolve duration must be between 1 ms and 30000 ms"));
    EXPECT_TRUE(video_events(engine).empty());
    // Preparing again moved the transition from failed back to ready, and the refusal over the
    // duration left it there.
    EXPECT_EQ(json::dump(*take_state(engine, 12).find("video_transition")->find("state")), R"("ready")");

    // A cut Take of V3.
    EXPECT_EQ(engine.request(13, "video.prepare_next", R"({"cue_id":"V3"})"), reply(13, "null"));
    video_events(engine);
    EXPECT_EQ(engine.request(14, "video.take"), reply(14, "null")) << engine.stderr_text();
    // The order is part of the check: the program changes between the start and the completion of
    // the transition, and the Next is cleared last.
    EXPECT_EQ(video_events(engine), (std::vector<std::string>{
                                        "video_take_requested operator success V3 | transition=Cut",
                                        "video_transition_started engine success V3 | cut",
                                        "video_program_changed engine success V3 | cut",
                                        "video_transition_completed engine success V3 | cut",
                                        "video_next_cleared engine success V3",
                                    }));
    const json::Value taken = take_state(engine, 15);
    EXPECT_EQ(taken.find("video_next"), nullptr);
    const json::Value& transition = *taken.find("video_transition");
    EXPECT_EQ(json::dump(*transition.find("state")), R"("completed")");
    ASSERT_NE(transition.find("finished_at_ms"), nullptr);
    // Not a strict comparison, since a cut can start and finish within the same millisecond.
    EXPECT_LE(*transition.find("started_at_ms")->as_u64(), *transition.find("finished_at_ms")->as_u64());
    EXPECT_EQ(json::dump(*taken.find("video_program")->find("cue_id")), R"("V3")");
    EXPECT_EQ(json::dump(*taken.find("program_output")->find(kMappedOutput)->find("display_mode")), R"("video")");
    // The Take used up the Next, so a second one is refused. Clearing when there is nothing to
    // clear succeeds and raises no event.
    EXPECT_EQ(engine.request(16, "video.take"), error(16, -32000, "No Next is prepared"));
    EXPECT_EQ(engine.request(17, "video.clear_next"), reply(17, "null"));
    EXPECT_TRUE(video_events(engine).empty());

    // STOP ALL clears a prepared Next with its cue.
    EXPECT_EQ(engine.request(18, "video.prepare_next", R"({"cue_id":"V2"})"), reply(18, "null"));
    video_events(engine);
    EXPECT_EQ(engine.request(19, "engine.stop", "{}"), reply(19, "null"));
    EXPECT_EQ(video_events(engine), std::vector<std::string>{"video_next_cleared engine success V2"});
    const json::Value stopped = take_state(engine, 20);
    EXPECT_EQ(stopped.find("video_next"), nullptr);
    // The stop removes the transition from the state as well, where a completed Take leaves it in
    // place.
    EXPECT_EQ(stopped.find("video_transition"), nullptr);

    EXPECT_EQ(engine.request(21, "engine.panic"), reply(21, "null"));
    EXPECT_EQ(engine.request(22, "video.prepare_next", R"({"cue_id":"V2"})"),
              error(22, -32000, "Cannot prepare Next while PANIC is active"));
    // No Next exists after the stop, yet the answer names PANIC and not the absent Next, so PANIC
    // is checked first. Clearing stays allowed.
    EXPECT_EQ(engine.request(23, "video.take"), error(23, -32000, "Cannot Take while PANIC is active"));
    EXPECT_EQ(engine.request(24, "video.clear_next"), reply(24, "null"));
}

// Returns the count as text, enough for an equality check; the test converts it where it has to
// add to it.
std::string mapping_journal_count(EngineProcess& engine, std::uint64_t id) {
    return dumped(result_of(engine.request(id, "engine.journal_state")), "count");
}

TEST(OutputMappingMethods, EditsAreClampedJournaledAndRefusedAsTheyShouldBe) {
    EngineProcess engine;
    // A bare key and value without braces, so each request can put it first and add its own
    // fields.
    const std::string main = std::string(R"("output_id":")") + kMappedOutput + R"(")";
    EXPECT_EQ(engine.request(2, "engine.set_show_lock", R"({"locked":true})"), reply(2, "null"));
    EXPECT_EQ(engine.request(3, "output_mapping.add_surface",
                             "{" + main + R"(,"surface":{"id":"s1","name":"A","enabled":true}})"),
              error(3, -32000, "Show is locked"));
    // The refused request left no mapping behind, not even an empty one. The lock answers with
    // -32000 here, where the variable methods use -32001.
    EXPECT_EQ(take_state(engine, 4).find("output_mappings"), nullptr);
    EXPECT_EQ(engine.request(5, "engine.set_show_lock", R"({"locked":false})"), reply(5, "null"));

    // Later counts are compared with this one, so the test does not depend on what the journal
    // already holds.
    const std::string before = mapping_journal_count(engine, 6);
    EXPECT_EQ(engine.request(7, "output_mapping.add_surface",
                             "{" + main + R"(,"surface":{"id":"s1","name":"A","enabled":true}})"),
              reply(7, "null"));
    EXPECT_EQ(engine.request(8, "output_mapping.update_surface",
                             "{" + main +
                                 R"(,"surface_id":"s1","updates":{"source_region":{"x":0.75,"y":0.5,"width":0.5,)"
                                 R"("height":0.25},"opacity":-0.5,"enabled":false}})"),
              reply(8, "null"));
    // Each changed property is an entry of its own: one for adding the surface, then one each for
    // source region, opacity and enabled, 1 + 3 = 4.
    EXPECT_EQ(mapping_journal_count(engine, 9), std::to_string(std::stoull(before) + 4));
    const json::Value edited = take_state(engine, 10);
    const json::Value& surface = edited.find("output_mappings")->as_array()->at(0).find("surfaces")->as_array()->at(0);
    // The region has to end within 1: x 0.75 + width 0.5 would reach 1.25, so the width is cut to
    // 0.25. Vertically 0.5 + 0.25 = 0.75 fits and stays.
    EXPECT_EQ(dumped(surface, "source_region"), R"({"height":0.25,"width":0.25,"x":0.75,"y":0.5})");
    EXPECT_EQ(dumped(surface, "opacity"), "0.0");
    EXPECT_EQ(dumped(surface, "enabled"), "false");
    EXPECT_EQ(engine.request(11, "output_mapping.update_surface",
                             "{" + main + R"(,"surface_id":"s1","updates":{"opacity":-3}})"),
              reply(11, "null"));
    // The opacity of -3 is clamped to 0, the value it already had, so the request succeeds without
    // adding an undo step.
    EXPECT_EQ(mapping_journal_count(engine, 12), std::to_string(std::stoull(before) + 4));
    // Undo takes back one entry and not the whole update request. Its reply names the enabled
    // change, so that one was recorded last.
    EXPECT_EQ(engine.request(13, "engine.undo"),
              reply(13, R"({"command":"output_mapping.set_surface_enabled","label":"Enable/disable mapping surface",)"
                        R"("undo":true})"));

    // The surface still exists, because the undo above took back its enabled change and not its
    // creation.
    EXPECT_EQ(engine.request(14, "output_mapping.add_surface",
                             "{" + main + R"(,"surface":{"id":"s1","name":"A","enabled":true}})"),
              error(14, -32000, "Surface id already exists"));
    EXPECT_EQ(engine.request(15, "output_mapping.add_surface", "{" + main + R"(,"surface":{"id":"s2","name":"B"}})"),
              error(15, -32602, "Invalid surface: missing field `enabled`"));
    // The list must hold each current surface once; naming the single surface twice does not
    // match.
    EXPECT_EQ(engine.request(16, "output_mapping.reorder_surfaces", "{" + main + R"(,"surface_ids":["s1","s1"]})"),
              error(16, -32000, "Surface id list does not match current surfaces"));
    // The updates are not all or nothing: the name is applied before the bad quad ends the
    // request, so an error reply can come with a changed surface.
    const auto renamed =
        engine.request(17, "output_mapping.update_surface",
                       "{" + main + R"(,"surface_id":"s1","updates":{"name":"Renamed","destination_quad":7}})");
    ASSERT_TRUE(renamed.has_value());
    // Searches for the start of the message, so the reason after the colon stays free to change.
    EXPECT_NE(renamed->find(R"("code":-32602,"message":"Invalid destination_quad: )"), std::string::npos) << *renamed;
    const json::Value after_rename = take_state(engine, 18);
    EXPECT_EQ(dumped(after_rename.find("output_mappings")->as_array()->at(0).find("surfaces")->as_array()->at(0),
                     "name"),
              R"("Renamed")");

    // An unknown surface ends the request with nothing changed; updates that are no object change nothing.
    const std::string entries = mapping_journal_count(engine, 30);
    EXPECT_EQ(engine.request(31, "output_mapping.update_surface",
                             "{" + main + R"(,"surface_id":"s9","updates":{"name":"X","opacity":2,"enabled":false}})"),
              error(31, -32000, "Surface not found"));
    EXPECT_EQ(engine.request(32, "output_mapping.update_surface", "{" + main + R"(,"surface_id":"s1","updates":[1]})"),
              reply(32, "null"));
    // Leaving the updates out is an error, while the array sent just before was accepted and
    // ignored.
    EXPECT_EQ(engine.request(33, "output_mapping.update_surface", "{" + main + R"(,"surface_id":"s1"})"),
              error(33, -32602, "Missing output_id, surface_id or updates"));
    // Neither the two refusals nor the ignored array added an undo step.
    EXPECT_EQ(mapping_journal_count(engine, 34), entries);

    EXPECT_EQ(engine.request(19, "output.update_registry", "{}"), error(19, -32602, "Missing outputs"));
    EXPECT_EQ(engine.request(20, "output.update_registry", R"({"outputs":[{"id":"a","name":"A"}]})"),
              error(20, -32602, "Invalid outputs: missing field `enabled`"));
    // An empty list is valid and replaces the registry, and the state then leaves the key out.
    EXPECT_EQ(engine.request(21, "output.update_registry", R"({"outputs":[]})"), reply(21, "null"));
    EXPECT_EQ(take_state(engine, 22).find("logical_outputs"), nullptr);
    // The same output id was accepted for edits before; with the registry emptied it is unknown,
    // so mapping requests depend on the registered outputs.
    EXPECT_EQ(engine.request(23, "output_mapping.set_enabled", "{" + main + R"(,"enabled":true})"),
              error(23, -32000, "Output not found"));
}

}  // namespace
}  // namespace tiberlin::e2e
