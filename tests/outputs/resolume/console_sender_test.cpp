// The Resolume and grandMA3 senders fed snapshots directly, against UDP
// receivers on loopback: what each snapshot sends, the switches, the failure
// texts, the hosts, and what survives disabling and reconfiguring.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"
#include "outputs/ma3/sender.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "outputs/osc/udp_receiver.hpp"
#include "outputs/resolume/sender.hpp"
#include "showfeed/snapshot.hpp"
#include "support/capture_sink.hpp"

namespace tiberlin::outputs::console_test {
namespace {

using cue::CueCategory;
using cue::SemanticTag;
using osc::OscMessage;
using osc::OscPacket;
using osc::OscType;
using osc::test::UdpReceiver;
using showfeed::ShowFeedCue;
using showfeed::ShowFeedSnapshot;

// Only the id is required: the defaults give a cue without tags at intensity 0.0, so a test names
// just what it varies. The title is derived from the id, "A" giving "Title A".
ShowFeedCue feed_cue(std::string id, std::vector<SemanticTag> tags = {}, float intensity = 0.0f) {
    ShowFeedCue c;
    c.id = cue::CueId(id);
    c.title = "Title " + id;
    c.status = showfeed::ShowFeedCueStatus::armed;
    c.semantic_tags = std::move(tags);
    c.intensity_level = intensity;
    return c;
}

// A snapshot whose current cue is `cue`, armed (so no transport event).
ShowFeedSnapshot armed_snapshot(const ShowFeedCue& cue) {
    // The running and paused lists stay empty, so what follows from this snapshot comes from the
    // current cue: its id, tags, category and intensity.
    ShowFeedSnapshot s;
    s.current_cues = {cue};
    s.armed_cue_id = cue.id.str();
    return s;
}

// The counterpart of armed_snapshot: it fills the id lists and leaves current_cues empty, so the
// semantic side sees no cue and the messages that result are transport events.
ShowFeedSnapshot running(std::vector<std::string> ids, std::vector<std::string> paused = {},
                         std::optional<std::string> armed = std::nullopt) {
    ShowFeedSnapshot s;
    s.running_cue_ids = std::move(ids);
    s.paused_cue_ids = std::move(paused);
    s.armed_cue_id = std::move(armed);
    return s;
}

// The packets one call sent, read from the receiver by the count of
// successful sends.
template <class Sender, class Call>
std::vector<OscPacket> sent_by(Sender& sender, UdpReceiver& receiver, Call call) {
    // The counter's growth says how many datagrams to read, so the helper does not wait for one
    // that was not sent: a count going from 2 to 4 means two reads. Datagrams left unread by an
    // earlier send would be taken for this call's, so each send before it has to be drained first.
    const auto before = sender.status().packets_sent;
    call();
    std::vector<OscPacket> out;
    for (auto n = sender.status().packets_sent - before; n > 0; --n) {
        const auto datagram = receiver.receive();
        // ASSERT_* cannot be used in a function that returns a value. A missing datagram is
        // therefore recorded as a failure here, and the loop ends with the packets read so far
        // instead of waiting for the rest.
        EXPECT_TRUE(datagram.has_value());
        if (!datagram) break;
        out.push_back(osc::decode_packet(datagram->bytes).value());
    }
    return out;
}

// The messages apart from the state bundle.
std::vector<OscMessage> messages_of(const std::vector<OscPacket>& packets) {
    // Bundles are skipped by the packet's variant type and the order of arrival is kept, so
    // comparing the result with a list also checks the order of sending.
    std::vector<OscMessage> out;
    for (const auto& p : packets)
        if (std::holds_alternative<OscMessage>(p.value)) out.push_back(std::get<OscMessage>(p.value));
    return out;
}

// Repeated addresses are kept: three stops in a row come out as three entries, which the transport
// tests count on.
std::vector<std::string> addresses_of(const std::vector<OscPacket>& packets) {
    std::vector<std::string> out;
    for (const auto& m : messages_of(packets)) out.push_back(m.address);
    return out;
}

OscMessage msg(std::string address, std::vector<OscType> arguments) {
    return OscMessage{std::move(address), std::move(arguments)};
}

// A default configuration is disabled, so enabled has to be set here. The host keeps its default,
// the loopback address, which is where UdpReceiver's port is reached.
resolume::ResolumeConfig resolume_to(std::uint16_t port) {
    resolume::ResolumeConfig c;
    c.port = port;
    c.enabled = true;
    return c;
}

// As with resolume_to, a default configuration would refuse to send. The switches keep their
// defaults, and a test that needs one off changes the copy it gets.
ma3::Ma3Config ma3_to(std::uint16_t port) {
    ma3::Ma3Config c;
    c.port = port;
    c.enabled = true;
    return c;
}

TEST(ResolumeSender, StartsDisabledAndRefusesTriggers) {
    resolume::ResolumeSender sender;
    EXPECT_EQ(sender.settings(), resolume::ResolumeConfig{});
    // The refusal is given to the caller alone: the status read next still has a null last_error,
    // so being disabled does not count as a failure.
    EXPECT_EQ(sender.send_trigger_message("/x", {}).error(), "Resolume output disabled");
    // The intensity starts at -1.0, outside the range the cues here use. Even a first cue at 0.0
    // is then a change of 1.0 and gets sent.
    EXPECT_EQ(sender.status_value(), json::parse(R"({"enabled":false,"host":"127.0.0.1","port":7000,
        "packets_sent":0,"last_send_ms":null,"last_error":null,"last_semantic_event":null,
        "last_transport_event":null,"last_intensity_value":-1.0})").value());
    // The running cue would cause a bundle and a go on an enabled sender; here the count has to
    // stay at 0.
    sender.on_snapshot(running({"A"}));
    EXPECT_EQ(sender.status().packets_sent, 0u);
}

TEST(ResolumeSender, EachSnapshotSendsItsBundleThenTheTransportEvents) {
    UdpReceiver receiver;
    resolume::ResolumeSender sender(resolume_to(receiver.port()));
    const auto go = msg("/lumatrel/resolume/transport/go", {OscType::of_int(1)});

    // Three cues start in one snapshot, yet a single go is expected: the event marks the change
    // from nothing running to something running, not each cue. With the bundle that makes two
    // packets.
    auto packets = sent_by(sender, receiver, [&] { sender.on_snapshot(running({"A", "B", "C"})); });
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<osc::OscBundle>(packets[0].value));
    EXPECT_EQ(messages_of(packets), std::vector<OscMessage>{go});
    EXPECT_EQ(sender.status().last_transport_event, "go");

