/*
 * Checks the way from a hardware profile document to decoded control events and back to feedback
 * messages. A document is read into a HardwareProfile, whose decode takes an inbox candidate,
 * finds the control that its MIDI summary or OSC address belongs to, and returns an event with a
 * scaled value; encode_feedback turns a control key and a state into a message. A registry chooses
 * an adapter or a profile by the candidate's profile id. The built-in profiles are loaded once and
 * shared read-only, and tests that change a registry make their own. The last test sends random
 * summaries and damaged documents through the same functions.
 */
#include "inputs/profiles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "inputs/payload_summary.hpp"

namespace tiberlin::inputs {
namespace {

using cue::MidiMessageType;
using triggers::TriggerInboxCandidate;
using triggers::TriggerInputProtocol;

// The static is filled on the first call and lives until the program ends, so references into it
// stay valid in every test. It is handed out as const because the tests share it.
const HardwareProfileRegistry& builtin() {
    static const HardwareProfileRegistry registry = [] {
        HardwareProfileRegistry r;
        r.load_builtin_profiles();
        return r;
    }();
    return registry;
}

// An unknown id records a failure and yields a blank profile, so the caller can go on with a valid
// reference. A fatal ASSERT cannot be used here, since it returns without a value.
const HardwareProfile& builtin(std::string_view id) {
    const HardwareProfile* profile = builtin().find(id);
    EXPECT_NE(profile, nullptr) << id;
    static const HardwareProfile none;
    return profile ? *profile : none;
}

// A MIDI candidate as the MIDI listener writes it.
TriggerInboxCandidate midi_candidate(std::string payload, std::optional<std::string> profile_id = std::nullopt) {
    TriggerInboxCandidate c;
    c.protocol = TriggerInputProtocol::midi;
    // The name stays the same whatever the payload is, so a control found by decoding can't have
    // come from it.
    c.display_name = "note_on Ch1 0";
    c.payload_summary = std::move(payload);
    c.profile_id = std::move(profile_id);
    return c;
}

TriggerInboxCandidate osc_candidate(std::string address, std::optional<std::string> value) {
    TriggerInboxCandidate c;
    c.protocol = TriggerInputProtocol::osc;
    c.display_name = std::move(address);
    c.value_summary = std::move(value);
    // Decoding is expected to overwrite this with osc_message, whereas a MIDI candidate keeps a
    // message type that it already has.
    c.message_type = "something";
    c.profile_id = "test";
    return c;
}

// Folds no event and an event's control id into one optional, so that a table can state both
// outcomes in one column.
std::optional<std::string> decoded_control(const HardwareProfile& profile, const std::string& payload) {
    auto event = profile.decode(midi_candidate(payload, profile.id));
    if (!event) return std::nullopt;
    return event->logical_control_id;
}

// Reads the documents afresh and compares each result with the registry's copy, so the reader and
// the loader are checked against each other as well as against the literals.
TEST(BuiltinProfiles, AllThreeReadInOrderWithTheirControls) {
    const auto& documents = builtin_profile_documents();
    // The number beside an id is how many controls the profile has.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"ah_sq", 8}, {"akai_apc_mini_mkii", 23}, {"soundswitch_control_one", 15}};
    // Has to be fatal, because the loop uses the index of a document for the expected list too.
    ASSERT_EQ(documents.size(), expected.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        auto profile = read_profile_document(documents[i]);
        // The streamed part of an assertion runs on failure alone, so error() is read just when
        // there is an error to read.
        ASSERT_TRUE(profile.has_value()) << expected[i].first << ": " << profile.error();
        EXPECT_EQ(profile->id, expected[i].first);
        EXPECT_EQ(profile->controls.size(), expected[i].second) << profile->id;
        EXPECT_EQ(profile->version, "1");
        EXPECT_EQ(profile->transport, ProfileTransport::midi);
        EXPECT_EQ(profile->max_events_per_second, 100u);
        EXPECT_EQ(profile->endpoint_match.size(), 1u);
        // The built-in profiles keep key and id equal. The format does not demand it: test_profile
        // has a control with the key go and the id go_id.
        for (const auto& [key, control] : profile->controls) EXPECT_EQ(key, control.id) << profile->id;
        EXPECT_EQ(*builtin().find(profile->id), *profile);
    }
    EXPECT_EQ(builtin().size(), 3u);
    EXPECT_EQ(builtin().find("unknown"), nullptr);

    // Gathers the controls in the order the map is walked, so the comparison pins that order along
    // with the set. Eight pads of one profile have feedback and the other two profiles have none.
    std::vector<std::string> with_feedback;
    for (const auto& id : {"ah_sq", "akai_apc_mini_mkii", "soundswitch_control_one"}) {
        for (const auto& [key, control] : builtin(id).controls) {
            if (control.feedback) with_feedback.push_back(fmt::format("{}/{}", id, key));
        }
    }
    EXPECT_EQ(with_feedback, (std::vector<std::string>{"akai_apc_mini_mkii/pad_1_1", "akai_apc_mini_mkii/pad_1_2",
                                                       "akai_apc_mini_mkii/pad_1_3", "akai_apc_mini_mkii/pad_1_4",
                                                       "akai_apc_mini_mkii/pad_2_1", "akai_apc_mini_mkii/pad_2_2",
                                                       "akai_apc_mini_mkii/pad_2_3", "akai_apc_mini_mkii/pad_2_4"}));

    EXPECT_EQ(builtin("ah_sq").endpoint_match[0].name_contains, "Allen & Heath SQ");
    EXPECT_EQ(builtin("soundswitch_control_one").endpoint_match[0].name_contains, "Control ONE");
    EXPECT_TRUE(builtin("ah_sq").initialization.empty());
    const auto& init = builtin("soundswitch_control_one").initialization;
    ASSERT_EQ(init.size(), 1u);
    // get_if gives null when the message holds another alternative, hence the check before the
    // bytes are read.
    const auto* sysex = std::get_if<FeedbackMessage::SysEx>(&init[0].message);
    ASSERT_NE(sysex, nullptr);
    const std::vector<std::uint8_t> lumatrel = {0x4C, 0x75, 0x6D, 0x61, 0x74, 0x72, 0x65, 0x6C, 0, 0,
                                                0,    0,    0,    0,    0,    0,    0,    0,    0};
    // The message is 13 leading bytes, a block of 19, 3 bytes, the same block again and one
    // closing byte: 13 + 19 + 3 + 19 + 1 = 55.
    std::vector<std::uint8_t> expected_bytes = {0xF0, 0x00, 0x01, 0x3F, 0x00, 0x54, 0x08,
                                                0x00, 0x18, 0x00, 0x43, 0x00, 0x00};
    expected_bytes.insert(expected_bytes.end(), lumatrel.begin(), lumatrel.end());
    expected_bytes.insert(expected_bytes.end(), {0x03, 0x02, 0x04});
    expected_bytes.insert(expected_bytes.end(), lumatrel.begin(), lumatrel.end());
    expected_bytes.push_back(0xF7);
    EXPECT_EQ(sysex->bytes.size(), 55u);
    EXPECT_EQ(sysex->bytes, expected_bytes);

    const auto* pad = builtin("akai_apc_mini_mkii").controls.find("pad_1_1");
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->name, "Pad 1/1");
    EXPECT_EQ(pad->type, ControlType::pad);
    // One pad has a matcher for note_on and one for note_off with the same channel and note, so
    // press and release arrive at the same control.
    EXPECT_EQ(*pad->midi_matchers,
              (std::vector<MidiControlMatcher>{{MidiMessageType::note_on, 1, 0}, {MidiMessageType::note_off, 1, 0}}));
    const auto* encoder = builtin("soundswitch_control_one").controls.find("select_encoder");
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->default_mode, triggers::ControlMode::relative_encoder);
    EXPECT_EQ(encoder->type, ControlType::encoder);
}

