// The pure side of the console adapters (Resolume, grandMA3): the current
// cue, the state bundles, the transport events between two snapshots, the
// Resolume clip and opacity messages and the grandMA3 semantic events.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outputs/ma3/mapping.hpp"
#include "outputs/osc/feed_bundle.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "outputs/resolume/follow_rules.hpp"
#include "outputs/resolume/mapping.hpp"
#include "showfeed/snapshot.hpp"

namespace tiberlin::outputs::resolume {
namespace {

using cue::CueCategory;
using cue::SemanticTag;
using osc::OscMessage;
using osc::OscType;
using showfeed::ShowFeedCue;
using showfeed::ShowFeedCueStatus;
using showfeed::ShowFeedSnapshot;

ShowFeedCue mapping_cue(std::string id, ShowFeedCueStatus status = ShowFeedCueStatus::running) {
    ShowFeedCue c;
    c.id = cue::CueId(id);
    c.title = "Title " + id;
    c.status = status;
    return c;
}

// Fills in only the id lists and the armed id. current_cues stays empty, because the transport
// events are worked out from ids alone.
ShowFeedSnapshot running(std::vector<std::string> running_ids, std::vector<std::string> paused_ids = {},
                         std::optional<std::string> armed = std::nullopt) {
    ShowFeedSnapshot s;
    s.running_cue_ids = std::move(running_ids);
    s.paused_cue_ids = std::move(paused_ids);
    s.armed_cue_id = std::move(armed);
    return s;
}

// Throws if the index is too large or the element is a nested bundle, so a wrong bundle ends the
// test and is not read past its end.
const OscMessage& message_at(const osc::OscBundle& bundle, std::size_t i) {
    return std::get<OscMessage>(bundle.content.at(i).value);
}

// running_cue_ids decides, not the order of current_cues: with entries A, B and running B, A the
// result is B. An id without an entry cannot be returned: X is passed over for the armed A, and an
// armed Y without an entry leaves a null pointer.
TEST(ConsoleFollowRules, CurrentCueIsTheFirstRunningEntryElseTheArmedOne) {
    ShowFeedSnapshot s;
    s.current_cues = {mapping_cue("A"), mapping_cue("B")};
    s.running_cue_ids = {"B", "A"};
    ASSERT_NE(current_cue(s), nullptr);
    EXPECT_EQ(current_cue(s)->id.str(), "B");

    s.current_cues = {mapping_cue("A", ShowFeedCueStatus::armed)};
    s.running_cue_ids = {"X"};
    s.armed_cue_id = "A";
    ASSERT_NE(current_cue(s), nullptr);
    EXPECT_EQ(current_cue(s)->id.str(), "A");
    // Message 2 is the status. An armed cue that stands in shows its own status and not "idle".
    EXPECT_EQ(message_at(mapping::snapshot_to_bundle(s), 2).arguments[0], OscType::of_string("armed"));

    s.armed_cue_id = "Y";  // armed without an entry
    EXPECT_EQ(current_cue(s), nullptr);
}

TEST(ConsoleFollowRules, TextFormsAreTheFeedSpellings) {
    EXPECT_EQ(json::spelling(ShowFeedCueStatus::pre_waiting), "pre_waiting");
    EXPECT_EQ(json::spelling(ShowFeedCueStatus::fading_out), "fading_out");
    EXPECT_EQ(json::spelling(CueCategory::presentation), "presentation");
    // Tags are joined with a comma and no space, in the order given and not sorted; an empty list
    // gives an empty text.
    EXPECT_EQ(tags_text({}), "");
    EXPECT_EQ(tags_text({SemanticTag::intro, SemanticTag::blackout, SemanticTag::scene}), "intro,blackout,scene");
    EXPECT_EQ(tags_text({SemanticTag::intermission}), "intermission");
}

TEST(ConsoleFollowRules, TransportEventsBetweenTwoSnapshots) {
    using Events = std::vector<std::string_view>;
    struct Case {
        const char* name;
        std::optional<ShowFeedSnapshot> previous;
        ShowFeedSnapshot current;
        Events events;          // without take_next
        // take_next means that the armed id changed to another cue while the running cues stayed
        // the same and there was at least one. A to B with X running gives it, and so does none to
        // B; clearing the armed id, or starting Y at the same time, does not.
        Events with_take_next;  // grandMA3
    };
    // Some rows carry the finer rules. Two stops that leave nothing running add a panic, one stop
    // does not. A cue that goes from paused to running gives go and also resume, while one that
    // goes from running to paused gives pause and no stop. Without a previous snapshot, three
    // running cues make a single go. The change from X to Y reports go before stop.
    const std::vector<Case> cases = {
        {"first snapshot, three running", std::nullopt, running({"A", "B", "C"}), {"go"}, {"go"}},
        {"first snapshot, nothing running", std::nullopt, running({}, {}, "A"), {}, {}},
        {"pause one, stop the other", running({"A", "B"}), running({}, {"A"}), {"stop", "pause"}, {"stop", "pause"}},
        {"stop two", running({"A", "B"}), running({}), {"stop", "stop", "panic"}, {"stop", "stop", "panic"}},
        {"stop one", running({"A"}), running({}), {"stop"}, {"stop"}},
        {"resume", running({}, {"A"}), running({"A"}), {"go", "resume"}, {"go", "resume"}},
        {"two start", running({}), running({"A", "B"}), {"go", "go"}, {"go", "go"}},
        {"a repeated id counts once", running({"A"}), running({"A", "B", "B"}), {"go"}, {"go"}},
        {"take next", running({"X"}, {}, "A"), running({"X"}, {}, "B"), {}, {"take_next"}},
        {"take next from none armed", running({"X"}), running({"X"}, {}, "B"), {}, {"take_next"}},
        {"more running", running({"X"}, {}, "A"), running({"X", "Y"}, {}, "B"), {"go"}, {"go"}},
        {"nothing running", running({}, {}, "A"), running({}, {}, "B"), {}, {}},
        {"armed cleared", running({"X"}, {}, "A"), running({"X"}), {}, {}},
        {"armed unchanged", running({"X"}, {}, "A"), running({"X"}, {}, "A"), {}, {}},
        {"other cue runs", running({"X"}, {}, "A"), running({"Y"}, {}, "B"), {"go", "stop"}, {"go", "stop"}},
        {"first snapshot has no take next", std::nullopt, running({"X"}, {}, "B"), {"go"}, {"go"}},
    };
    for (const auto& c : cases) {
        // A null pointer stands for the first snapshot, which has nothing to be compared with.
        const ShowFeedSnapshot* previous = c.previous ? &*c.previous : nullptr;
        EXPECT_EQ(transport_events(previous, c.current, false), c.events) << c.name;
        EXPECT_EQ(transport_events(previous, c.current, true), c.with_take_next) << c.name;
    }
}

TEST(ResolumeMapping, EmptySnapshotGivesTheIdleBundle) {
    ShowFeedSnapshot s;
    s.timestamp_ms = 1'700'000'000'500;
    const auto bundle = mapping::snapshot_to_bundle(s);
    // 0xe8fe6f80 is 3,908,988,800, the 1,700,000,000 s of the snapshot plus the 2,208,988,800 s
    // from 1900 to 1970; 0x80000000 is half of the 2^32 range, for 500 ms.
    EXPECT_EQ(bundle.time, (osc::OscTime{0xe8fe6f80u, 0x80000000u}));
    const std::vector<osc::OscPacket> expected = {
        OscMessage{"/lumatrel/resolume/current/title", {OscType::of_string("")}},
        OscMessage{"/lumatrel/resolume/current/id", {OscType::of_string("")}},
        OscMessage{"/lumatrel/resolume/current/status", {OscType::of_string("idle")}},
        OscMessage{"/lumatrel/resolume/current/intensity", {OscType::of_float(0.0f)}},
        OscMessage{"/lumatrel/resolume/current/category", {OscType::of_string("")}},
        OscMessage{"/lumatrel/resolume/semantic/tags", {OscType::of_string("")}},
        OscMessage{"/lumatrel/resolume/semantic/transition", {OscType::of_bool(false)}},
        OscMessage{"/lumatrel/resolume/semantic/critical", {OscType::of_bool(false)}},
        OscMessage{"/lumatrel/resolume/intensity/master", {OscType::of_float(0.0f)}},
    };
    EXPECT_EQ(bundle.content, expected);
    // 16 bytes of bundle header, a 4-byte length for each of the 9 messages and 400 bytes of
    // messages. The title message, for example, is 36 bytes of padded address, 4 of type tag and 4
    // for the empty string, 44 in all.
    EXPECT_EQ(osc::encode_packet(bundle).value().size(), 452u);
}

TEST(ResolumeMapping, CurrentCueFillsTheBundle) {
    ShowFeedSnapshot s;
    auto a = mapping_cue("A");
    a.semantic_tags = {SemanticTag::chorus, SemanticTag::drop};
    a.category = CueCategory::lighting;
    a.intensity_level = 0.75f;
    a.is_critical = true;
    s.current_cues = {a};
    // The entry alone is not enough: the cue becomes current through its id in the running list.
    s.running_cue_ids = {"A"};
    const auto bundle = mapping::snapshot_to_bundle(s);
    // Stops here on a wrong count, since the lines below find the messages by position.
    ASSERT_EQ(bundle.content.size(), 9u);
    EXPECT_EQ(message_at(bundle, 0).arguments[0], OscType::of_string("Title A"));
    EXPECT_EQ(message_at(bundle, 1).arguments[0], OscType::of_string("A"));
    EXPECT_EQ(message_at(bundle, 2).arguments[0], OscType::of_string("running"));
    EXPECT_EQ(message_at(bundle, 3).arguments[0], OscType::of_float(0.75f));
    EXPECT_EQ(message_at(bundle, 4).arguments[0], OscType::of_string("lighting"));
    EXPECT_EQ(message_at(bundle, 5).arguments[0], OscType::of_string("chorus,drop"));
    EXPECT_EQ(message_at(bundle, 6).arguments[0], OscType::of_bool(false));
    EXPECT_EQ(message_at(bundle, 7).arguments[0], OscType::of_bool(true));
    // The master intensity repeats the current cue's level.
    EXPECT_EQ(message_at(bundle, 8).arguments[0], OscType::of_float(0.75f));
}

TEST(ResolumeMapping, SemanticTriggersFollowTheTagsInOrder) {
    const auto connect = [](int layer, int clip) -> osc::OscPacket {
        return OscMessage{"/composition/layers/" + std::to_string(layer) + "/clips/" + std::to_string(clip) +
                              "/connect",
                          {OscType::of_float(1.0f)}};
    };
    const auto opacity = [](int layer, float value) -> osc::OscPacket {
        return OscMessage{"/composition/layers/" + std::to_string(layer) + "/video/opacity",
                          {OscType::of_float(value)}};
    };
    struct Case {
        std::vector<SemanticTag> tags;
        std::vector<osc::OscPacket> packets;
    };
    // On layer 1, intro starts clip 1, verse 2, chorus 3, drop 4 and ambient 5; transition starts
    // clip 1 of layer 2. Blackout makes two packets, as it sets layers 1 and 2 to 0, while speech
    // and impact set layer 1 to 0.3 and 1.0. A repeated tag is sent again, so speech, impact,
    // speech ends at 0.3. Scene, outro and intermission have no message.
    const std::vector<Case> cases = {
        {{SemanticTag::intro, SemanticTag::blackout, SemanticTag::scene},
         {connect(1, 1), opacity(1, 0.0f), opacity(2, 0.0f)}},
        {{SemanticTag::verse, SemanticTag::chorus, SemanticTag::drop, SemanticTag::transition, SemanticTag::ambient},
         {connect(1, 2), connect(1, 3), connect(1, 4), connect(2, 1), connect(1, 5)}},
        {{SemanticTag::speech, SemanticTag::impact, SemanticTag::speech},
         {opacity(1, 0.3f), opacity(1, 1.0f), opacity(1, 0.3f)}},
        {{SemanticTag::outro, SemanticTag::intermission, SemanticTag::scene}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        auto cue = mapping_cue("A");
        cue.semantic_tags = c.tags;
        EXPECT_EQ(mapping::semantic_triggers(cue), c.packets) << tags_text(c.tags);
    }
    EXPECT_EQ(mapping::intensity_output(1.5f),
              std::vector<OscMessage>{std::get<OscMessage>(opacity(1, 1.5f).value)});  // not clamped
}

}  // namespace
}  // namespace tiberlin::outputs::resolume

namespace tiberlin::outputs::ma3 {
namespace {

using mapping::SemanticEvent;
using mapping::SemanticState;
using osc::OscMessage;
using osc::OscType;

TEST(Ma3Mapping, EmptySnapshotGivesTheIdleBundle) {
    showfeed::ShowFeedSnapshot s;
    s.timestamp_ms = 1'700'000'000'500;
    const auto bundle = mapping::snapshot_to_bundle(s);
    EXPECT_EQ(bundle.time, (osc::OscTime{0xe8fe6f80u, 0x80000000u}));
    const std::vector<osc::OscPacket> expected = {
        OscMessage{"/lumatrel/show/locked", {OscType::of_bool(false)}},
        OscMessage{"/lumatrel/show/running_count", {OscType::of_int(0)}},
        OscMessage{"/lumatrel/cue/current/title", {OscType::of_string("")}},
        OscMessage{"/lumatrel/cue/current/id", {OscType::of_string("")}},
        OscMessage{"/lumatrel/cue/current/status", {OscType::of_string("idle")}},
        OscMessage{"/lumatrel/cue/current/intensity", {OscType::of_float(0.0f)}},
        OscMessage{"/lumatrel/cue/current/category", {OscType::of_string("")}},
        OscMessage{"/lumatrel/semantic/tag", {OscType::of_string("")}},
        OscMessage{"/lumatrel/semantic/transition", {OscType::of_bool(false)}},
        OscMessage{"/lumatrel/semantic/critical", {OscType::of_bool(false)}},
        OscMessage{"/lumatrel/intensity/master", {OscType::of_float(0.0f)}},
    };
    EXPECT_EQ(bundle.content, expected);
    // 16 bytes of header, 11 lengths of 4 bytes and 400 bytes of messages, by the same padding
    // rules as in the Resolume bundle.
    EXPECT_EQ(osc::encode_packet(bundle).value().size(), 460u);

    // The lock and the running count do not depend on a current cue.
    s.show_mode_locked = true;
    // X and Y have no entries in current_cues, so they count as two running cues but give no
    // current cue.
    s.running_cue_ids = {"X", "Y"};
    const auto locked = mapping::snapshot_to_bundle(s);
    EXPECT_EQ(std::get<OscMessage>(locked.content[0].value).arguments[0], OscType::of_bool(true));
    EXPECT_EQ(std::get<OscMessage>(locked.content[1].value).arguments[0], OscType::of_int(2));
    EXPECT_EQ(std::get<OscMessage>(locked.content[3].value).arguments[0], OscType::of_string(""));
}

TEST(Ma3Mapping, SemanticEventsBetweenTwoStates) {
    const auto state = [](std::optional<std::string> id, std::string tags = "", float intensity = 0.0f,
                          bool transition = false) {
        SemanticState s;
        s.cue_id = std::move(id);
        s.tags = std::move(tags);
        // The category follows the id, so a switch between a cue and none changes both.
        s.category = s.cue_id ? "music" : "";
        s.intensity = intensity;
        s.is_transition = transition;
        return s;
    };
    using Events = std::vector<SemanticEvent>;
    struct Case {
        const char* name;
        SemanticState stored;
        SemanticState next;
        // Answers a different question from the event list: a state can differ from the stored one
        // and still cause no event.
        bool unchanged;
        Events events;
    };
    auto critical = state("A", "intro", 0.5f);
    critical.is_critical = true;
    // Intensity has two limits. A step of 0.0005 counts as no change at all; a step of 0.01 is a
    // change but raises no IntensityChanged yet; 0.02 does. A flag that flips alone is also a
    // change without an event. On a switch from A to B the new cue's events come first and
    // CueStopped for A last, and CueTransition appears because B is a transition.
    const std::vector<Case> cases = {
        {"A to B, B a transition", state("A"), state("B", "", 0.0f, true), false,
         {{"CueStarted", "B"}, {"CueTransition", "B"}, {"CueStopped", "A"}}},
        {"A to none", state("A"), state(std::nullopt), false, {{"CueStopped", "A"}}},
        {"none to B", state(std::nullopt), state("B"), false, {{"CueStarted", "B"}}},
        {"tags and intensity", state("A", "intro", 0.5f), state("A", "drop", 0.52f), false,
         {{"SemanticTagChanged", "A"}, {"IntensityChanged", "A"}}},
        {"intensity at the threshold", state("A", "", 0.0f), state("A", "", 0.01f), false, {}},
        {"intensity below the noise", state("A", "", 0.5f), state("A", "", 0.5005f), true, {}},
        {"a flag alone", state("A", "intro", 0.5f), critical, false, {}},
        {"nothing at all", state(std::nullopt), state(std::nullopt), true, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mapping::unchanged(c.stored, c.next), c.unchanged) << c.name;
        EXPECT_EQ(mapping::semantic_events(c.stored, c.next), c.events) << c.name;
    }
    // The name of the event is the first argument and the cue id the second.
    EXPECT_EQ(mapping::semantic_event("CueStarted", "B"),
              (OscMessage{"/lumatrel/semantic/event", {OscType::of_string("CueStarted"), OscType::of_string("B")}}));
}

}  // namespace
}  // namespace tiberlin::outputs::ma3