    // Going from A, B and C to nothing gives one stop per ended cue and then a panic. A single cue
    // that ends gives a stop without a panic, as the test of disabling below shows. The status
    // names the last event of the snapshot, here panic.
    packets = sent_by(sender, receiver, [&] { sender.on_snapshot(running({})); });
    EXPECT_EQ(addresses_of(packets), (std::vector<std::string>{"/lumatrel/resolume/transport/stop",
                                                               "/lumatrel/resolume/transport/stop",
                                                               "/lumatrel/resolume/transport/stop",
                                                               "/lumatrel/resolume/transport/panic"}));
    EXPECT_EQ(sender.status().last_transport_event, "panic");
}

TEST(ResolumeSender, SemanticTriggersGoOutOnlyWhenTheSemanticStateChanges) {
    UdpReceiver receiver;
    resolume::ResolumeSender sender(resolume_to(receiver.port()));
    // Intensity 0.0 is chosen on purpose: it equals the default of a cue but differs from the
    // sender's starting -1.0, so an intensity message is still due after the triggers.
    auto a = feed_cue("A", {SemanticTag::intro, SemanticTag::blackout, SemanticTag::scene}, 0.0f);

    // The first cue: its triggers, then the intensity (from -1.0 to 0.0).
    auto packets = sent_by(sender, receiver, [&] { sender.on_snapshot(armed_snapshot(a)); });
    // The first three messages come from the tags and the fourth from the intensity. Layer 1's
    // opacity therefore appears twice with the same value, and both have to be there, in this
    // order.
    EXPECT_EQ(messages_of(packets), (std::vector<OscMessage>{
                                        msg("/composition/layers/1/clips/1/connect", {OscType::of_float(1.0f)}),
                                        msg("/composition/layers/1/video/opacity", {OscType::of_float(0.0f)}),
                                        msg("/composition/layers/2/video/opacity", {OscType::of_float(0.0f)}),
                                        msg("/composition/layers/1/video/opacity", {OscType::of_float(0.0f)}),
                                    }));
    // For this sender the last semantic event is the id of the cue, not the name of a tag or
    // event.
    EXPECT_EQ(sender.status().last_semantic_event, "A");
    EXPECT_EQ(sender.status().last_intensity_value, 0.0f);

    // Unchanged: the bundle alone, however often.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(messages_of(sent_by(sender, receiver, [&] { sender.on_snapshot(armed_snapshot(a)); })).empty());

    // A category change alone re-sends the unchanged tags' triggers.
    a.category = CueCategory::video;
    packets = sent_by(sender, receiver, [&] { sender.on_snapshot(armed_snapshot(a)); });
    // Three and not four: the intensity is still 0.0, so its message is left out while the tags'
    // triggers are repeated.
    EXPECT_EQ(messages_of(packets).size(), 3u);

    // No current cue: nothing sent, the state is cleared; intensity kept.
    packets = sent_by(sender, receiver, [&] { sender.on_snapshot(ShowFeedSnapshot{}); });
    EXPECT_TRUE(messages_of(packets).empty());
    EXPECT_EQ(sender.status().last_semantic_event, std::nullopt);
    EXPECT_EQ(sender.status().last_intensity_value, 0.0f);
}

TEST(ResolumeSender, IntensityIsSentWhenItMovesMoreThanTwoHundredths) {
    struct Case {
        float from;
        float to;
        bool sent;
        // What last_intensity_value has to be after the second snapshot. A value that was not sent
        // is not stored, so the next comparison is still made with the last one sent: steps of
        // 0.015 from 0.0 would go out at 0.03.
        float stored;
    };
    // 32-bit arithmetic: 0.02 - 0.0 equals the threshold.
    const Case cases[] = {{0.0f, 0.02f, false, 0.0f}, {0.0f, 0.025f, true, 0.025f}, {0.5f, 0.51f, false, 0.5f}};
    for (const auto& c : cases) {
        UdpReceiver receiver;
        resolume::ResolumeSender sender(resolume_to(receiver.port()));
        // Sets the starting point. Both 0.0 and 0.5 are more than 0.02 away from the initial -1.0,
        // so the first value is sent and stored in each case.
        sender.on_snapshot(armed_snapshot(feed_cue("A", {}, c.from)));
        // The sender is new, so its whole count belongs to the first snapshot. Its datagrams are
        // read and dropped here, or sent_by would return them in place of the second snapshot's.
        for (auto n = sender.status().packets_sent; n > 0; --n) (void)receiver.receive();
        // Same id and no tags, so the semantic state is unchanged and any message besides the
        // bundle is the intensity: one message or none.
        const auto packets = sent_by(sender, receiver, [&] { sender.on_snapshot(armed_snapshot(feed_cue("A", {}, c.to))); });
        EXPECT_EQ(messages_of(packets).size(), c.sent ? 1u : 0u) << c.from << " -> " << c.to;
        EXPECT_EQ(sender.status().last_intensity_value, c.stored) << c.from << " -> " << c.to;
    }
}

TEST(ResolumeSender, SwitchesOffSendNothingYetTheStateFollows) {
    UdpReceiver receiver;
    auto config = resolume_to(receiver.port());
    // This switch covers both the tags' triggers and the intensity. The bundle does not depend on
    // it or on send_transport and still goes out.
    config.send_layer_controls = false;
    config.send_transport = false;
    resolume::ResolumeSender sender(config);
    auto a = feed_cue("A", {SemanticTag::intro}, 0.8f);
    ShowFeedSnapshot s = armed_snapshot(a);
    // With a running cue a go would be due, so the missing transport message shows the switch at
    // work and not a snapshot without events.
    s.running_cue_ids = {"A"};
    const auto packets = sent_by(sender, receiver, [&] { sender.on_snapshot(s); });
    ASSERT_EQ(packets.size(), 1u);  // the bundle
    EXPECT_TRUE(std::holds_alternative<osc::OscBundle>(packets[0].value));
    const auto status = sender.status();
    // The two kinds of state differ: the semantic event moves on to A although nothing was sent
    // for it, while the intensity stays at -1.0 and the transport event stays empty, because these
    // record what was sent.
    EXPECT_EQ(status.last_semantic_event, "A");
    EXPECT_EQ(status.last_intensity_value, -1.0f);
    EXPECT_EQ(status.last_transport_event, std::nullopt);
}

TEST(ResolumeSender, TransportWithoutASocketIsRecordedAsAFailure) {
    // A host that does not resolve leaves the sender without a socket.
    auto config = resolume_to(7000);
    // The .invalid top-level domain is reserved and does not resolve, so the failure does not
    // depend on the network the test runs in.
    config.host = "nohost.invalid";
    resolume::ResolumeSender sender(config);
    // The constructor does not fail on such a host. It leaves the sender enabled and reports the
    // problem through the status.
    ASSERT_TRUE(sender.status().last_error.has_value());
    sender.send_transport("go");
    const auto status = sender.status();
    // The event name is recorded although nothing went out, and the socket error replaces the
    // resolver's text from construction. The count of packets stays at 0.
    EXPECT_EQ(status.last_transport_event, "go");
    EXPECT_EQ(status.last_error, "Resolume socket not available");
    EXPECT_EQ(status.packets_sent, 0u);
    EXPECT_EQ(sender.send_trigger_message("/x", {}).error(), "Resolume socket not available");
}

TEST(ResolumeSender, AfterDisablingTheFirstSnapshotIsComparedWithTheLastOneSeen) {
    UdpReceiver receiver;
    resolume::ResolumeSender sender(resolume_to(receiver.port()));
    (void)sent_by(sender, receiver, [&] { sender.on_snapshot(running({"A"})); });
    // Reconfiguring must keep the last snapshot seen, {A}, and must not record those that come
    // while disabled. After enabling, {A} then equals the stored state and sends no event; had the
    // empty one been stored, a go would go out. The next empty snapshot ends A alone, hence a
    // single stop.
    auto off = resolume_to(receiver.port());
    off.enabled = false;
    ASSERT_TRUE(sender.reconfigure(off).has_value());
    sender.on_snapshot(running({"A", "B"}));  // not seen
    sender.on_snapshot(running({}));
    ASSERT_TRUE(sender.reconfigure(resolume_to(receiver.port())).has_value());
    EXPECT_TRUE(messages_of(sent_by(sender, receiver, [&] { sender.on_snapshot(running({"A"})); })).empty());
    EXPECT_EQ(addresses_of(sent_by(sender, receiver, [&] { sender.on_snapshot(running({})); })),
              std::vector<std::string>{"/lumatrel/resolume/transport/stop"});
}

// The feed reads the settings before it sends: a switch-off in between must
// not leave the switched-off output showing an error.
TEST(ResolumeSender, ASendThatLostTheRaceWithASwitchOffIsDroppedUncounted) {
    UdpReceiver receiver;
    resolume::ResolumeSender sender(resolume_to(receiver.port()));
    auto off = resolume_to(receiver.port());
    off.enabled = false;
    ASSERT_TRUE(sender.reconfigure(off).has_value());
    // Calling send_packet directly puts the steps in the order of the lost race without threads:
    // the caller has already decided to send, and the output is off by the time the packet
    // arrives. The caller gets the error; the status keeps neither an error nor a count.
    EXPECT_EQ(sender.send_packet(msg("/late", {})).error(), "Resolume output disabled");
    const auto status = sender.status();
    EXPECT_EQ(status.last_error, std::nullopt);
    EXPECT_EQ(status.packets_sent, 0u);
}

TEST(ResolumeSender, HostsAreResolvedAndRefusedSettingsKeepTheOldDestination) {
    UdpReceiver receiver;
    // Has to exist before the reconfigure below, whose log line it is to catch.
    diagnostics::ScopedCapture capture;
    resolume::ResolumeSender sender;
    auto config = resolume_to(receiver.port());
    config.host = "localhost";
    ASSERT_TRUE(sender.reconfigure(config).has_value());
    // The text stops at the colon because the local port is picked by the system. The wildcard is
    // the sender's own end of the socket, not the destination.
    EXPECT_TRUE(capture->contains(diagnostics::Level::info, "Resolume output bound to 0.0.0.0:"));
    // The argument goes in as a cue::OscArgument and is compared after decoding as an OscType, so
    // this also covers the conversion between the two.
    ASSERT_TRUE(sender.send_trigger_message("/cue", {cue::OscArgument::of_int(3)}).has_value());
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(osc::decode_packet(datagram->bytes).value(), OscPacket(msg("/cue", {OscType::of_int(3)})));

    struct Case {
        std::string host;
        std::uint16_t port;
        // Compared as a prefix, since the resolver's own wording follows the host name in the last
        // case.
        std::string error;
    };
    const Case cases[] = {{"   ", 7000, "Host cannot be empty"},
                          {"127.0.0.1", 0, "Port cannot be 0"},
                          {"nohost.invalid", 7000, "Cannot resolve OSC host 'nohost.invalid': "}};
    for (const auto& c : cases) {
        auto bad = config;
        bad.host = c.host;
        bad.port = c.port;
        const auto result = sender.reconfigure(bad);
        ASSERT_FALSE(result.has_value()) << c.host;
        EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    }
    // Checked after all three refusals: the settings are still the accepted ones, and the next
    // send shows that the old socket and destination still work too.
    EXPECT_EQ(sender.settings(), config);
    ASSERT_TRUE(sender.send_trigger_message("/still", {}).has_value());
    ASSERT_TRUE(receiver.receive().has_value());

    // A literal with a leading space is trimmed and resolved, not replaced.
    auto spaced = config;
    // The status shows the host as it was configured, space included; the trimmed form is used for
    // resolving alone. Nothing is sent, because this address is not on loopback.
    spaced.host = " 10.0.0.5";
    ASSERT_TRUE(sender.reconfigure(spaced).has_value());
    EXPECT_EQ(sender.status().host, " 10.0.0.5");
}

TEST(Ma3Sender, BuiltWithAnUnresolvableHostReportsItUntilTheFirstSend) {
    auto config = ma3_to(8000);
    config.host = "nohost.invalid";
    ma3::Ma3Sender sender(config);
    auto status = sender.status();
    // enabled repeats the setting, while connected tells whether there is a socket, so the two can
    // differ.
    EXPECT_TRUE(status.enabled);
    EXPECT_FALSE(status.connected);
    ASSERT_TRUE(status.last_error.has_value());
    EXPECT_TRUE(status.last_error->starts_with("Cannot resolve OSC host 'nohost.invalid': ")) << *status.last_error;
    // Even an empty snapshot makes the sender try its bundle, and that failed attempt replaces the
    // resolver's text.
    sender.on_snapshot(running({}));
    EXPECT_EQ(sender.status().last_error, "MA3 socket not available");

    ma3::Ma3Sender disabled;
    EXPECT_EQ(disabled.send_trigger_message("/x", {}).error(), "MA3 output disabled");
    EXPECT_EQ(disabled.status().packets_sent, 0u);
}

TEST(Ma3Sender, TheFirstEmptySnapshotSendsTheBundleAlone) {
    UdpReceiver receiver;
    ma3::Ma3Sender sender(ma3_to(receiver.port()));
    const auto packets = sent_by(sender, receiver, [&] { sender.on_snapshot(running({})); });
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<osc::OscBundle>(packets[0].value));
    // Nothing is current, armed or running, yet the bundle has its 11 elements: an empty state is
    // sent as such and not left out.
    EXPECT_EQ(std::get<osc::OscBundle>(packets[0].value).content.size(), 11u);
    const auto status = sender.status();
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.last_transport_event, std::nullopt);
    EXPECT_EQ(status.last_error, std::nullopt);
}

