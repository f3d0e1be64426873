// The marker checks (legacy triggers, stored mappings, retrigger policies)
// and the control cue checks (OSC, MIDI and HTTP cues).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preflight/pass_fixture.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"

namespace tiberlin::preflight::testing {
namespace {

using cue::CueType;
using triggers::RetriggerPolicy;
using triggers::TriggerMapping;
using triggers::TriggerTarget;

// Builds a marker whose name serves as its id as well; the id is copied first because the name is
// then moved from. Leaving out the trigger means no target at all, which is not the same as
// passing an empty text: that stores an empty cue id.
cue::TimelineMarker marker(std::string name, std::optional<std::string> trigger = std::nullopt) {
    cue::TimelineMarker m;
    m.id = name;
    m.name = std::move(name);
    if (trigger) m.trigger_cue_id = cue::CueId(*trigger);
    return m;
}

// No target is a valid input here and gives a mapping that points nowhere. The policy defaults to
// allow, so a test that does not name one gets no finding about policies.
TriggerMapping mapping(std::string id, std::optional<TriggerTarget> target,
                       RetriggerPolicy policy = RetriggerPolicy::allow) {
    TriggerMapping m;
    m.id = std::move(id);
    m.target = std::move(target);
    m.retrigger_policy = policy;
    return m;
}

TriggerTarget to_cue(std::string id) { return TriggerTarget{triggers::InternalCueTarget{cue::CueId(std::move(id))}}; }
// Names a track inside a cue, so two things can be missing: the cue itself, or the track within
// it.
TriggerTarget to_track(std::string id, std::string track) {
    return TriggerTarget{triggers::ActorSupportTarget{cue::CueId(std::move(id)), std::move(track)}};
}

// The marker findings of the cue "c" (child of group "g", grandchild of "top")
// with the given markers; "s" is its sibling, holding track "t1". The audio
// cues have no files: the media findings about that are left out.
PreflightResult markers_of(std::vector<cue::TimelineMarker> markers) {
    cue::Cue c = child_of("g", make_cue("c", CueType::audio, "Song"));
    c.markers = std::move(markers);
    cue::Cue sibling = child_of("g", make_cue("s", CueType::audio));
    sibling.actor_voice_tracks.push_back(cue::ActorVoiceTrack{});
    sibling.actor_voice_tracks.back().id = "t1";
    cue::Cue twin = make_cue("s", CueType::memo);  // a second cue with the sibling's id
    twin.actor_voice_tracks.push_back(cue::ActorVoiceTrack{});
    twin.actor_voice_tracks.back().id = "t2";
    twin.notes = "x";
    PreflightResult all = run_pass({make_cue("top", CueType::group), child_of("top", make_cue("g", CueType::group)),
                                    c, sibling, twin});
    PreflightResult out;
    // Errors are copied before warnings and each list keeps its order, so the tests can compare
    // codes by position. Findings on the other cues, such as the sibling or the groups, are left
    // out.
    for (auto* list : {&all.errors, &all.warnings}) {
        for (const PreflightIssue& issue : *list) {
            if (issue.cue_id == "c" && !issue.code.starts_with("media.")) out.add(issue);
        }
    }
    return out;
}

TEST(MarkerChecks, LegacyTriggerTargets) {
    cue::TimelineMarker disabled = marker("To parent", "g");
    // Disabling the trigger does not exempt it: the marker is still reported for its ancestor
    // target.
    disabled.trigger_enabled = false;
    // 'Empty' counts as having no target and gives nothing, while the single space of 'Blank' is
    // looked up as an id and not found. 'To sibling' is fine. That leaves four errors, in marker
    // order: Blank, Self, To parent, To top. Both the parent and the grandparent count as
    // ancestors.
    const PreflightResult result = markers_of({marker("Empty", ""), marker("Blank", " "), marker("Self", "c"), disabled,
                                               marker("To top", "top"), marker("To sibling", "s")});
    EXPECT_EQ(codes(result.errors),
              (std::vector<std::string>{"marker.trigger_target_not_found", "marker.trigger_target_is_self",
                                        "marker.trigger_target_is_ancestor", "marker.trigger_target_is_ancestor"}));
    EXPECT_EQ(result.errors[0].message, "Marker 'Blank' on cue 'Song' targets a cue that does not exist in this project.");
    EXPECT_EQ(result.errors[2].message,
              "Marker 'To parent' on cue 'Song' targets an ancestor Group cue. Ancestor triggers are blocked at runtime.");
}

TEST(MarkerChecks, MappingTargetsAndRetriggerPolicies) {
    cue::TimelineMarker m = marker("Hit");
    TriggerMapping disabled = mapping("m1", to_cue("g"));
    // As with the marker triggers, a disabled mapping is still checked: m1 gives the first error
    // below.
    disabled.enabled = false;
    // Eight of the eleven mappings give an error, in this order: m1, m2, m3, m4, m7, m8, m9, m11.
    // An empty cue id is not found here (m2), though an empty marker trigger passes. m5 names an
    // existing sibling and m6 has no target, so neither is reported. m10 passes because track t2
    // is on the second cue with the id "s": the tracks of both cues count.
    m.trigger_mappings = {
        disabled,
        mapping("m2", to_cue("")),
        mapping("m3", to_cue("c")),
        mapping("m4", to_cue("ghost"), RetriggerPolicy::restart),
        mapping("m5", to_cue("s"), RetriggerPolicy::restart),
        mapping("m6", std::nullopt, RetriggerPolicy::restart),
        mapping("m7", to_track("c", "t1")),
        mapping("m8", to_track("nope", "t1")),
        mapping("m9", to_track("top", "t1")),
        mapping("m10", to_track("s", "t2")),
        mapping("m11", to_track("s", "t3")),
    };
    const PreflightResult targets = markers_of({m});
    EXPECT_EQ(codes(targets.errors),
              (std::vector<std::string>{
                  "marker.mapping_target_is_ancestor", "marker.mapping_target_not_found", "marker.mapping_target_is_self",
                  "marker.mapping_target_not_found", "marker.mapping_actor_support_target_is_self",
                  "marker.mapping_actor_support_cue_not_found", "marker.mapping_actor_support_target_is_ancestor",
                  "marker.mapping_actor_support_track_not_found"}));
    EXPECT_EQ(targets.errors.back().message,
              "Mapping 'm11' on marker 'Hit' of cue 'Song' targets actor-support track 't3' on cue 's', but that track "
              "does not exist.");
    // Position 5 is m8: the cue is missing, so the finding is about the cue and not about its
    // track.
    EXPECT_EQ(targets.errors[5].message,
              "Mapping 'm8' on marker 'Hit' of cue 'Song' targets cue 'nope' for actor-support control, but that cue "
              "does not exist.");
    // m4, m5 and m6 use restart, yet none gives a warning: the policy suits a cue target, even one
    // that is not found, and a mapping without a target has nothing to mismatch.
    EXPECT_TRUE(targets.warnings.empty());

    // Pairs of target and policy, with the warning each should give. Allow fits an OSC target
    // where restart does not. Among flow actions, the jump names a cue and may queue once, while
    // stopping the show may not. The warnings for the flow action and for the runtime variable
    // both call the target 'Internal Cue'.
    const struct {
        TriggerTarget target;
        RetriggerPolicy policy;
        std::string message;  // empty: no warning
    } cases[] = {
        {TriggerTarget{triggers::OscTarget{}}, RetriggerPolicy::restart,
         "Mapping 'm' uses 'Restart' but that policy does not apply to a OSC target. It will fall back to 'Allow' at "
         "runtime."},
        {TriggerTarget{triggers::OscTarget{}}, RetriggerPolicy::allow, ""},
        {TriggerTarget{triggers::HttpTarget{}}, RetriggerPolicy::queue_once,
         "Mapping 'm' uses 'Queue once' but that policy does not apply to a HTTP / Webhook target. It will fall back "
         "to 'Allow' at runtime."},
        {TriggerTarget{TriggerTarget::FlowAction{cue::FlowControl{cue::FlowControl::JumpToCue{cue::CueId("s")}}}},
         RetriggerPolicy::queue_once, ""},
        {TriggerTarget{TriggerTarget::FlowAction{cue::FlowControl{cue::FlowControl::StopShow{}}}},
         RetriggerPolicy::queue_once,
         "Mapping 'm' uses 'Queue once' but that policy does not apply to a Internal Cue target. It will fall back to "
         "'Allow' at runtime."},
        {TriggerTarget{TriggerTarget::RuntimeVariable{}}, RetriggerPolicy::ignore_while_active,
         "Mapping 'm' uses 'Ignore while active' but that policy does not apply to a Internal Cue target. It will fall "
         "back to 'Allow' at runtime."},
    };
    for (const auto& c : cases) {
        cue::TimelineMarker one = marker("One");
        // Each pair gets a marker with a single mapping, so the warning can come from that pair
        // alone. The id 'm' is the one the expected messages name.
        one.trigger_mappings = {mapping("m", c.target, c.policy)};
        const PreflightResult result = markers_of({one});
        EXPECT_TRUE(result.errors.empty()) << c.message;
        EXPECT_EQ(messages(result.warnings),
                  c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
}

// Runs the one check that fits the cue's type, with no other cues around it, so the result holds
// that check's findings and not those of a whole pass. A type other than OSC or MIDI goes to the
// HTTP check.
PreflightResult control(const cue::Cue& cue) {
    const cue::CueRecords no_cues;
    const CuesAlone none(no_cues);
    PreflightResult out;
    switch (cue.cue_type) {
        case CueType::osc:
            check_osc_cue(cue, none.context, out);
            break;
        case CueType::midi:
            check_midi_cue(cue, none.context, out);
            break;
        default:
            check_http_cue(cue, none.context, out);
            break;
    }
    return out;
}

// The starting point for the OSC tests: default host, port and address and no profile. It is valid
// and gives just the default-address warning, so a test that changes one field sees the effect of
// that field.
cue::Cue osc_cue() {
    cue::Cue c = make_cue("o", CueType::osc, "Osc");
    c.osc_host = std::string(cue::kDefaultOscHost);
    c.osc_port = cue::kDefaultOscPort;
    c.osc_address = std::string(cue::kDefaultOscAddress);
    c.osc_target_profile_id.reset();
    return c;
}

TEST(ControlChecks, OscCues) {
    EXPECT_EQ(messages(control(osc_cue()).warnings),
              (std::vector<std::string>{"OSC cue 'Osc' uses default test address. Verify target before show."}));
    EXPECT_TRUE(control(osc_cue()).errors.empty());
    cue::Cue profiled = osc_cue();
    profiled.osc_target_profile_id = "p";
    cue::Cue moved = osc_cue();
    moved.osc_port = 8001;
    // Either change is enough to silence the default warning: a chosen profile, or a port that
    // differs while host and address stay at their defaults.
    EXPECT_TRUE(control(profiled).warnings.empty());
    EXPECT_TRUE(control(moved).warnings.empty());

    // A new cue has no host and port 0: unconfigured, not broken. With a
    // profile chosen it sends to the profile, so nothing is reported.
    cue::Cue fresh = osc_cue();
    fresh.osc_host.clear();
    fresh.osc_port = 0;
    // The single warning takes the place of both the empty-host and the zero-port error, and of
    // the default-address warning.
    EXPECT_EQ(codes(control(fresh).warnings), std::vector<std::string>{"output.osc_unconfigured"});
    EXPECT_TRUE(control(fresh).errors.empty());
    fresh.osc_address = "/cue/1/go";
    // A custom address does not make the cue configured; host and port are still missing.
    EXPECT_EQ(codes(control(fresh).warnings), std::vector<std::string>{"output.osc_unconfigured"});
    fresh.osc_target_profile_id = "p";
    EXPECT_TRUE(control(fresh).warnings.empty());
    EXPECT_TRUE(control(fresh).errors.empty());
    // Only both missing make a cue unconfigured; one of them is an error.
    cue::Cue no_host = osc_cue();
    no_host.osc_host.clear();
    EXPECT_EQ(codes(control(no_host).errors), std::vector<std::string>{"osc.host_empty"});
    cue::Cue no_port = osc_cue();
    no_port.osc_port = 0;
    EXPECT_EQ(codes(control(no_port).errors), std::vector<std::string>{"osc.port_zero"});
    EXPECT_TRUE(control(no_port).warnings.empty());

    cue::Cue broken = osc_cue();
    broken.osc_host = "  ";
    broken.osc_port = 0;
    broken.osc_address = "/";
    // A host of two spaces is reported as empty, like one with no characters. The errors come in
    // the order host, port, address, which is why position 1 below is the port.
    EXPECT_EQ(codes(control(broken).errors),
              (std::vector<std::string>{"osc.host_empty", "osc.port_zero", "osc.address_invalid"}));
    EXPECT_EQ(control(broken).errors[1].message, "OSC cue 'Osc' has a port of 0. Valid ports are 1\u201365535.");

    // Spaces around an address are ignored but one inside it is not allowed, while a tab inside is
    // accepted. A slash must come first and something must follow it.
    const struct {
        std::string address;
        bool valid;
    } addresses[] = {{"/a", true}, {" /go/now ", true}, {"/a\tb", true}, {"a", false},
                     {"", false}, {"/", false},         {" /a b ", false}};
    for (const auto& a : addresses) {
        cue::Cue c = osc_cue();
        // With a profile chosen the cue's own address is still checked, so the invalid ones in the
        // table must give errors.
        c.osc_target_profile_id = "p";
        c.osc_address = a.address;
        const PreflightResult result = control(c);
        EXPECT_EQ(result.errors.empty(), a.valid) << a.address;
        if (a.address == " /a b ") {
            // The message quotes the address without its outer spaces: ' /a b ' is shown as '/a
            // b'.
            EXPECT_EQ(result.errors[0].message,
                      "OSC cue 'Osc' has an invalid address '/a b'. OSC addresses must start with '/' and cannot be "
                      "exactly '/' or contain spaces.");
        }
    }
}

TEST(ControlChecks, MidiCues) {
    cue::Cue c = make_cue("m", CueType::midi, "Midi");
    c.midi_output_id.reset();
    c.midi_output_profile_id.reset();
    // A port name alone does not configure the cue: with neither an output id nor a profile it
    // still gets the warning.
    c.midi_output_name = "Port 1";
    c.midi_message_type = cue::MidiMessageType::note_on;
    // Channels count from 1, so 0 is out of range; notes and velocities go up to 127, so 200 and
    // 128 are as well. The three errors come in the order channel, note, velocity.
    c.midi_channel = 0;
    c.midi_note = 200;
    c.midi_velocity = 128;
    c.midi_program = 100;
    PreflightResult result = control(c);
    EXPECT_EQ(codes(result.warnings), (std::vector<std::string>{"output.midi_unconfigured"}));
    EXPECT_EQ(codes(result.errors), (std::vector<std::string>{"midi.channel_out_of_range", "midi.note_out_of_range",
                                                              "midi.velocity_out_of_range"}));
    EXPECT_EQ(result.errors[0].message,
              "MIDI cue 'Midi' uses channel 0, which is out of range. Valid channels are 1\u201316.");
    EXPECT_EQ(result.errors[1].message, "MIDI cue 'Midi' uses note 200, which is out of range. Valid notes are 0\u2013127.");

    c.midi_output_id = "out";
    c.midi_channel = 16;
    // Note 200 and velocity 128 are still set but no longer matter: a program change is checked
    // for its channel and program. Channel 16 is the highest valid one, so the result is entirely
    // empty.
    c.midi_message_type = cue::MidiMessageType::program_change;
    EXPECT_EQ(control(c), PreflightResult{});
    // Both values are the first beyond their range.
    c.midi_channel = 17;
    c.midi_program = 128;
    EXPECT_EQ(codes(control(c).errors),
              (std::vector<std::string>{"midi.channel_out_of_range", "midi.program_out_of_range"}));
    c.midi_channel = 1;
    c.midi_message_type = cue::MidiMessageType::pitch_bend;
    // For pitch bend this value is the MSB. The program is still 128 from the step before and
    // gives no error, as this message type does not use it.
    c.midi_value = 128;
    EXPECT_EQ(messages(control(c).errors),
              (std::vector<std::string>{"MIDI cue 'Midi' uses pitch-bend MSB 128, which is out of range. Valid MSB "
                                        "values are 0\u2013127."}));
    c.midi_message_type = cue::MidiMessageType::control_change;
    // The value of 128 is left from the pitch-bend step, so the controller and the value are both
    // out of range. The steps share one cue, and changing their order changes what is found.
    c.midi_controller = 130;
    EXPECT_EQ(codes(control(c).errors),
              (std::vector<std::string>{"midi.controller_out_of_range", "midi.value_out_of_range"}));
}

TEST(ControlChecks, HttpCues) {
    cue::Cue c = make_cue("h", CueType::http, "Web");
    c.http_endpoint_profile_id.reset();
    c.http_timeout_ms = 3000;
    c.http_url = std::string(cue::kDefaultHttpUrl);
    EXPECT_EQ(codes(control(c).warnings), (std::vector<std::string>{"output.http_default"}));
    EXPECT_TRUE(control(c).errors.empty());
    // One trailing space is enough for the URL to no longer match the default, so the warning
    // goes. The space does not make the URL invalid, so the result is empty.
    c.http_url += " ";
    EXPECT_EQ(control(c), PreflightResult{});

    const struct {
        std::string url;
        bool valid;
    } urls[] = {{"http://x", true},       {"https://host:8080/path", true}, {"HTTP://x", false}, {"http:///x", false},
                {"ftp://x", false},       {"http://", false},               {"host:80", false},  {" https://a ", true}};
    for (const auto& u : urls) {
        c.http_url = u.url;
        EXPECT_EQ(control(c).errors.empty(), u.valid) << u.url;
    }
    c.http_url = "HTTP://x";
    EXPECT_EQ(control(c).errors[0].message,
              "HTTP cue 'Web' has an invalid URL 'HTTP://x'. URLs must use http:// or https:// and include a host.");

    // A blank URL gives a warning in place of the invalid-URL error.
    c.http_url = "   ";
    c.http_timeout_ms = 99;
    // One name is a space and the other is empty. Both count as missing, but the cue gets a single
    // error for the two.
    c.http_headers = {cue::HttpHeader{" ", "a"}, cue::HttpHeader{"", "b"}};
    const PreflightResult result = control(c);
    EXPECT_EQ(codes(result.warnings), (std::vector<std::string>{"output.http_empty"}));
    EXPECT_EQ(codes(result.errors), (std::vector<std::string>{"http.timeout_too_low", "http.header_name_empty"}));
    EXPECT_EQ(result.errors[0].message, "HTTP cue 'Web' has a timeout of 99 ms, which is below the minimum of 100 ms.");

    c.http_url = "http://x";
    // The URL and headers are made valid again so that the timeout alone decides the errors below.
    c.http_headers.clear();
    // Both limits are themselves allowed: 100 and 60000 pass, while 99 above and 60001 here are
    // the first values outside.
    for (const auto& [timeout, code] : std::vector<std::pair<std::uint64_t, std::string>>{
             {100, ""}, {60000, ""}, {60001, "http.timeout_too_high"}}) {
        c.http_timeout_ms = timeout;
        EXPECT_EQ(codes(control(c).errors), code.empty() ? std::vector<std::string>{} : std::vector<std::string>{code});
    }
}

}  // namespace
}  // namespace tiberlin::preflight::testing
