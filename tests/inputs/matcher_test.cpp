/*
 * Checks how an incoming OSC, MIDI or HTTP input, reduced to a CandidateIdentity, is named and
 * recognised again. One part pins the identity text and the id computed for the same identity and
 * scope, so that neither changes from run to run. The other part compares identities with trigger
 * sources through a table, and then with whole mappings, where a source is asked first and the
 * target counts when no source is set. The small builders at the top fill in the fields that the
 * cases vary.
 */
#include "inputs/matcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "triggers/mapping.hpp"

namespace tiberlin::inputs {
namespace {

using triggers::TriggerInputProtocol;
using triggers::TriggerMapping;
using triggers::TriggerSource;

// The order of the members is name, method, channel, data1, protocol. OSC has nothing for the
// middle three.
CandidateIdentity osc_identity(std::string address) {
    return CandidateIdentity{std::move(address), std::nullopt, std::nullopt, std::nullopt, TriggerInputProtocol::osc};
}

// An empty channel or data1 acts as a wildcard when the identity is matched with a source or a
// target.
CandidateIdentity midi_identity(std::string label, std::optional<std::uint8_t> channel,
                                std::optional<std::uint8_t> data1) {
    return CandidateIdentity{std::move(label), std::nullopt, channel, data1, TriggerInputProtocol::midi};
}

CandidateIdentity http_identity(std::string path, std::optional<std::string> method) {
    return CandidateIdentity{std::move(path), std::move(method), std::nullopt, std::nullopt,
                             TriggerInputProtocol::http};
}

TriggerSource osc_source(std::string address) { return TriggerSource{TriggerSource::Osc{"", std::move(address), {}}}; }

// Channel and data1 have the same type, so swapping them in a call would compile without a
// complaint.
TriggerSource midi_source(cue::MidiMessageType type, std::uint8_t channel, std::uint8_t data1) {
    return TriggerSource{TriggerSource::Midi{"", type, channel, data1, 0}};
}

TriggerSource http_source(cue::HttpMethod method, std::string path) {
    return TriggerSource{TriggerSource::Http{"", method, std::move(path), ""}};
}

// The ids are compared with literals and not with a second computation, since a changed scheme
// would still agree with itself within one run.
TEST(CandidateIdentity, TextAndIdAreStableAcrossRuns) {
    EXPECT_EQ(candidate_identity_text(osc_identity("/Go"), std::nullopt), "osc|/Go");
    // The last number is the label d1 followed by its value, so d160 means data1 60 and not 160.
    // In the same way d10 further down is data1 0, which is written out and not treated as absent.
    EXPECT_EQ(candidate_identity_text(midi_identity("note_on", 1, 60), "apc"), "midi|note_on|ch1|d160|apc");
    // The method comes after the path and is lower-cased, while the path of an address keeps its
    // case.
    EXPECT_EQ(candidate_identity_text(http_identity("/show/go", "POST"), std::nullopt), "http|/show/go|post");
    // An empty scope still adds its separator.
    EXPECT_EQ(candidate_identity_text(osc_identity("/go"), ""), "osc|/go|");
    EXPECT_EQ(candidate_identity_text(midi_identity("pitch_bend", 16, 0), std::nullopt), "midi|pitch_bend|ch16|d10");

    struct Case {
        CandidateIdentity identity;
        std::optional<std::string> scope;
        std::string id;
    };
    // The two HTTP rows differ in the case of the method alone and share an id. The last row has
    // the address of the first, and its scope gives it another id.
    const std::vector<Case> cases = {
        {osc_identity("/go"), std::nullopt, "inbox-f590f789ee9bb214"},
        {midi_identity("note_on", 1, 60), std::nullopt, "inbox-6584f72734fa5fed"},
        {http_identity("/show/go", "POST"), std::nullopt, "inbox-903b0a9e99c68b69"},
        {http_identity("/show/go", "post"), std::nullopt, "inbox-903b0a9e99c68b69"},
        {osc_identity("/go"), "127.0.0.1:45000", "inbox-ce92648921580123"},
    };
    for (const auto& c : cases) {
        const std::string id = compute_candidate_id(c.identity, c.scope);
        EXPECT_EQ(id, c.id) << candidate_identity_text(c.identity, c.scope);
        // Six characters of inbox- and 16 hexadecimal digits.
        EXPECT_EQ(id.size(), 22u);
    }
    // The address keeps its case in the identity.
    EXPECT_NE(compute_candidate_id(osc_identity("/Go"), std::nullopt),
              compute_candidate_id(osc_identity("/go"), std::nullopt));
}

TEST(CandidateIdentity, MidiLabels) {
    using cue::MidiMessageType;
    EXPECT_EQ(midi_message_type_label(MidiMessageType::note_on), "note_on");
    EXPECT_EQ(midi_message_type_label(MidiMessageType::note_off), "note_off");
    EXPECT_EQ(midi_message_type_label(MidiMessageType::control_change), "control_change");
    EXPECT_EQ(midi_message_type_label(MidiMessageType::program_change), "program_change");
    EXPECT_EQ(midi_message_type_label(MidiMessageType::pitch_bend), "pitch_bend");
    // A value cast from a bare number still gets a label, pitch_bend, and no failure.
    EXPECT_EQ(midi_message_type_label(static_cast<MidiMessageType>(9)), "pitch_bend");
}

// Both sides are trimmed and lower-cased before they are compared, but blanks inside an address
// count. The protocol must agree even where the text does, as with note_on sent as an OSC address.
TEST(SourceMatchesIdentity, Table) {
    using cue::HttpMethod;
    using cue::MidiMessageType;
    struct Case {
        std::string what;
        TriggerSource source;
        CandidateIdentity identity;
        bool matches;
    };
    // Trimming takes in U+00A0 and U+3000, not just ASCII blanks. U+0130 lower-cases to two code
    // points, i and U+0307, so folding one character at a time into one character would fail that
    // row. Channels are compared as they stand: 0 does not match 1.
    const std::vector<Case> cases = {
        {"osc trimmed and lower-cased", osc_source(" /Cue/GO "), osc_identity("/cue/go"), true},
        {"osc identity normalised too", osc_source("/cue/go"), osc_identity("\t/CUE/Go\n"), true},
        {"osc unicode white space and case", osc_source("\u00a0/Ärger\u3000"), osc_identity("/ärger"), true},
        {"osc full lower-casing", osc_source("/STRASSE\u0130"), osc_identity("/strasse\u0069\u0307"), true},
        {"osc different address", osc_source("/cue/go"), osc_identity("/cue/stop"), false},
        {"osc inner blanks count", osc_source("/cue go"), osc_identity("/cuego"), false},
        {"osc source, midi identity", osc_source("note_on"), midi_identity("note_on", std::nullopt, std::nullopt),
         false},
        {"midi source, osc identity", midi_source(MidiMessageType::note_on, 1, 60), osc_identity("note_on"), false},
        {"midi exact", midi_source(MidiMessageType::note_on, 1, 60), midi_identity("note_on", 1, 60), true},
        {"midi label normalised", midi_source(MidiMessageType::note_on, 1, 60), midi_identity(" Note_On ", 1, 60),
         true},
        {"midi wildcard channel and data1", midi_source(MidiMessageType::control_change, 7, 99),
         midi_identity("control_change", std::nullopt, std::nullopt), true},
        {"midi other type", midi_source(MidiMessageType::note_off, 1, 60), midi_identity("note_on", 1, 60), false},
        {"midi other channel", midi_source(MidiMessageType::note_on, 2, 60), midi_identity("note_on", 1, 60), false},
        {"midi other data1", midi_source(MidiMessageType::note_on, 1, 61), midi_identity("note_on", 1, 60), false},
        {"midi channel not renumbered", midi_source(MidiMessageType::note_on, 0, 60), midi_identity("note_on", 1, 60),
         false},
        {"http method post", http_source(HttpMethod::post, "/show/go"), http_identity("/show/go", "post"), true},
        {"http method POST", http_source(HttpMethod::post, "/show/go"), http_identity("/show/go", "POST"), true},
        {"http method Post", http_source(HttpMethod::post, "/show/go"), http_identity("/show/go", "Post"), true},
        {"http no method matches any", http_source(HttpMethod::delete_, "/show/go"),
         http_identity("/show/go", std::nullopt), true},
        {"http delete", http_source(HttpMethod::delete_, "/x"), http_identity("/x", "DELETE"), true},
        {"http other method", http_source(HttpMethod::get, "/show/go"), http_identity("/show/go", "POST"), false},
        {"http path normalised", http_source(HttpMethod::get, " /Show/Go"), http_identity("/show/go ", "get"), true},
        {"http other path", http_source(HttpMethod::get, "/show/stop"), http_identity("/show/go", "get"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(source_matches_identity(c.source, c.identity), c.matches) << c.what;
}

// The mappings are built up step by step, so a later check differs from an earlier one in a single
// respect.
TEST(MappingMatchesIdentity, SourceFirstThenTarget) {
    TriggerMapping none;
    EXPECT_FALSE(mapping_matches_identity(none, osc_identity("/x")));

    TriggerMapping osc_target;
    osc_target.target = triggers::TriggerTarget{triggers::OscTarget{"", "/x", {}}};
    EXPECT_TRUE(mapping_matches_identity(osc_target, osc_identity("/x")));
    EXPECT_TRUE(mapping_matches_identity(osc_target, osc_identity(" /X ")));
    EXPECT_FALSE(mapping_matches_identity(osc_target, midi_identity("/x", std::nullopt, std::nullopt)));

    // A source decides even when the target would have matched.
    TriggerMapping with_source = osc_target;
    // The copy still has the target /x, which would match the first identity below if the source
    // /y did not hide it.
    with_source.source = osc_source("/y");
    EXPECT_FALSE(mapping_matches_identity(with_source, osc_identity("/x")));
    EXPECT_TRUE(mapping_matches_identity(with_source, osc_identity("/y")));
    // Whether the mapping is enabled is the caller's business.
    with_source.enabled = false;
    EXPECT_TRUE(mapping_matches_identity(with_source, osc_identity("/y")));

    TriggerMapping midi_target;
    midi_target.target =
        triggers::TriggerTarget{triggers::MidiTarget{"", cue::MidiMessageType::control_change, 1, 7, 0}};
    EXPECT_TRUE(mapping_matches_identity(midi_target, midi_identity("control_change", 1, 7)));
    EXPECT_TRUE(mapping_matches_identity(midi_target, midi_identity("control_change", std::nullopt, std::nullopt)));
    EXPECT_FALSE(mapping_matches_identity(midi_target, midi_identity("control_change", 2, 7)));

    TriggerMapping http_target;
    http_target.target = triggers::TriggerTarget{triggers::HttpTarget{"", cue::HttpMethod::put, "/a", ""}};
    EXPECT_TRUE(mapping_matches_identity(http_target, http_identity("/A", "put")));
    EXPECT_FALSE(mapping_matches_identity(http_target, http_identity("/a", "get")));

    // Other target families never match, whatever the identity says.
    TriggerMapping ma3;
    // The text is the same /x as in the identity, so the kind of target is what prevents the
    // match.
    ma3.target = triggers::TriggerTarget{triggers::Ma3Target{"", "/x"}};
    EXPECT_FALSE(mapping_matches_identity(ma3, osc_identity("/x")));
}

}  // namespace
}  // namespace tiberlin::inputs