TEST(Ma3Sender, TransportIncludesTakeNext) {
    UdpReceiver receiver;
    ma3::Ma3Sender sender(ma3_to(receiver.port()));
    // The first snapshot starts X, which gives the go. Arming A at the same time adds no event of
    // its own.
    EXPECT_EQ(addresses_of(sent_by(sender, receiver, [&] { sender.on_snapshot(running({"X"}, {}, "A")); })),
              std::vector<std::string>{"/lumatrel/transport/go"});
    // X runs on and the armed cue changes from A to B. That alone makes a take_next, with no
    // second go.
    const auto packets = sent_by(sender, receiver, [&] { sender.on_snapshot(running({"X"}, {}, "B")); });
    EXPECT_EQ(messages_of(packets),
              std::vector<OscMessage>{msg("/lumatrel/transport/take_next", {OscType::of_int(1)})});
    EXPECT_EQ(sender.status().last_transport_event, "take_next");

    auto quiet = ma3_to(receiver.port());
    // X ends while transport is off. No message goes out, and the status keeps take_next, the last
    // event sent before the switch.
    quiet.send_transport = false;
    ASSERT_TRUE(sender.reconfigure(quiet).has_value());
    EXPECT_TRUE(messages_of(sent_by(sender, receiver, [&] { sender.on_snapshot(running({})); })).empty());
    EXPECT_EQ(sender.status().last_transport_event, "take_next");
}