TEST(ProfileDocument, DefaultsUnknownMembersAndRefusals) {
    // The members extra and whatever are unknown to the reader and must be skipped, even when
    // their values are nested. What the document leaves out gets the defaults checked below.
    const auto minimal = read_profile_document(
        R"({"id":"p","vendor":"v","product":"x","transport":"osc","endpoint_match":[],"extra":{"a":[1,2]},)"
        R"("controls":{"c":{"id":"c","name":"C","type":"toggle","whatever":true}}})");
    ASSERT_TRUE(minimal.has_value()) << minimal.error();
    EXPECT_EQ(minimal->version, default_profile_version());
    // The literal pins the default itself; the line before would still hold if the default
    // function changed.
    EXPECT_EQ(minimal->version, "1");
    EXPECT_EQ(minimal->transport, ProfileTransport::osc);
    EXPECT_TRUE(minimal->initialization.empty());
    EXPECT_EQ(minimal->max_events_per_second, 100u);
    EXPECT_FALSE(minimal->provenance.has_value());
    const auto* c = minimal->controls.find("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->default_mode, triggers::ControlMode::momentary);
    // A control without matchers or feedback is accepted by the reader; it has nothing to be
    // recognised by.
    EXPECT_FALSE(c->midi_matcher || c->midi_matchers || c->osc_matcher || c->feedback);

    // The tags sysex and sys_ex are read as the same kind of message. An empty byte list is
    // accepted, and the entries keep the order of the document.
    const auto both_spellings = read_profile_document(
        R"({"id":"p","vendor":"v","product":"x","transport":"adapter","endpoint_match":[],"initialization":[)"
        R"({"type":"sysex","bytes":[240,247]},{"type":"sys_ex","bytes":[]},)"
        R"({"type":"midi","message_type":"control_change","channel":16,"data1":7,"data2":127}]})");
    ASSERT_TRUE(both_spellings.has_value()) << both_spellings.error();
    ASSERT_EQ(both_spellings->initialization.size(), 3u);
    EXPECT_EQ(both_spellings->initialization[0], (FeedbackMessage{FeedbackMessage::SysEx{{240, 247}}}));
    EXPECT_EQ(both_spellings->initialization[1], (FeedbackMessage{FeedbackMessage::SysEx{}}));
    EXPECT_EQ(both_spellings->initialization[2],
              (FeedbackMessage{FeedbackMessage::Midi{MidiMessageType::control_change, 16, 7, 127}}));

    // Left without its closing brace on purpose: a case adds its own member and closes the object.
    // Leaving out the brace in a new case would test the parser's end-of-input error instead.
    const std::string head = R"({"id":"p","vendor":"v","product":"x","transport":"midi","endpoint_match":[])";
    // Puts the body under the key c and closes both the controls map and the document.
    auto control = [&](const std::string& body) { return head + R"(,"controls":{"c":)" + body + "}}"; };
    struct Case {
        std::string document;
        std::string error;
    };
    // The rows mostly spoil one thing in a document that is otherwise readable. The numbers lie
    // just outside their types or well beyond: 4294967296 is 2^32, one more than a u32 holds, and
    // 256 is one more than a u8 holds. Variant names are case-sensitive, so MIDI is refused where
    // midi is read. The two feedback types name their number differently, so midi_cc with a note
    // lacks its controller.
    const std::vector<Case> cases = {
        {R"({"vendor":"v","product":"x","transport":"midi","endpoint_match":[]})", "missing field `id`"},
        {R"({"id":"p","vendor":"v","product":"x","transport":"midi"})", "missing field `endpoint_match`"},
        {R"({"id":"p","vendor":"v","product":"x","endpoint_match":[]})", "missing field `transport`"},
        {R"({"id":"p","vendor":"v","product":"x","transport":"MIDI","endpoint_match":[]})",
         "unknown variant `MIDI`, expected one of `midi`, `osc`, `adapter`"},
        {head + R"(,"max_events_per_second":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":"p","vendor":"v","product":"x","transport":"midi","endpoint_match":[{"name":"x"}]})",
         "missing field `name_contains`"},
        {head + R"(,"endpoint_match":[]})", "duplicate field `endpoint_match`"},
        {control(R"({"id":"c","name":"C"})"), "missing field `type`"},
        {control(R"({"id":"c","name":"C","type":"knob"})"),
         "unknown variant `knob`, expected one of `button`, `toggle`, `fader`, `encoder`, `pad`, `encoder_press`, "
         "`unknown`"},
        {control(R"({"id":"c","name":"C","type":"pad","midi_matcher":{"message_type":"note_on","channel":300,)"
                 R"("data1":1}})"),
         "invalid value: integer `300`, expected u8"},
        {control(R"({"id":"c","name":"C","type":"pad","midi_matcher":{"message_type":"note_on","channel":1}})"),
         "missing field `data1`"},
        {control(R"({"id":"c","name":"C","type":"pad","feedback":{"type":"midi_note","note":256,"channel":1}})"),
         "invalid value: integer `256`, expected u8"},
        {control(R"({"id":"c","name":"C","type":"pad","feedback":{"type":"midi_cc","note":1,"channel":1}})"),
         "missing field `controller`"},
        {control(R"({"id":"c","name":"C","type":"pad","feedback":{"type":"sysex"}})"),
         "unknown variant `sysex`, expected `midi_note` or `midi_cc`"},
        {head + R"(,"initialization":[{"type":"sysex","bytes":[240,256]}]})",
         "invalid value: integer `256`, expected u8"},
        {head + R"(,"controls":[]})", "invalid type: sequence, expected a map"},
        {"{", "EOF while parsing an object"},
    };
    // The position depends on the text of the case, so the message is compared as a prefix and its
    // ending by pattern.
    const std::regex located(R"( at line \d+ column \d+$)");
    for (const auto& c : cases) {
        const auto r = read_profile_document(c.document);
        ASSERT_FALSE(r.has_value()) << c.document;
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        EXPECT_TRUE(std::regex_search(r.error(), located)) << r.error();
    }
}

