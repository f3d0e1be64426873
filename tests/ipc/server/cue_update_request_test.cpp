// Reading a cue.update request: each member's rule for leaving, setting and
// clearing its field, seen on a cue after the change list is applied, and
// the edits that follow the main one.

#include "ipc/server/cue_update_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ipc/server/params.hpp"
#include "json/json.hpp"

namespace tiberlin::ipc::server {
namespace {

json::Value parse_value(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

// An audio cue with a value in every member the cases below look at.
cue::Cue base_cue() {
    cue::Cue cue = cue::Cue::make("Base", cue::CueType::audio);
    cue.file_path = "a.wav";
    cue.audio_bus_id = "bus-1";
    cue.pre_wait_ms = 7;
    cue.volume = 0.5f;
    cue.continue_mode = cue::ContinueMode::auto_continue;
    cue.osc_port = 9000;
    cue.midi_channel = 3;
    cue.semantic_tags = {cue::SemanticTag::drop};
    cue.timer_overlay_size = cue::TimerOverlaySize::small;
    cue.start_condition = variables::CueCondition{};
    cue.prep_metadata = cue::PrepMetadata{};
    cue.runtime_actions = json::from_text<std::vector<variables::RuntimeAction>>(
                              R"([{"action":"reset_all_variables"}])")
                              .value_or(std::vector<variables::RuntimeAction>{});
    cue.timecode_trigger = cue::TimecodeTrigger{true, "00:00:01:00", cue::TimecodeTriggerPolicy::fire_once};
    return cue;
}

// The member of the cue, as written, after the update of `params`; "-" when
// the writer leaves it out (an empty action list, a missing record).
std::string member_after(std::string_view params, const std::string& member) {
    const json::Value value = parse_value(params);
    cue::Cue cue = base_cue();
    core::apply_cue_update(cue, read_cue_update(Params(value), nullptr).update);
    const json::Value written = json::to_value(cue);
    const json::Value* found = written.find(member);
    return found ? json::dump(*found) : "-";
}

struct MemberCase {
    const char* params;
    const char* member;
    const char* expected;  // as written; "-" for left out
};

TEST(CueUpdateRequest, EachMemberLeavesSetsOrClearsByItsRule) {
    const MemberCase cases[] = {
        // set: only a value of the expected type changes the field
        {R"({})", "name", R"("Base")"},
        {R"({"name":"New"})", "name", R"("New")"},
        {R"({"name":null})", "name", R"("Base")"},
        {R"({"name":3})", "name", R"("Base")"},
        {R"({"pre_wait_ms":500})", "pre_wait_ms", "500"},
        {R"({"pre_wait_ms":-1})", "pre_wait_ms", "7"},
        {R"({"pre_wait_ms":500.0})", "pre_wait_ms", "7"},
        {R"({"pre_wait_ms":"500"})", "pre_wait_ms", "7"},
        {R"({"volume":0.25})", "volume", "0.25"},
        {R"({"volume":null})", "volume", "0.5"},
        // a number beyond a 32-bit float is no value
        {R"({"volume":1e39})", "volume", "0.5"},
        // integers beyond their member are never cut to their low bits
        {R"({"osc_port":70000})", "osc_port", "9000"},
        {R"({"osc_port":9001})", "osc_port", "9001"},
        {R"({"midi_channel":300})", "midi_channel", "3"},
        {R"({"midi_channel":16})", "midi_channel", "16"},
        // set or clear: absent leaves, the type sets, anything else clears
        {R"({"file_path":"b.wav"})", "file_path", R"("b.wav")"},
        {R"({"file_path":null})", "file_path", "null"},
        {R"({"file_path":5})", "file_path", "null"},
        {R"({"audio_bus_id":false})", "audio_bus_id", "null"},
        {R"({"audio_bus_id":"bus-2"})", "audio_bus_id", R"("bus-2")"},
        // enumerated texts: unknown texts give the first value, non-texts leave
        {R"({"continue_mode":"auto_follow"})", "continue_mode", R"("auto_follow")"},
        {R"({"continue_mode":"Auto_Continue"})", "continue_mode", R"("manual")"},
        {R"({"continue_mode":1})", "continue_mode", R"("auto_continue")"},
        {R"({"timer_overlay_size":"huge"})", "timer_overlay_size", R"("large")"},
        {R"({"timer_overlay_size":"medium"})", "timer_overlay_size", R"("medium")"},
        {R"({"timer_start_mode":"manual"})", "timer_start_mode", R"("manual")"},
        {R"({"audio_output_route":"preview"})", "audio_output_route", R"("preview")"},
        {R"({"audio_output_route":"speakers"})", "audio_output_route", R"("master")"},
        {R"({"audio_output_route":null})", "audio_output_route", "null"},
        // an output id stays an output id
        {R"({"visual_output_target":"out-2"})", "visual_output_target", R"("out-2")"},
        {R"({"visual_output_target":"none"})", "visual_output_target", R"("none")"},
        {R"({"visual_output_target":2})", "visual_output_target", "null"},
        // record: reads, or clears
        {R"({"start_condition":{"operator":"or","conditions":[]}})", "start_condition",
         R"({"conditions":[],"operator":"or"})"},
        {R"({"start_condition":"x"})", "start_condition", "-"},
        {R"({"start_condition":null})", "start_condition", "-"},
        {R"({"runtime_actions":null})", "runtime_actions", "-"},
        {R"({"runtime_actions":[{"action":"nope"}]})", "runtime_actions", "-"},
        // structured members
        {R"({"semantic_tags":["intro","Intro","outro",3]})", "semantic_tags", R"(["intro","outro"])"},
        {R"({"semantic_tags":"intro"})", "semantic_tags", R"(["drop"])"},
        {R"({"timecode_trigger":{"enabled":true}})", "timecode_trigger", "null"},
        {R"({"timecode_trigger":{"timecode":"00:00:02:00","policy":"fire_every_pass"}})", "timecode_trigger",
         R"({"enabled":false,"policy":"fire_every_pass","timecode":"00:00:02:00"})"},
        {R"({"prep_metadata":7})", "prep_metadata", "-"},
    };
    for (const MemberCase& c : cases) {
        EXPECT_EQ(member_after(c.params, c.member), c.expected) << c.params;
    }
}

TEST(CueUpdateRequest, FollowUpEditsAreGivenOnlyForTheirMembers) {
    const json::Value none = parse_value(R"({"phrases":{},"name":"x"})");
    const CueUpdateRequest absent = read_cue_update(Params(none), nullptr);
    EXPECT_FALSE(absent.timecode_metadata.has_value());
    EXPECT_FALSE(absent.ltc_output.has_value());
    EXPECT_FALSE(absent.phrases.has_value());  // only an array is a list of phrases

    const json::Value cleared = parse_value(R"({"timecode_metadata":null,"ltc_output":"x","phrases":[{"name":"no id"}]})");
    const CueUpdateRequest clearing = read_cue_update(Params(cleared), nullptr);
    ASSERT_TRUE(clearing.timecode_metadata.has_value());
    EXPECT_FALSE(clearing.timecode_metadata->has_value());
    ASSERT_TRUE(clearing.ltc_output.has_value());
    EXPECT_FALSE(clearing.ltc_output->has_value());
    ASSERT_TRUE(clearing.phrases.has_value());
    EXPECT_TRUE(clearing.phrases->empty());

    const json::Value set = parse_value(R"({"timecode_metadata":{"enabled":true,"offset_ms":-20}})");
    const CueUpdateRequest setting = read_cue_update(Params(set), nullptr);
    ASSERT_TRUE(setting.timecode_metadata && *setting.timecode_metadata);
    EXPECT_TRUE((*setting.timecode_metadata)->enabled);
    EXPECT_EQ((*setting.timecode_metadata)->offset_ms, -20);
}

TEST(CueUpdateRequest, BeatGridIsMergedIntoTheCurrentGridOrClears) {
    const json::Value empty = parse_value(R"({"beat_grid":{}})");
    const core::CueUpdate fresh = read_cue_update(Params(empty), nullptr).update;
    ASSERT_TRUE(fresh.beat_grid.sets());
    EXPECT_EQ(fresh.beat_grid.value().bpm, 120.0);
    EXPECT_EQ(fresh.beat_grid.value().time_signature_numerator, 4);
    EXPECT_FALSE(fresh.beat_grid.value().enabled);
    EXPECT_EQ(fresh.beat_grid.value().source, cue::BeatGridSource::default_);

    cue::BeatGrid current;
    current.bpm = 98.0;
    current.enabled = true;
    const json::Value tempo = parse_value(R"({"beat_grid":{"bpm":140,"enabled":true}})");
    const core::CueUpdate merged = read_cue_update(Params(tempo), &current).update;
    ASSERT_TRUE(merged.beat_grid.sets());
    EXPECT_EQ(merged.beat_grid.value().bpm, 140.0);

    const json::Value cleared = parse_value(R"({"beat_grid":[]})");
    const core::CueUpdate clearing = read_cue_update(Params(cleared), &current).update;
    EXPECT_FALSE(clearing.beat_grid.leaves());
    EXPECT_FALSE(clearing.beat_grid.sets());

    const json::Value untouched = parse_value(R"({"name":"x"})");
    EXPECT_TRUE(read_cue_update(Params(untouched), &current).update.beat_grid.leaves());
}

}  // namespace
}  // namespace tiberlin::ipc::server