TEST(Ma3Sender, SemanticEventsFollowTheCurrentCue) {
    UdpReceiver receiver;
    ma3::Ma3Sender sender(ma3_to(receiver.port()));
    const auto event = [](std::string name, std::string id) {
        return msg("/lumatrel/semantic/event", {OscType::of_string(std::move(name)), OscType::of_string(std::move(id))});
    };
    // A new cue is reported by CueStarted alone, although its tags and intensity are new as well;
    // the change events are for a cue that stays current.
    auto a = feed_cue("A", {SemanticTag::intro}, 0.5f);
    EXPECT_EQ(messages_of(sent_by(sender, receiver, [&] { sender.on_snapshot(armed_snapshot(a)); })),
              std::vector<OscMessage>{event("CueStarted", "A")});

    a.semantic_tags = {SemanticTag::drop};
    // A step of about 0.02 is enough for an event here, while the Resolume sender stays silent at
    // that size.
    a.intensity_level = 0.52f;
    EXPECT_EQ(messages_of(sent_by(sender, receiver, [&] { sender.on_snapshot(armed_snapshot(a)); })),
              (std::vector<OscMessage>{event("SemanticTagChanged", "A"), event("IntensityChanged", "A")}));

    auto b = feed_cue("B");
    b.is_transition = true;
    // The new cue's events come first and the old cue's stop last, so CueStopped names A when B
    // has already started.
    EXPECT_EQ(messages_of(sent_by(sender, receiver, [&] { sender.on_snapshot(armed_snapshot(b)); })),
              (std::vector<OscMessage>{event("CueStarted", "B"), event("CueTransition", "B"), event("CueStopped", "A")}));

    // With the semantic switch off nothing goes out, but the state follows.
    auto quiet = ma3_to(receiver.port());
    quiet.send_semantics = false;
    ASSERT_TRUE(sender.reconfigure(quiet).has_value());
    EXPECT_TRUE(messages_of(sent_by(sender, receiver, [&] { sender.on_snapshot(armed_snapshot(a)); })).empty());
    // The cue went from B back to A without a message. The stop sent once the switch is on again
    // names A and not B, which shows that the state moved on meanwhile.
    EXPECT_EQ(sender.status().last_semantic_event, "A");
    ASSERT_TRUE(sender.reconfigure(ma3_to(receiver.port())).has_value());
    EXPECT_EQ(messages_of(sent_by(sender, receiver, [&] { sender.on_snapshot(ShowFeedSnapshot{}); })),
              std::vector<OscMessage>{event("CueStopped", "A")});
}

