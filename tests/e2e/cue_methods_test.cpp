// The cue methods through the real binary: creating with the cue's full
// record as the reply, pasting and saving 32-bit values, moves and their
// refusals, cue.update's member rules, a media file's length, the armed
// cue's preload, and the cue tree of the state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "support/media_fixtures.hpp"

namespace tiberlin::e2e {
namespace {

std::string text_of(const json::Value& value, std::string_view member) {
    const json::Value* found = value.find(member);
    return found && found->as_string() ? *found->as_string() : std::string("<none>");
}

// Creates a cue and returns its id.
std::string create(EngineProcess& engine, std::uint64_t id, const std::string& params) {
    return text_of(result_of(engine.request(id, "cue.create", params)), "id");
}

// The state comes back by value. Whoever takes a pointer or reference into it with find must keep
// it in a named variable for as long as the pointer is used.
json::Value state_of(EngineProcess& engine, std::uint64_t id) { return result_of(engine.request(id, "engine.get_state")); }

// The cue as the state shows it.
json::Value cue_in_state(EngineProcess& engine, std::uint64_t id, const std::string& cue_id) {
    const json::Value state = state_of(engine, id);
    const json::Value* cues = state.find("cue_list") ? state.find("cue_list")->find("cues") : nullptr;
    // A state without a cue list, one whose list is not an array, and an id that is not in the
    // list all end in the same default value.
    if (!cues || !cues->as_array()) return {};
    for (const json::Value& cue : *cues->as_array()) {
        if (text_of(cue, "id") == cue_id) return cue;
    }
    return {};
}

// The tests take one count as a baseline and compare later ones with it plus the entries they
// expect. The 999 stands for a reply without an unsigned count, so that it is not mistaken for an
// empty journal.
std::uint64_t journal_count(EngineProcess& engine, std::uint64_t id) {
    const json::Value status = result_of(engine.request(id, "engine.journal_state"));
    const json::Value* count = status.find("count");
    return count && count->as_u64() ? *count->as_u64() : 999;
}

// Works on a parsed value and gives the keys in the order that value iterates them, whereas
// written_keys goes back to the reply text. Something that is not an object gives an empty list.
std::vector<std::string> keys_of(const json::Value& object) {
    std::vector<std::string> keys;
    if (const auto* members = object.as_object()) {
        for (const auto& [key, value] : *members) keys.push_back(key);
    }
    return keys;
}

// The member names of an object as the reply line writes them, in order.
std::vector<std::string> written_keys(const std::string& line) {
    auto parsed = json::from_text<json::Content>(line);
    // ASSERT_TRUE needs a function returning void, so the failure is recorded here and the
    // function then leaves by hand with an empty list.
    EXPECT_TRUE(parsed.has_value());
    std::vector<std::string> keys;
    if (!parsed) return keys;
    const auto* envelope = std::get_if<json::Content::Object>(&parsed->data);
    if (!envelope) return keys;
    for (const auto& [key, content] : *envelope) {
        const auto* result = std::get_if<json::Content::Object>(&content.data);
        // The other members of the envelope are passed over, and so is a result that is not an
        // object: an array or null gives no keys.
        if (key != "result" || !result) continue;
        for (const auto& [member, inner] : *result) keys.push_back(member);
    }
    return keys;
}

// Covers the shape of a created cue, the defaults for what a request leaves out, and where a
// single create and a batch differ in strictness.
TEST(CueMethods, CreateAnswersTheWholeCueWithItsMembersInOrder) {
    EngineProcess engine;
    const auto timer = engine.request(1, "cue.create", R"({"name":"T","cue_type":"timer"})");
    ASSERT_TRUE(timer.has_value());
    const std::vector<std::string> keys = written_keys(*timer);
    // The count is fatal because front and back below may not be called on an empty vector. A
    // member added to or removed from the cue record changes this number and probably the image
    // cue's 78 as well.
    ASSERT_EQ(keys.size(), 77u) << *timer;
    EXPECT_EQ(keys.front(), "audio_bus_id");
    EXPECT_EQ(keys.back(), "volume");
    // The order is plain byte order of the names, so a new member has to be written at its
    // alphabetical place and not at the end.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    const json::Value timer_cue = result_of(timer);
    // The request gave no duration, so 60000 is what a timer starts with.
    EXPECT_EQ(json::dump(*timer_cue.find("duration_ms")), "60000");
    EXPECT_EQ(text_of(timer_cue, "readiness"), "ready");

    const auto image = engine.request(2, "cue.create", R"({"name":"I","cue_type":"image"})");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(written_keys(*image).size(), 78u);
    // The raw line is searched instead of a parsed value, so the order of the nested members and
    // the spelling of the numbers count too: 0.0 would not match a plain 0.
    EXPECT_NE(image->find(R"("visual_geometry":{"crop":{"bottom":0.0,"left":0.0,"right":0.0,"top":0.0},)"
                          R"("fit_mode":"fit","opacity":1.0,"position_x":0.5,"position_y":0.5,)"
                          R"("rotation_degrees":0.0,"scale":1.0})"),
              std::string::npos)
        << *image;

    // Kinds are matched with their case: "Audio" is refused here, while a request with no cue_type
    // at all gives a group named "Untitled".
    EXPECT_EQ(engine.request(3, "cue.create", R"({"cue_type":"Audio"})"), error(3, -32602, "Invalid cue_type: Audio"));
    const json::Value group = result_of(engine.request(4, "cue.create", "{}"));
    EXPECT_EQ(text_of(group, "name"), "Untitled");
    EXPECT_EQ(text_of(group, "cue_type"), "group");

    // A memo has no media: the path is dropped.
    const json::Value memo = result_of(engine.request(5, "cue.create", R"({"cue_type":"memo","file_path":"/a.wav"})"));
    EXPECT_EQ(text_of(memo, "cue_type"), "memo");
    // The member must be there and hold null; leaving it out of the record would fail here.
    ASSERT_NE(memo.find("file_path"), nullptr);
    EXPECT_TRUE(memo.find("file_path")->is_null());

    // In a batch an unknown kind is a group; items must be an array.
    const json::Value batch = result_of(
        engine.request(6, "cue.create_many", R"({"items":[{"cue_type":"Audio","name":"B1"},7,{"cue_type":"wait"}]})"));
    // Each item gives one cue at its own position, even the bare 7, which is no object and comes
    // out as an "Untitled" cue. The size is checked first because the lines below index the array.
    ASSERT_TRUE(batch.as_array() && batch.as_array()->size() == 3) << json::dump(batch);
    EXPECT_EQ(text_of((*batch.as_array())[0], "cue_type"), "group");
    EXPECT_EQ(text_of((*batch.as_array())[1], "name"), "Untitled");
    EXPECT_EQ(text_of((*batch.as_array())[2], "cue_type"), "wait");
    EXPECT_EQ(engine.request(7, "cue.create_many", R"({"items":{}})"), error(7, -32602, "items array required"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

// A volume of 0.1 kept in 32 bits is about 0.100000001490116. Widened to 64 bits for the reply it
// prints as 0.10000000149011612, while the saved file has the shortest text that still names the
// same 32-bit value, 0.1.
TEST(CueMethods, PastedThirtyTwoBitValuesAnswerWideAndSaveShort) {
    EngineProcess engine;
    json::Value source = result_of(engine.request(1, "cue.create", R"({"name":"Ping","cue_type":"osc"})"));
    ASSERT_TRUE(source.is_object());
    // The record from cue.create is sent back with only these two members changed, so the paste
    // reads a complete cue.
    source["volume"] = json::Value(0.1);
    source["osc_arguments"] = json::Value::array({json::Value::object({{"type", "float"}, {"value", 0.1}})});

    // The second entry has a number for its id and is left out without failing the paste, hence
    // one copy for two entries. When no usable entry remains, as in the next request, the whole
    // paste is refused.
    const auto pasted = engine.request(2, "cue.paste", R"({"cues":[)" + json::dump(source) + R"(,{"id":3}]})");
    ASSERT_TRUE(pasted.has_value());
    const json::Value copies = result_of(pasted);
    ASSERT_TRUE(copies.as_array() && copies.as_array()->size() == 1) << *pasted;
    EXPECT_NE(pasted->find(R"("volume":0.10000000149011612)"), std::string::npos) << *pasted;
    EXPECT_NE(pasted->find(R"({"type":"float","value":0.10000000149011612})"), std::string::npos) << *pasted;

    EXPECT_EQ(engine.request(3, "cue.paste", R"({"cues":[{"id":3}]})"), error(3, -32602, "Missing cues"));

    const std::string path = (engine.root() / "show.json").string();
    EXPECT_EQ(engine.request(4, "project.save", R"({"path":")" + path + R"("})"), reply(4, "null"));
    // The file is opened right after the reply, so this relies on project.save having written it
    // by the time it answers.
    std::ifstream file(path);
    std::stringstream saved;
    saved << file.rdbuf();
    EXPECT_EQ(saved.str().find("0.10000000149011612"), std::string::npos);
    auto loaded = json::parse(saved.str());
    ASSERT_TRUE(loaded.has_value());
    const std::string copy_id = text_of((*copies.as_array())[0], "id");
    // The list is accepted either inside cue_list or at the top level of the saved document.
    const json::Value* cues = loaded->find("cue_list") ? loaded->find("cue_list")->find("cues") : loaded->find("cues");
    ASSERT_NE(cues, nullptr) << saved.str().substr(0, 400);
    bool found = false;
    for (const json::Value& cue : *cues->as_array()) {
        // The source cue is in the project as well and never got the 0.1, so the copy has to be
        // picked by its id. The found flag keeps the test from passing when the loop matches
        // nothing.
        if (text_of(cue, "id") != copy_id) continue;
        found = true;
        EXPECT_EQ(json::dump(*cue.find("volume")), "0.1");
        EXPECT_EQ(json::dump(*cue.find("osc_arguments")), R"([{"type":"float","value":0.1}])");
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

// Requests lacking a needed parameter answer -32602, while moves that are complete but not allowed
// answer -32000 with the reason. The refused moves come first, and the order checked afterwards
// starts from A, B.
TEST(CueMethods, MovesReadTheirPlacementAndPassRefusalsOn) {
    EngineProcess engine;
    const std::string a = create(engine, 1, R"({"name":"A","cue_type":"memo"})");
    const std::string b = create(engine, 2, R"({"name":"B","cue_type":"memo"})");

    EXPECT_EQ(engine.request(3, "cue.move", "{}"), error(3, -32602, "Missing cue_id or target_id"));
    // The expected message is a raw string, so its backslashes are real characters: the quotes
    // around the id stand escaped in the reply line.
    EXPECT_EQ(engine.request(4, "cue.move", R"({"cue_id":"nope","target_id":")" + a + R"("})"),
              error(4, -32000, R"(Cue not found: CueId(\"nope\"))"));
    EXPECT_EQ(engine.request(5, "cue.move", R"({"cue_id":")" + b + R"(","target_id":")" + a + R"(","position":"inside"})"),
              error(5, -32000, "Only Group cues can contain children"));
    EXPECT_EQ(engine.request(6, "cue.move_many", R"({"ids":[")" + a + R"("],"direction":"sideways"})"),
              error(6, -32000, "Invalid direction"));
    // An empty ids array counts as a missing one, even though the target is given.
    EXPECT_EQ(engine.request(7, "cue.move_many_to_target", R"({"ids":[],"target_id":")" + a + R"("})"),
              error(7, -32602, "Missing target_id or ids"));

    // INSIDE in capitals is no placement: before, as without one.
    EXPECT_EQ(engine.request(8, "cue.move", R"({"cue_id":")" + b + R"(","target_id":")" + a + R"(","position":"INSIDE"})"),
              reply(8, "null"));
    // The array below is a reference into this value, and its second cue is pasted further down,
    // so the state has to stay alive until then.
    const json::Value state = state_of(engine, 9);
    const auto& cues = *state.find("cue_list")->find("cues")->as_array();
    ASSERT_EQ(cues.size(), 2u);
    // B was created after A and now stands first, which shows that the move took place and went
    // before the target.
    EXPECT_EQ(text_of(cues[0], "id"), b);
    EXPECT_EQ(text_of(cues[1], "id"), a);

    // A paste without a placement lands after its target.
    const json::Value copies = result_of(
        engine.request(10, "cue.paste", R"({"target_id":")" + b + R"(","cues":[)" + json::dump(cues[1]) + "]}"));
    ASSERT_TRUE(copies.as_array() && copies.as_array()->size() == 1);
    const std::string copy = text_of((*copies.as_array())[0], "id");
    const json::Value pasted = state_of(engine, 11);
    const auto& order = *pasted.find("cue_list")->find("cues")->as_array();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(text_of(order[0], "id"), b);
    // The target is B, the first of two cues, so the copy has to land between them. With A as the
    // target, landing after it and being appended to the end would look the same.
    EXPECT_EQ(text_of(order[1], "id"), copy);
    EXPECT_EQ(text_of(order[2], "id"), a);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

// The steps build on each other: A and B are grouped, the group is dissolved, and A is then copied
// and deleted as an ordinary cue.
TEST(CueMethods, DeletingDuplicatingAndGroupingAnswerTheirShapes) {
    EngineProcess engine;
    const std::string a = create(engine, 1, R"({"name":"A","cue_type":"memo"})");
    const std::string b = create(engine, 2, R"({"name":"B","cue_type":"memo"})");

    EXPECT_EQ(engine.request(3, "cue.duplicate_many", R"({"ids":[]})"), error(3, -32602, "Missing ids"));
    EXPECT_EQ(engine.request(4, "cue.delete"), error(4, -32602, "Missing id"));
    // Ids that are not strings do not make this call fail: it answers null. cue.duplicate_many
    // above refuses an empty list, and cue.apply_properties_many refuses a list holding just a
    // number.
    EXPECT_EQ(engine.request(5, "cue.delete_many", R"({"ids":[1,2]})"), reply(5, "null"));

    const json::Value group =
        result_of(engine.request(6, "cue.group_from_selection", R"({"ids":[")" + a + R"(",")" + b + R"("]})"));
    EXPECT_EQ(text_of(group, "name"), "Group");
    const std::string group_id = text_of(group, "id");
    // The answer lists the released children in the order in which they were put into the group.
    EXPECT_EQ(engine.request(7, "cue.ungroup", R"({"id":")" + group_id + R"("})"),
              reply(7, R"([")" + a + R"(",")" + b + R"("])"));
    EXPECT_EQ(engine.request(8, "cue.ungroup", R"({"id":")" + a + R"("})"),
              error(8, -32000, "Only Group cues can be ungrouped"));

    // A memo without children is a subtree of one, so there is a single copy, and it must have an
    // id of its own.
    const json::Value copies = result_of(engine.request(9, "cue.duplicate_subtree", R"({"id":")" + a + R"("})"));
    ASSERT_TRUE(copies.as_array() && copies.as_array()->size() == 1);
    EXPECT_NE(text_of((*copies.as_array())[0], "id"), a);
    EXPECT_EQ(engine.request(10, "cue.delete", R"({"id":")" + a + R"("})"), reply(10, "null"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

// The bus has three cases: a string sets it, a missing member leaves it alone, and a value that is
// present but no string clears it.
TEST(CueMethods, ApplyPropertiesTellsAbsentFromClearingTheBus) {
    EngineProcess engine;
    const std::string a = create(engine, 1, R"({"name":"A","cue_type":"audio"})");
    EXPECT_EQ(engine.request(2, "cue.apply_properties",
                             R"({"id":")" + a + R"(","audio_bus_id":"mon","continue_mode":"auto","volume":0.5})"),
              reply(2, "null"));
    json::Value cue = cue_in_state(engine, 3, a);
    EXPECT_EQ(text_of(cue, "audio_bus_id"), "mon");
    // "auto" is not taken as a continue mode. The mode stays at manual, and the bus and volume
    // from the same request are applied all the same.
    EXPECT_EQ(text_of(cue, "continue_mode"), "manual");
    EXPECT_EQ(json::dump(*cue.find("volume")), "0.5");

    EXPECT_EQ(engine.request(4, "cue.apply_properties", R"({"id":")" + a + R"(","fade_in_ms":10})"), reply(4, "null"));
    EXPECT_EQ(text_of(cue_in_state(engine, 5, a), "audio_bus_id"), "mon");
    // The number 5 is not refused as a bad value: the request succeeds and the state then shows
    // the bus as null.
    EXPECT_EQ(engine.request(6, "cue.apply_properties", R"({"id":")" + a + R"(","audio_bus_id":5})"), reply(6, "null"));
    EXPECT_EQ(json::dump(*cue_in_state(engine, 7, a).find("audio_bus_id")), "null");
    EXPECT_EQ(engine.request(8, "cue.apply_properties_many", R"({"ids":[3]})"), error(8, -32602, "Missing ids"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

// A member with an unusable value is skipped while the rest of the request goes through, and the
// journal count shows how many separate edits one request makes.
TEST(CueMethods, UpdateAppliesEachMemberByItsRule) {
    EngineProcess engine;
    const std::string a = create(engine, 1, R"({"name":"A","cue_type":"osc"})");
    // The port is set to a valid value first, so that the 70000 sent later, above the 16-bit limit
    // of 65535, can be seen to leave 8000 in place.
    EXPECT_EQ(engine.request(2, "cue.update", R"({"id":")" + a + R"(","osc_port":8000})"), reply(2, "null"));
    const std::uint64_t entries = journal_count(engine, 2);

    // Only the id: nothing changes and nothing is journaled.
    EXPECT_EQ(engine.request(3, "cue.update", R"({"id":")" + a + R"("})"), reply(3, "null"));
    EXPECT_EQ(journal_count(engine, 4), entries);
    EXPECT_EQ(engine.request(5, "cue.update"), error(5, -32602, "Missing id"));
    // The phrases are valid in form, but the unknown id is refused before anything else is
    // applied. The text is shorter than the one cue.move gives for an unknown id.
    EXPECT_EQ(engine.request(6, "cue.update", R"({"id":"nope","phrases":[{"id":"p"}]})"),
              error(6, -32000, "Cue not found"));

    EXPECT_EQ(engine.request(7, "cue.update",
                             R"({"id":")" + a + R"(","name":null,"continue_mode":"Auto_Continue",)"
                             R"("semantic_tags":["intro","Intro","outro",3],"osc_port":70000,)"
                             R"("visual_output_target":"out-2","markers":[{"id":"m","name":"M","time_ms":5}],)"
                             R"("phrases":[{"id":"p","start_time_ms":500}],)"
                             R"("timecode_metadata":{"enabled":true}})"),
              reply(7, "null"));
    const json::Value cue = cue_in_state(engine, 8, a);
    EXPECT_EQ(text_of(cue, "name"), "A");
    EXPECT_EQ(text_of(cue, "continue_mode"), "manual");
    // Tags are compared without regard to case and the first spelling wins, so "Intro" falls to
    // "intro". The number 3 is dropped.
    EXPECT_EQ(json::dump(*cue.find("semantic_tags")), R"(["intro","outro"])");
    EXPECT_EQ(json::dump(*cue.find("osc_port")), "8000");
    EXPECT_EQ(text_of(cue, "visual_output_target"), "out-2");
    ASSERT_TRUE(cue.find("markers") && cue.find("markers")->as_array() && cue.find("markers")->as_array()->size() == 1);
    // The marker was sent without a color and got this default.
    EXPECT_EQ(text_of((*cue.find("markers")->as_array())[0], "color"), "#3b82f6");
    // The phrase and the timecode metadata are edits of their own after the main one.
    EXPECT_EQ(json::dump(*(*cue.find("phrases")->as_array())[0].find("end_time_ms")), "501");
    ASSERT_NE(cue.find("timecode_metadata"), nullptr);
    EXPECT_EQ(json::dump(*cue.find("timecode_metadata")->find("enabled")), "true");
    // All members of the main edit share one entry, however many there are. The phrases and the
    // timecode metadata add one each, which makes three.
    EXPECT_EQ(journal_count(engine, 9), entries + 3);

    // Clearing the metadata again is one more entry; clearing what is clear none.
    EXPECT_EQ(engine.request(10, "cue.update", R"({"id":")" + a + R"(","timecode_metadata":null,"ltc_output":null})"),
              reply(10, "null"));
    // Cleared metadata disappears from the record, unlike a cleared audio bus, which stays as a
    // member holding null.
    EXPECT_EQ(cue_in_state(engine, 11, a).find("timecode_metadata"), nullptr);
    EXPECT_EQ(journal_count(engine, 12), entries + 4);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

// Dumping the path as a JSON value adds the quotes and escapes what needs it, so the path can hold
// characters that are special in JSON.
std::string audio_cue_with(const std::filesystem::path& path) {
    return R"({"cue_type":"audio","name":"A","file_path":)" + json::dump(json::Value(path.string())) + "}";
}

TEST(CueMethods, ACueTakesTheLengthOfItsFileBeforeItsOffsetIsChecked) {
    tiberlin::testing::MediaFixtures fx("e2e-length");
    // Two channels of 48000 samples at 48000 Hz are one second of stereo, the 1000 ms expected
    // further down.
    const std::vector<std::int16_t> silence(2 * 48000, 0);
    const std::filesystem::path second = fx.wav_s16("one.wav", 48000, 2, silence);
    const std::filesystem::path missing = fx.path("missing.wav");
    EngineProcess engine;

    const json::Value created = result_of(engine.request(1, "cue.create", audio_cue_with(fx.tone_wav())));
    EXPECT_EQ(json::dump(*created.find("duration_ms")), "2500");
    // A file that is not there does not stop the cue from being created: the path is kept and the
    // length is 0.
    const json::Value lost = result_of(engine.request(2, "cue.create", audio_cue_with(missing)));
    EXPECT_EQ(text_of(lost, "file_path"), missing.string());
    EXPECT_EQ(json::dump(*lost.find("duration_ms")), "0");

    const std::string a = text_of(created, "id");
    // The offset of 2000 fits the first file's 2500 ms. It is set now so that the switch to the
    // 1000 ms file leaves it beyond the end, where it falls back to 0.
    EXPECT_EQ(engine.request(3, "cue.update", R"({"id":")" + a + R"(","start_offset_ms":2000})"), reply(3, "null"));
    const std::string to_second = R"({"id":")" + a + R"(","file_path":)" + json::dump(json::Value(second.string())) + "}";
    EXPECT_EQ(engine.request(4, "cue.update", to_second), reply(4, "null"));
    const json::Value shorter = cue_in_state(engine, 5, a);
    EXPECT_EQ(json::dump(*shorter.find("duration_ms")), "1000");
    EXPECT_EQ(json::dump(*shorter.find("start_offset_ms")), "0");
    // The offset must lie strictly below the length, so 1000 in a cue of 1000 ms is already
    // refused.
    EXPECT_EQ(engine.request(6, "cue.update", R"({"id":")" + a + R"(","start_offset_ms":1000})"),
              error(6, -32000, "Start offset must be less than duration"));
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

// The armed cue's file is decoded ahead of GO; what cannot be decoded is
// logged with the decoder's reason.
TEST(CueMethods, TheArmedCuesFileIsDecodedAheadOfGo) {
    tiberlin::testing::MediaFixtures fx("e2e-preload");
    const std::string noise = fx.random_wav().string();
    const std::string flac = fx.tone_flac().string();
    EngineProcess engine;

    const std::string bad = create(engine, 1, audio_cue_with(noise));
    const std::string good = create(engine, 2, audio_cue_with(flac));
    // Arming answers null even though the file cannot be decoded; the failure shows up only in the
    // log.
    EXPECT_EQ(engine.request(3, "engine.arm_cue", R"({"id":")" + bad + R"("})"), reply(3, "null"));
    // The expected text stops at the colon after the path, so the decoder's own wording of the
    // reason is not fixed by this test.
    EXPECT_TRUE(engine.wait_for_log("Audio preload failed for " + noise + ": Failed to decode audio file '" + noise +
                                    "': "))
        << engine.stderr_text();
    EXPECT_EQ(engine.request(4, "engine.arm_cue", R"({"id":")" + good + R"("})"), reply(4, "null"));
    // Without an audio backend the opened file is counted, then closed. The
    // first cue's preload may be asked again as it is armed anew, and its
    // second failure taken in with this result.
    EXPECT_TRUE(engine.wait_for_log(" completed=1 failed="))
        << engine.stderr_text();
    // This is looked up only after the completed preload has been logged; any earlier, the missing
    // line would prove nothing.
    EXPECT_EQ(engine.stderr_text().find("Audio preload failed for " + flac), std::string::npos);
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

// A1 is created last but belongs to A, so the tree's order differs from the order of creation and
// cannot be had by listing the cues as they came.
TEST(CueMethods, TheCueTreeListsGroupsBeforeTheirChildrenWithDepths) {
    EngineProcess engine;
    const std::string g = create(engine, 1, R"({"name":"G","cue_type":"group"})");
    const std::string a = create(engine, 2, R"({"name":"A","cue_type":"group","parent_id":")" + g + R"("})");
    const std::string b = create(engine, 3, R"({"name":"B","cue_type":"memo","parent_id":")" + g + R"("})");
    const std::string a1 = create(engine, 4, R"({"name":"A1","cue_type":"memo","parent_id":")" + a + R"("})");

    const json::Value state = state_of(engine, 5);
    const json::Value* tree = state.find("cue_tree");
    ASSERT_TRUE(tree && tree->as_array());
    struct Row {
        std::string id;
        int depth;
    };
    // Each group is followed by its whole subtree before the next sibling: G at 0, its child A at
    // 1, A's child A1 at 2, then back to B at 1.
    const Row expected[] = {{g, 0}, {a, 1}, {a1, 2}, {b, 1}};
    // The sizes must match before the loop, which indexes the tree by the expected rows.
    ASSERT_EQ(tree->as_array()->size(), std::size(expected)) << json::dump(*tree);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const json::Value& row = (*tree->as_array())[i];
        // The whole list of names is compared, so a row with an added, missing or renamed member
        // fails.
        EXPECT_EQ(keys_of(row), (std::vector<std::string>{"collapsed", "cue_id", "depth", "has_children",
                                                          "parent_id", "visible"}));
        EXPECT_EQ(text_of(row, "cue_id"), expected[i].id) << i;
        EXPECT_EQ(json::dump(*row.find("depth")), std::to_string(expected[i].depth)) << i;
    }
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