// A summary is a run of key=value words. Specific names beat general ones nowhere: data1 wins over
// note and data2 over velocity, as the rows with both show. When a key is repeated the last value
// counts, so data1=1 data1=2 gives 2.
TEST(PayloadSummary, ReadsTheListenersFormAndRefusesWhatDoesNotFit) {
    using M = MidiPayload;
    // An empty payload means that the whole summary is refused. That happens without a status or a
    // first data value, with a status for which there is no message type, such as A0 or D0, and
    // with a value that is no number or does not fit. Even an unknown key must have a readable
    // number: extra=ff passes and foo=bar does not, while a bare foo is skipped.
    struct Case {
        std::string summary;
        std::optional<MidiPayload> payload;
    };
    // Status 90 is read as hexadecimal and 144 as decimal, and both mean the byte 0x90. For data
    // it is the other way round: 60 is decimal, and 7F is read as 127. The low half of the status
    // plus one is the channel, so 9F is channel 16, unless a channel key replaces it. A missing
    // second value becomes 0, and pitch bend drops data1, so 5 turns into 0.
    const std::vector<Case> cases = {
        {"status=90 data1=60 data2=100", M{MidiMessageType::note_on, 1, 60, 100}},
        {"status=80 data1=60 data2=0", M{MidiMessageType::note_off, 1, 60, 0}},
        {"status=B0 controller=7 value=64", M{MidiMessageType::control_change, 1, 7, 64}},
        {"status=90 data1=5 note=6", M{MidiMessageType::note_on, 1, 5, 0}},
        {"status=9F note=6 velocity=1", M{MidiMessageType::note_on, 16, 6, 1}},
        {"status=C3 program=9", M{MidiMessageType::program_change, 4, 9, 0}},
        {"status=E0 data1=5 data2=127", M{MidiMessageType::pitch_bend, 1, 0, 127}},
        {"status=b0 data1=7F data2=+3", M{MidiMessageType::control_change, 1, 127, 3}},
        {"status=144 data1=1", M{MidiMessageType::note_on, 1, 1, 0}},
        {"status=90 data1=1 channel=0", M{MidiMessageType::note_on, 0, 1, 0}},
        {"status=90 data1=1 data1=2 data2=3 velocity=4", M{MidiMessageType::note_on, 1, 2, 3}},
        {"  foo status=90\u3000data1=1\tdata2=2  ", M{MidiMessageType::note_on, 1, 1, 2}},
        {"status=90 data1=1 extra=ff", M{MidiMessageType::note_on, 1, 1, 0}},
        {"status=90 data1=300", std::nullopt},
        {"status=90 data1=1 data2=300", std::nullopt},
        {"status=90 data1=-1", std::nullopt},
        {"status= data1=1", std::nullopt},
        {"status=90 data1=1 foo=bar", std::nullopt},
        {"status=90 data1=++1", std::nullopt},
        {"status=90 data1=+", std::nullopt},
        {"status=90 data1=1 =", std::nullopt},
        {"status=90", std::nullopt},
        {"data1=1 data2=2", std::nullopt},
        {"status=A0 data1=1", std::nullopt},
        {"status=F8 data1=1", std::nullopt},
        {"status=D0 data1=1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_payload_summary(c.summary), c.payload) << c.summary;
}

// A kind has two spellings. Events print the first, and the second is what decoding writes into
// the candidate's value_kind.
TEST(ControlValueKind, PrintedAndCandidateNames) {
    const std::vector<std::tuple<ControlValueKind, std::string, std::string>> kinds = {
        {ControlValueKind::discrete, "Discrete", "discrete"},
        {ControlValueKind::continuous, "Continuous", "continuous"},
        {ControlValueKind::relative, "Relative", "relative"},
        {ControlValueKind::note_on, "NoteOn", "note_on"},
        {ControlValueKind::note_off, "NoteOff", "note_off"}};
    for (const auto& [kind, printed, candidate] : kinds) {
        EXPECT_EQ(json::debug_name(kind), printed);
        EXPECT_EQ(json::spelling(kind), candidate);
    }
    // Feedback and decoding print MIDI message types by these names.
    const std::vector<std::pair<MidiMessageType, std::string>> types = {
        {MidiMessageType::note_on, "NoteOn"},
        {MidiMessageType::note_off, "NoteOff"},
        {MidiMessageType::control_change, "ControlChange"},
        {MidiMessageType::program_change, "ProgramChange"},
        {MidiMessageType::pitch_bend, "PitchBend"}};
    // In lower case these names are what the decode test finds in message_type, such as noteon or
    // controlchange.
    for (const auto& [type, printed] : types) EXPECT_EQ(json::debug_name(type), printed);
}

// Follows single messages through decode first, checking the event and the enriched candidate
// inside it, and then uses a table for which control, if any, a payload belongs to.
TEST(HardwareProfileDecode, BuiltInProfiles) {
    const HardwareProfile& akai = builtin("akai_apc_mini_mkii");
    const HardwareProfile& sq = builtin("ah_sq");
    const HardwareProfile& soundswitch = builtin("soundswitch_control_one");

    const auto press = akai.decode(midi_candidate("status=90 data1=0 data2=100", "akai_apc_mini_mkii"));
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->profile_id, "akai_apc_mini_mkii");
    EXPECT_EQ(press->logical_control_id, "pad_1_1");
    EXPECT_EQ(press->control_name, "Pad 1/1");
    EXPECT_EQ(press->control_type, ControlType::pad);
    EXPECT_EQ(press->value_kind, ControlValueKind::note_on);
    EXPECT_EQ(json::debug_name(press->value_kind), "NoteOn");
    EXPECT_EQ(press->raw_value, 100.0);
    // Seven-bit values are divided by 127, so 100 gives about 0.787 and 127 gives exactly 1.
    EXPECT_EQ(press->value, 100.0 / 127.0);
    EXPECT_EQ(press->note_edge, NoteEdge::press);
    // Filled in by decode, because the candidate came without a message type.
    EXPECT_EQ(press->candidate.message_type, "noteon");
    EXPECT_EQ(press->candidate.control_name, "Pad 1/1");
    EXPECT_EQ(press->candidate.value_kind, "note_on");
    EXPECT_EQ(press->candidate.logical_control_id, "pad_1_1");
    EXPECT_EQ(press->candidate.payload_summary, "status=90 data1=0 data2=100");

    // A message type the candidate already has is kept.
    auto typed = midi_candidate("status=80 data1=0 data2=0", "akai_apc_mini_mkii");
    // Contradicts the status 80 on purpose: the event's kind and edge come from the payload, and
    // the text in the candidate is left alone.
    typed.message_type = "note_on";
    const auto release = akai.decode(typed);
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->logical_control_id, "pad_1_1");
    EXPECT_EQ(release->value_kind, ControlValueKind::note_off);
    EXPECT_EQ(release->note_edge, NoteEdge::release);
    EXPECT_EQ(release->candidate.message_type, "note_on");
    EXPECT_EQ(release->candidate.value_kind, "note_off");

    const auto fader = akai.decode(midi_candidate("status=B0 data1=48 data2=127"));
    ASSERT_TRUE(fader.has_value());
    EXPECT_EQ(fader->logical_control_id, "fader_1");
    EXPECT_EQ(fader->value, 1.0);
    EXPECT_EQ(fader->value_kind, ControlValueKind::continuous);
    EXPECT_FALSE(fader->note_edge.has_value());
    EXPECT_EQ(fader->candidate.message_type, "controlchange");
    // The event takes its profile id from the candidate, which has none here, and not from the
    // profile that decoded it.
    EXPECT_EQ(fader->profile_id, "");

    const auto bend = soundswitch.decode(midi_candidate("status=E0 data1=0 data2=127"));
    ASSERT_TRUE(bend.has_value());
    EXPECT_EQ(bend->logical_control_id, "master_fader");
    // Data2 is the upper seven bits of a 14-bit value: 127 * 128 = 16256. The lower bits were
    // dropped with data1, so the fader's top position gives about 0.992 of 16383 and never a full
    // 1.
    EXPECT_EQ(bend->raw_value, 16256.0);
    EXPECT_EQ(bend->value, 16256.0 / 16383.0);
    EXPECT_EQ(bend->candidate.message_type, "pitchbend");
    EXPECT_EQ(soundswitch.decode(midi_candidate("status=E0 data1=0 data2=0"))->value, 0.0);
    // The middle position is 64 * 128 = 8192, slightly more than one half.
    EXPECT_EQ(soundswitch.decode(midi_candidate("status=E0 data1=0 data2=64"))->value, 8192.0 / 16383.0);

    struct Case {
        const HardwareProfile* profile;
        std::string payload;
        std::optional<std::string> control;
    };
    // Status B1 is channel 2, so the fader on channel 1 does not answer. Note 71 and controller 71
    // are different controls, because the message type is part of the match. The same note 0 is
    // another control in each profile, and its note_off is known to one of them. Pitch bend finds
    // its fader whatever data1 says.
    const std::vector<Case> cases = {
        {&akai, "status=B1 data1=48 data2=127", std::nullopt},
        {&akai, "status=90 data1=98 data2=127", "shift"},
        {&akai, "status=90 data1=8 data2=127", std::nullopt},
        {&soundswitch, "status=90 data1=71 data2=127", "pan_speed_push"},
        {&soundswitch, "status=B0 data1=71 data2=1", "pan_speed_encoder"},
        {&soundswitch, "status=E0 data1=55 data2=1", "master_fader"},
        {&sq, "status=90 data1=0 data2=127", "go"},
        {&akai, "status=90 data1=0 data2=127", "pad_1_1"},
        {&soundswitch, "status=90 data1=0 data2=127", "pad_bank1_1"},
        {&sq, "status=80 data1=0 data2=0", std::nullopt},
        {&akai, "status=80 data1=0 data2=0", "pad_1_1"},
        {&soundswitch, "status=80 data1=0 data2=0", std::nullopt},
        {&akai, "status=90 data1=0 data2=300", std::nullopt},
        {&akai, "status=90 data1=-1", std::nullopt},
        {&akai, "status= data1=0", std::nullopt},
        {&akai, "status=90 data1=0 foo=bar", std::nullopt},
        {&akai, "foo status=90 data1=0", "pad_1_1"},
        {&akai, "status=A0 data1=0 data2=1", std::nullopt},
        {&akai, "status=F8 data1=0", std::nullopt},
        {&akai, "status=B0 controller=48 value=64", "fader_1"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded_control(*c.profile, c.payload), c.control) << c.payload;

    // Without a payload summary, or from another protocol, nothing decodes.
    auto no_summary = midi_candidate("status=90 data1=0 data2=1");
    no_summary.payload_summary.reset();
    EXPECT_FALSE(akai.decode(no_summary).has_value());
    auto over_osc = midi_candidate("status=90 data1=0 data2=1");
    // The payload is one that decodes as MIDI, so the protocol alone is the reason for the
    // refusal.
    over_osc.protocol = TriggerInputProtocol::osc;
    EXPECT_FALSE(akai.decode(over_osc).has_value());
}

// Three controls for the odd cases: one with an empty matcher list, one with both an OSC and a
// MIDI matcher, and one whose key go differs from its id go_id. If reading fails, the failure is
// recorded and a blank profile is returned.
HardwareProfile test_profile() {
    auto profile = read_profile_document(
        R"({"id":"test","vendor":"v","product":"x","transport":"osc","endpoint_match":[],"controls":{)"
        R"("empty":{"id":"empty","name":"Empty","type":"unknown","midi_matchers":[]},)"
        R"("both":{"id":"both","name":"Both","type":"button","osc_matcher":{"address":"/both"},)"
        R"("midi_matcher":{"message_type":"note_on","channel":1,"data1":1}},)"
        R"("go":{"id":"go_id","name":"Go","type":"fader","osc_matcher":{"address":"/go"},)"
        R"("feedback":{"type":"midi_cc","controller":9,"channel":2}}}})");
    EXPECT_TRUE(profile.has_value()) << profile.error();
    return profile ? std::move(*profile) : HardwareProfile{};
}

// An address that matches gives an event whatever the value looks like; an unreadable value
// becomes 0 and does not suppress the event.
TEST(HardwareProfileDecode, OscValuesAndTheProtocolsAControlAnswers) {
    const HardwareProfile profile = test_profile();
    struct Case {
        std::optional<std::string> value_summary;
        // The number as it was read, before limiting. The next member is the same number held
        // within 0 and 1, so 3 gives 3 and 1, and -2 gives -2 and 0.
        double raw;
        double value;
    };
    // The whole text must be one finite decimal number, with a single leading sign allowed. Blanks
    // around it, a second sign, a hexadecimal form, infinities, NaN and the overflowing 1e999 all
    // give 0.
    const std::vector<Case> cases = {
        {"0.500", 0.5, 0.5},   {"3", 3, 1},        {"-2", -2, 0}, {"abc", 0, 0}, {std::nullopt, 0, 0},
        {"+0.25", 0.25, 0.25}, {"1e-1", 0.1, 0.1}, {"inf", 0, 0}, {"NaN", 0, 0}, {"1e999", 0, 0},
        {" 0.5", 0, 0},        {"0.5 ", 0, 0},     {"+-1", 0, 0}, {"0x1", 0, 0}, {"", 0, 0},
    };
    for (const auto& c : cases) {
        const auto event = profile.decode(osc_candidate("/go", c.value_summary));
        ASSERT_TRUE(event.has_value()) << c.value_summary.value_or("(none)");
        EXPECT_EQ(event->raw_value, c.raw) << c.value_summary.value_or("(none)");
        EXPECT_EQ(event->value, c.value) << c.value_summary.value_or("(none)");
        EXPECT_EQ(event->logical_control_id, "go_id");
        EXPECT_EQ(event->value_kind, ControlValueKind::continuous);
        EXPECT_EQ(event->candidate.message_type, "osc_message");
        EXPECT_EQ(event->candidate.value_kind, "continuous");
        EXPECT_EQ(event->profile_id, "test");
    }
    // Decoding compares addresses exactly, so case and a trailing blank count. This is stricter
    // than source_matches_identity, which trims and lower-cases.
    EXPECT_FALSE(profile.decode(osc_candidate("/Go", "1")).has_value());
    EXPECT_FALSE(profile.decode(osc_candidate("/go ", "1")).has_value());
    // MIDI matchers decide alone: the OSC matcher beside them is never used.
    EXPECT_FALSE(profile.decode(osc_candidate("/both", "1")).has_value());
    // The same control does answer over MIDI, so its refusal above was due to the matcher and not
    // to the control.
    EXPECT_EQ(decoded_control(profile, "status=90 data1=1 data2=1"), "both");
    auto http = osc_candidate("/go", "1");
    http.protocol = TriggerInputProtocol::http;
    EXPECT_FALSE(profile.decode(http).has_value());
    EXPECT_FALSE(HardwareProfile{}.decode(osc_candidate("/go", "1")).has_value());
}

// A state is a small number that is looked up, not scaled: the levels for 0, 1, 2 and 3 are 0, 1,
// 127 and 2. From 4 upwards there is no message.
TEST(HardwareProfileFeedback, LevelsPerState) {
    const HardwareProfile& akai = builtin("akai_apc_mini_mkii");
    EXPECT_EQ(akai.encode_feedback("pad_2_1", 2),
              (FeedbackMessage{FeedbackMessage::Midi{MidiMessageType::note_on, 1, 4, 127}}));
    const std::vector<std::pair<std::uint8_t, std::optional<std::uint8_t>>> levels = {
        {0, 0}, {1, 1}, {2, 127}, {3, 2}, {4, std::nullopt}, {255, std::nullopt}};
    for (const auto& [state, level] : levels) {
        const auto message = akai.encode_feedback("pad_1_1", state);
        // Presence is compared first and the level just when both sides have one, since reading an
        // empty optional would be undefined.
        EXPECT_EQ(message.has_value(), level.has_value()) << int(state);
        if (message && level) {
            EXPECT_EQ(std::get<FeedbackMessage::Midi>(message->message).data2, *level);
        }
    }
    EXPECT_FALSE(akai.encode_feedback("go", 2).has_value());
    EXPECT_FALSE(akai.encode_feedback("nothing", 2).has_value());
    // The lookup is by key, not by the control's id.
    const HardwareProfile profile = test_profile();
    // State 3 gives level 2 here as well, so a controller message uses the same levels as a note
    // message. Channel 2 and controller 9 come from the document.
    EXPECT_EQ(profile.encode_feedback("go", 3),
              (FeedbackMessage{FeedbackMessage::Midi{MidiMessageType::control_change, 2, 9, 2}}));
    EXPECT_FALSE(profile.encode_feedback("go_id", 3).has_value());
}

class FixedAdapter final : public HardwareProfileAdapter {
public:
    explicit FixedAdapter(std::optional<ControlEvent> answer) : answer_(std::move(answer)) {}
    std::string_view profile_id() const override { return "akai_apc_mini_mkii"; }
    std::optional<ControlEvent> decode(const TriggerInboxCandidate&) const override { return answer_; }

private:
    std::optional<ControlEvent> answer_;
};

// The registry looks at the candidate's profile id, then for an adapter under that id, and uses
// the profile when there is no adapter.
TEST(HardwareProfileAdapterRegistry, ProfileIdChoosesAdapterThenProfile) {
    HardwareProfileAdapterRegistry registry;
    EXPECT_EQ(registry.profiles.size(), 0u);
    EXPECT_TRUE(registry.adapters.empty());
    // A new registry is empty, so the built-in profiles have to be loaded before the lookups below
    // can succeed.
    registry.profiles.load_builtin_profiles();

    const std::string pad = "status=90 data1=0 data2=100";
    EXPECT_EQ(registry.decode(midi_candidate(pad, "akai_apc_mini_mkii"))->logical_control_id, "pad_1_1");
    // A profile decodes this payload without an id when it is called directly. The registry needs
    // the id to choose: a missing, unknown or empty one gives no event, and the profiles are not
    // tried in turn.
    EXPECT_FALSE(registry.decode(midi_candidate(pad)).has_value());
    EXPECT_FALSE(registry.decode(midi_candidate(pad, "unknown")).has_value());
    EXPECT_FALSE(registry.decode(midi_candidate(pad, "")).has_value());

    // An adapter's answer is final, even when it has none.
    registry.adapters["akai_apc_mini_mkii"] = std::make_shared<FixedAdapter>(std::nullopt);
    // The built-in profile under this id would decode the payload, as shown above, but it is not
    // asked once an adapter is present.
    EXPECT_FALSE(registry.decode(midi_candidate(pad, "akai_apc_mini_mkii")).has_value());
    ControlEvent fixed;
    fixed.logical_control_id = "from_adapter";
    registry.adapters["akai_apc_mini_mkii"] = std::make_shared<FixedAdapter>(fixed);
    EXPECT_EQ(registry.decode(midi_candidate(pad, "akai_apc_mini_mkii"))->logical_control_id, "from_adapter");

    // A later profile under the same id replaces the earlier one.
    HardwareProfile replacement = test_profile();
    replacement.id = "ah_sq";
    registry.profiles.insert(replacement);
    // The count stays at three because the id was taken already, and the vendor shows which of the
    // two profiles is kept.
    EXPECT_EQ(registry.profiles.size(), 3u);
    EXPECT_EQ(registry.profiles.find("ah_sq")->vendor, "v");
}

// Mostly a check that odd input ends in a value or an error and not in a crash or an exception;
// few results are compared.
TEST(HostileInput, PayloadSummariesAndMutatedDocuments) {
    // The seed is fixed, so a failure can be repeated with the same standard library.
    std::mt19937 random(20261213);
    // Gives an index from 0 to n - 1. n must not be 0, because n - 1 would wrap round to the
    // largest value.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const HardwareProfile& akai = builtin("akai_apc_mini_mkii");
    // Keys, numbers and separators that can join into a readable summary by chance, mixed with
    // signs, a lone 0xFF byte and the first two bytes of a three-byte UTF-8 character.
    const std::vector<std::string> pieces = {"status=", "data1=",   "data2=",   "note=", "velocity=", "controller=",
                                             "value=",  "channel=", "program=", "90",    "B0",        "E0",
                                             "7F",      "+",        "-",        "=",     " ",         "\t",
                                             "\u00a0",  "\xff",     "\xe3\x80", "300",   "0",         "foo"};
    std::size_t events = 0;
    for (int i = 0; i < 100000; ++i) {
        std::string summary;
        if (i % 2 == 0) {
            const std::size_t count = pick(8);
            for (std::size_t k = 0; k < count; ++k) summary += pieces[pick(pieces.size())];
        } else {
            // A listener's summary cut short, or random bytes.
            const std::string whole = fmt::format("status={:02X} data1={} data2={}", pick(256), pick(128), pick(128));
            // The + 1 lets the cut keep the whole text as well as nothing. The zero bytes of the
            // other branch just set a length of up to 23 and are overwritten next.
            summary = i % 4 == 1 ? whole.substr(0, pick(whole.size() + 1)) : std::string(pick(24), '\0');
            if (i % 4 == 3) {
                for (char& c : summary) c = static_cast<char>(pick(256));
            }
        }
        if (akai.decode(midi_candidate(summary, "akai_apc_mini_mkii"))) ++events;
        (void)read_payload_summary(summary);
    }
    // Without this the loop could pass although no summary ever got as far as a control.
    EXPECT_GT(events, 0u);

    const std::regex located(R"( at line \d+ column \d+$)");
    std::size_t read_back = 0;
    for (int i = 0; i < 10000; ++i) {
        std::string document(builtin_profile_documents()[pick(3)]);
        const std::size_t mutations = 1 + pick(4);
        for (std::size_t k = 0; k < mutations; ++k) {
            // Overwrites a byte, removes a byte or cuts off the end. The cut may leave the
            // document as it was or empty.
            switch (pick(3)) {
                case 0:
                    document[pick(document.size())] = static_cast<char>(pick(256));
                    break;
                case 1:
                    document.erase(pick(document.size()), 1);
                    break;
                default:
                    document.resize(pick(document.size() + 1));
                    break;
            }
            // This leaves the mutation loop: the next round would call pick with a size of 0. The
            // empty document is still given to the reader.
            if (document.empty()) break;
        }
        const auto profile = read_profile_document(document);
        if (!profile) {
            // Whatever the damage, the reader has to say where it stopped.
            EXPECT_TRUE(std::regex_search(profile.error(), located)) << profile.error();
            continue;
        }
        // Damage inside a name, for example, leaves a document readable. Such a profile goes on
        // through decoding and feedback, so those meet contents that no built-in profile has.
        ++read_back;
        (void)profile->decode(midi_candidate("status=90 data1=0 data2=1", profile->id));
        (void)profile->decode(osc_candidate("/go", "1"));
        for (const auto& [key, control] : profile->controls) (void)profile->encode_feedback(key, 2);
    }
    EXPECT_GT(read_back, 0u);
}

}  // namespace
}  // namespace tiberlin::inputs