TEST(Ma3Sender, HostsResolveByNameAndIpv6BindsTheIpv6Wildcard) {
    UdpReceiver receiver;
    diagnostics::ScopedCapture capture;
    ma3::Ma3Sender sender;
    auto config = ma3_to(receiver.port());
    config.host = "localhost";
    ASSERT_TRUE(sender.reconfigure(config).has_value());
    ASSERT_TRUE(sender.send_trigger_message("/ok", {}).has_value());
    ASSERT_TRUE(receiver.receive().has_value());

    auto bad = config;
    bad.host = "nohost.invalid";
    // A refused host must not close the working socket: the sends before and after it reach the
    // same receiver.
    const auto refused = sender.reconfigure(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("Cannot resolve OSC host 'nohost.invalid': ")) << refused.error();
    ASSERT_TRUE(sender.send_trigger_message("/still", {}).has_value());
    ASSERT_TRUE(receiver.receive().has_value());

    UdpReceiver receiver6(true);
    // The skip comes late on purpose of order: the checks by name above have run by then, and just
    // the IPv6 part is left out on a machine without it.
    if (!receiver6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
    auto v6 = ma3_to(receiver6.port());
    // The sender goes from an IPv4 destination to an IPv6 one, which needs a socket of the other
    // family. The log line shows the new wildcard, and the datagram shows that it sends.
    v6.host = "::1";
    ASSERT_TRUE(sender.reconfigure(v6).has_value());
    EXPECT_TRUE(capture->contains(diagnostics::Level::info, "MA3 output bound to [::]:"));
    ASSERT_TRUE(sender.send_trigger_message("/six", {}).has_value());
    ASSERT_TRUE(receiver6.receive().has_value());
}

}  // namespace
}  // namespace tiberlin::outputs::console_test
