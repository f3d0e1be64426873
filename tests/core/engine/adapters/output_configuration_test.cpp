// The control outputs in the engine: built at the server start in the feed's
// order, configured with absent members filled from the stored settings, and
// the OSC profile senders kept in step with the project's profiles; and the
// MIDI test methods on the virtual MIDI system.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/adapters/control_outputs.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/triggers/output_targets.hpp"
#include "core/engine/triggers/test_output.hpp"
#include "cue/types/target_profiles.hpp"
#include "cue/types/timeline_marker.hpp"
#include "e2e/replies.hpp"
#include "ipc/server/engine_handle.hpp"
#include "ipc/server/request_lines.hpp"
#include "outputs/ma3/sender.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/osc/udp_receiver.hpp"
#include "outputs/qlab/qlab_sender.hpp"
#include "outputs/resolume/sender.hpp"
#include "outputs/websocket/websocket_sender.hpp"
#include "project/schema/project_file.hpp"
#include "support/engine_test_view.hpp"
#include "support/osc_sender_view.hpp"
#include "support/publication_view.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"

namespace tiberlin::core::testing {
namespace {

using outputs::osc::test::UdpReceiver;

// The ids of the profile senders the engine's OSC output holds.
std::vector<std::string> osc_profile_ids(Engine& engine) {
    // The sender pointer is dereferenced without a check, so this is for use after
    // initialize_outputs() has built the senders.
    return outputs::osc::OscSenderTestView::profile_ids(*engine.outputs().control().osc());
}

// An engine with an outbox attached but no control outputs yet. Each test calls
// initialize_outputs() itself, which lets the behaviour before that call be tested too.
class OutputConfigurationEngine : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the outbox before the engine it is attached to, and
    // the engine before the harness that supplied its environment.
    Harness h;
    std::unique_ptr<Engine> engine;
    std::optional<Outbox> outbox;

    void SetUp() override {
        EngineEnvironment env = h.environment();
        // The senders have to be in place before the next line, which moves the environment into
        // the engine.
        env.output_senders = std::make_shared<DefaultOutputSenders>();
        engine = std::make_unique<Engine>(std::move(env));
        outbox = Outbox::attach(*engine);
    }

    // Returns the adapters named by output_configured events, in the order they were sent.
    // Draining empties the outbox, so each call covers just the time since the previous drain, and
    // events of other types are discarded on the way.
    std::vector<std::string> configured_adapters() {
        std::vector<std::string> adapters;
        for (const json::Value& event : outbox->drain()) {
            if (event.find("type") && *event.find("type") == json::Value("output_configured"))
                adapters.push_back(*member(event, "adapter").as_string());
        }
        return adapters;
    }
};

// Leaves the host and the send switches unset, so the call under test decides what they become.
OutputConfigureRequest enable_on(std::uint16_t port) {
    OutputConfigureRequest request;
    request.enabled = true;
    request.port = port;
    return request;
}

TEST_F(OutputConfigurationEngine, EveryConfigureFailsBeforeTheOutputsExist) {
    // The request asks for nothing, so no bad value can cause these refusals; they come from the
    // missing senders alone. The check at the end shows that a refused call announces nothing.
    const OutputConfigureRequest none;
    EXPECT_EQ(engine->configure_osc(none).error(), "OSC sender not initialized");
    EXPECT_EQ(engine->configure_qlab(none).error(), "QLab sender not initialized");
    EXPECT_EQ(engine->configure_resolume(none).error(), "Resolume sender not initialized");
    EXPECT_EQ(engine->configure_ma3(none).error(), "MA3 sender not initialized");
    EXPECT_EQ(engine->configure_websocket(none).error(), "WebSocket sender not initialized");
    EXPECT_TRUE(configured_adapters().empty());
}

TEST_F(OutputConfigurationEngine, TheSendersStartOffAndFollowTheFeedInOrder) {
    engine->initialize_outputs();
    const ControlSenders& out = engine->outputs().control();
    // The order of the subscribers is part of what is tested, so adding or moving a sender means
    // updating this list. Comparing pointers shows that the feed holds the very objects the
    // engine's outputs hold, so configuring one also affects what the feed delivers to.
    const auto& subscribers = core::PublicationTestView::show_feed(testing_view(*engine).publication()).subscribers;
    ASSERT_EQ(subscribers.size(), 5u);
    EXPECT_EQ(subscribers[0].get(), out.osc().get());
    EXPECT_EQ(subscribers[1].get(), out.websocket().get());
    EXPECT_EQ(subscribers[2].get(), out.ma3().get());
    EXPECT_EQ(subscribers[3].get(), out.qlab().get());
    EXPECT_EQ(subscribers[4].get(), out.resolume().get());

    const json::Value state = state_value(*engine);
    // A sender that is off still reports its target, since the stored host and port exist from the
    // start.
    EXPECT_EQ(json::dump(member(state, "osc_status")),
              R"({"enabled":false,"last_error":null,"last_send_ms":null,"packets_sent":0,"target":"127.0.0.1:53000"})");
    EXPECT_EQ(member(member(state, "ma3_status"), "port"), json::Value(std::uint64_t{8000}));
    EXPECT_EQ(member(member(state, "qlab_status"), "port"), json::Value(std::uint64_t{53000}));
    EXPECT_EQ(member(member(state, "resolume_status"), "port"), json::Value(std::uint64_t{7000}));
    EXPECT_EQ(out.resolume()->status().last_intensity_value, -1.0f);
    EXPECT_EQ(out.websocket()->settings().port, 53010);
}

TEST_F(OutputConfigurationEngine, EnablingOscSendsTheShowAtOnceAndRefusalsChangeNothing) {
    engine->initialize_outputs();
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    // Throws away the events sent so far, so that the list checked below holds this test's
    // configure calls only.
    outbox->drain();

    auto status = engine->configure_osc(enable_on(receiver.port()));
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->enabled);
    EXPECT_EQ(status->target, "127.0.0.1:" + std::to_string(receiver.port()));
    EXPECT_EQ(configured_adapters(), std::vector<std::string>{"osc"});
    const auto bundle = receiver.receive();
    ASSERT_TRUE(bundle.has_value());
    // An OSC bundle starts with the text #bundle and a zero byte. The length 8 is passed to the
    // string because construction from the literal alone would stop before that zero and compare
    // only seven characters.
    EXPECT_EQ(std::string(bundle->bytes.begin(), bundle->bytes.begin() + 8), std::string("#bundle\0", 8));
    // Having received the datagram does not prove that the sender has finished its own
    // bookkeeping. The wait for the feed's delivery comes first so that packets_sent is read
    // afterwards.
    showfeed::ShowFeedPublisherTestView::wait_delivered(
        core::PublicationTestView::show_feed(testing_view(*engine).publication()));
    EXPECT_EQ(engine->outputs().control().osc()->status().packets_sent, 1u);

    OutputConfigureRequest zero;
    zero.port = 0;
    EXPECT_EQ(engine->configure_osc(zero).error(), "Port cannot be 0");
    OutputConfigureRequest blank;
    blank.host = "   ";
    EXPECT_EQ(engine->configure_osc(blank).error(), "Host cannot be empty");
    // Neither refused request announced anything, and the target below is still the one set before
    // them: values are checked before any are stored.
    EXPECT_TRUE(configured_adapters().empty());
    EXPECT_EQ(engine->outputs().control().osc()->status().target, "127.0.0.1:" + std::to_string(receiver.port()));

    // The stored host carries over, never a host cut out of the status text.
    OutputConfigureRequest ipv6;
    // The port is left out and carries over. The target then reads as ::1 followed by a colon and
    // the port, where cutting at the first colon would leave an empty host. The request that
    // switches the output off names no host, so it would expose such a cut.
    ipv6.host = "::1";
    ASSERT_TRUE(engine->configure_osc(ipv6));
    OutputConfigureRequest off;
    off.enabled = false;
    auto after = engine->configure_osc(off);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->enabled);
    EXPECT_EQ(after->target, "::1:" + std::to_string(receiver.port()));
}

TEST_F(OutputConfigurationEngine, ConsoleSwitchesLeftOutAreOnAndMarkersOff) {
    engine->initialize_outputs();
    // Sets each switch to the opposite of its default, so the later requests can show whether a
    // left-out switch is kept or reset.
    OutputConfigureRequest quiet;
    quiet.send_transport = false;
    quiet.send_semantics = false;
    quiet.send_intensity = false;
    quiet.send_layer_controls = false;
    quiet.send_markers = true;
    ASSERT_TRUE(engine->configure_resolume(quiet));
    ASSERT_TRUE(engine->configure_ma3(quiet));
    EXPECT_FALSE(engine->outputs().control().resolume()->settings().send_layer_controls);
    EXPECT_TRUE(engine->outputs().control().ma3()->settings().send_markers);

    OutputConfigureRequest host_only;
    host_only.host = "127.0.0.2";
    // Left-out switches are not filled from the stored settings as the host and port are. They
    // return to their defaults, so this request, which names only a host, also turns back on
    // everything switched off above while port 7000 stays.
    ASSERT_TRUE(engine->configure_resolume(host_only));
    // Even a request with nothing in it resets the switches: markers were on and go off again, the
    // other three were off and come on.
    ASSERT_TRUE(engine->configure_ma3(OutputConfigureRequest{}));
    const auto resolume = engine->outputs().control().resolume()->settings();
    EXPECT_EQ(resolume.host, "127.0.0.2");
    EXPECT_EQ(resolume.port, 7000);
    EXPECT_TRUE(resolume.send_transport && resolume.send_semantics && resolume.send_intensity &&
                resolume.send_layer_controls);
    const auto ma3 = engine->outputs().control().ma3()->settings();
    EXPECT_TRUE(ma3.send_transport && ma3.send_semantics && ma3.send_intensity);
    EXPECT_FALSE(ma3.send_markers);
    EXPECT_EQ(ma3.port, 8000);
}

TEST_F(OutputConfigurationEngine, WebSocketAndQlabKeepWhatIsLeftOut) {
    engine->initialize_outputs();
    outbox->drain();
    // An empty request succeeds and keeps the stored host and port. It is still announced, as the
    // two events checked below show, in the order of the calls.
    auto websocket = engine->configure_websocket(OutputConfigureRequest{});
    ASSERT_TRUE(websocket);
    EXPECT_EQ(websocket->target, "127.0.0.1:53010");
    auto qlab = engine->configure_qlab(OutputConfigureRequest{});
    ASSERT_TRUE(qlab);
    EXPECT_EQ(qlab->port, 53000);
    EXPECT_EQ(configured_adapters(), (std::vector<std::string>{"websocket", "qlab"}));
    OutputConfigureRequest blank;
    blank.host = "   ";
    EXPECT_EQ(engine->configure_websocket(blank).error(), "Host cannot be empty");
    EXPECT_EQ(engine->configure_qlab(blank).error(), "Host cannot be empty");
}

cue::OscTargetProfile profile(std::string id, std::uint16_t port) {
    // The id is copied rather than moved because the name next to it is built from it as well.
    return cue::OscTargetProfile{id, "Name " + id, "127.0.0.1", port};
}

TEST_F(OutputConfigurationEngine, ProfileListsTheSendersRefuseLeaveTheProjectAlone) {
    engine->initialize_outputs();
    // The journal is compared with its length at this point, so the test does not depend on what
    // was recorded before.
    const std::size_t journaled = engine->show().journal().entries().size();
    // One list has a reserved id, the next a port of 0. The senders' verdict has to come before
    // the project is edited, otherwise a refused list would remain in the project or leave a
    // journal entry.
    EXPECT_EQ(engine->update_osc_target_profiles({profile("default", 9000)}).error(),
              "OSC output profile id 'default' is reserved for the legacy/default sender");
    EXPECT_EQ(engine->update_osc_target_profiles({profile("p", 0)}).error(), "OSC output profile 'p' port cannot be 0");
    EXPECT_TRUE(engine->show().osc_target_profiles().empty());
    EXPECT_EQ(engine->show().journal().entries().size(), journaled);

    ASSERT_TRUE(engine->update_osc_target_profiles({profile("p", 9000)}));
    EXPECT_EQ(osc_profile_ids(*engine), std::vector<std::string>{"p"});
    EXPECT_EQ(engine->show().journal().entries().size(), journaled + 1);
    // The same list again journals nothing.
    ASSERT_TRUE(engine->update_osc_target_profiles({profile("p", 9000)}));
    // Still one entry more than at the start: an identical list adds no second undo step.
    EXPECT_EQ(engine->show().journal().entries().size(), journaled + 1);

    engine->show().set_locked(true);
    // An empty list would normally be valid and clear the senders. While the show is locked it is
    // refused, and the senders keep p, so they still match the project.
    EXPECT_EQ(engine->update_osc_target_profiles({}).error(), "Show is locked");
    EXPECT_EQ(osc_profile_ids(*engine), std::vector<std::string>{"p"});
}

TEST_F(OutputConfigurationEngine, ReplacedProfilesRebuildTheSendersOrEmptyThem) {
    engine->initialize_outputs();
    ASSERT_TRUE(engine->update_osc_target_profiles({profile("p", 9000)}));

    // Undo takes the project back to no profiles: no sender is left.
    ASSERT_TRUE(engine->undo());
    EXPECT_TRUE(osc_profile_ids(*engine).empty());
    ASSERT_TRUE(engine->redo());
    EXPECT_EQ(osc_profile_ids(*engine), std::vector<std::string>{"p"});

    // A restored project whose profiles the senders refuse keeps its list,
    // and sends to them fail visibly.
    project::ProjectFile snapshot = testing_view(*engine).project_snapshot();
    // q is valid and bad is not. The list is taken or refused as a whole, so q gets no sender
    // either and the send to it below reports that it was not found.
    snapshot.osc_target_profiles = {profile("q", 9001), profile("bad", 0)};
    testing_view(*engine).restore_project_snapshot(std::move(snapshot));
    EXPECT_EQ(engine->show().osc_target_profiles().size(), 2u);
    EXPECT_TRUE(osc_profile_ids(*engine).empty());
    EXPECT_EQ(engine->outputs().control().osc()->send_to_profile(std::string("q"), "/go", {}).error(),
              "OSC output profile 'q' not found");

    // A valid list brings the senders back after the failed restore. A new project then has no
    // profiles and must empty them again.
    ASSERT_TRUE(engine->update_osc_target_profiles({profile("p", 9000)}));
    ASSERT_TRUE(engine->project_new(std::nullopt));
    EXPECT_TRUE(osc_profile_ids(*engine).empty());
}

TEST(ControlOutputMidiMethods, TestSendsReachTheVirtualPortAndTheCueHealth) {
    Harness h;
    const auto synth = h.midi_system->add_destination("Synth");
    auto made = h.make();
    made->show().edit_cue_list().push_back(make_cue("c1", cue::CueType::midi));
    // The plain pointer is taken before ownership moves into the handle. It stays usable because
    // the handle lives until the end of the test.
    Engine* engine = made.get();
    const ipc::server::EngineHandle handle = ipc::server::make_engine_handle(std::move(made));
    const auto call = [&](std::uint64_t id, const std::string& method, const std::string& params) {
        return ipc::server::testing::call_line(handle, id, method, params);
    };

    const json::Value listed = json::parse(call(1, "midi.list_outputs", "")).value();
    const json::Value& devices = member(member(listed, "result"), "devices");
    ASSERT_EQ(devices.as_array()->size(), 1u);
    EXPECT_EQ(member(devices.as_array()->front(), "name"), json::Value("Synth"));

    // Channels count from 1 in the request and from 0 in the message, so a control change on
    // channel 2 goes out as 0xB0 + 1 = 0xB1, followed by controller 7 and value 100.
    EXPECT_EQ(call(2, "midi.test_send",
                   R"({"output_id":"Synth","message_type":"control_change","channel":2,"controller":7,)"
                   R"("value":100,"cue_id":"c1"})"),
              e2e::reply(2, R"({"success":true})"));
    // Any other message type is a note-on with the defaults.
    EXPECT_EQ(call(3, "midi.test_send", R"({"output_id":"Synth","message_type":"aftertouch"})"),
              e2e::reply(3, R"({"success":true})"));
    // The second message shows the defaults: a note-on on channel 1, note 60, velocity 100. The
    // unknown type is not an error.
    EXPECT_EQ(h.midi_system->received(synth),
              (std::vector<std::vector<std::uint8_t>>{{0xB1, 7, 100}, {0x90, 60, 100}}));
    EXPECT_EQ(testing_view(*engine).playback().send_result(cue::CueId("c1"))->message, "MIDI test sent");

    // 300 is outside 0 to 127, so the request fails with the invalid-params code -32602 before
    // anything is sent; the port still holds two messages at the end. The failure is recorded
    // against c1 as well, replacing the earlier success.
    EXPECT_EQ(call(4, "midi.test_send", R"({"output_id":"Synth","velocity":300,"cue_id":"c1"})"),
              e2e::error(4, -32602, "MIDI velocity must be 0–127"));
    const ExternalSendResult& failed = *testing_view(*engine).playback().send_result(cue::CueId("c1"));
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.message, "MIDI velocity must be 0–127");
    EXPECT_EQ(h.midi_system->received(synth).size(), 2u);

    // This request is well formed but its output does not exist, so it fails at the send, with
    // code -32000 instead of -32602. Only the start of the text is compared, in the reply and in
    // the cue's result alike.
    const std::string missing = call(5, "midi.test_send", R"({"output_id":"Nowhere","cue_id":"c1"})");
    EXPECT_NE(missing.find(R"("code":-32000,"message":"MIDI test send failed: )"), std::string::npos) << missing;
    EXPECT_TRUE(
        testing_view(*engine).playback().send_result(cue::CueId("c1"))->message.starts_with("MIDI test send failed: "));
}


// Whether `address` with the one float 1.0 arrives before the receiver's
// wait runs out; the console's feed bundles and show messages around it are
// passed over.
bool receives_trigger(UdpReceiver& receiver, const std::string& address) {
    const outputs::osc::OscPacket wanted(
        outputs::osc::OscMessage{address, {outputs::osc::OscType::of_float(1.0f)}});
    // Received datagrams are consumed, including the ones passed over and those that do not
    // decode. Each round waits afresh, so the loop ends once a single wait brings nothing. Address
    // and argument must both match, since whole packets are compared.
    while (const auto datagram = receiver.receive()) {
        const auto packet = outputs::osc::decode_packet(datagram->bytes);
        if (packet && *packet == wanted) return true;
    }
    return false;
}

// The grandMA3, QLab and Resolume targets reach their adapter's own
// destination, as a trigger and as a marker mapping's one-off test, and both
// refuse alike while the adapter is missing or switched off.
TEST_F(OutputConfigurationEngine, ConsoleTargetsGoToTheirAdaptersOwnDestination) {
    // The configure functions return different status types, so each case wraps its own in a
    // function that reports only success.
    struct Case {
        std::string label;
        std::string address;
        triggers::TriggerTarget target;
        std::function<bool(const OutputConfigureRequest&)> configure;
    };
    const std::vector<Case> cases{
        {"MA3", "/ma3/go", triggers::TriggerTarget{triggers::Ma3Target{"", "/ma3/go"}},
         [this](const OutputConfigureRequest& r) { return engine->configure_ma3(r).has_value(); }},
        {"QLab", "/qlab/go", triggers::TriggerTarget{triggers::QlabTarget{"", "/qlab/go"}},
         [this](const OutputConfigureRequest& r) { return engine->configure_qlab(r).has_value(); }},
        {"Resolume", "/resolume/go", triggers::TriggerTarget{triggers::ResolumeTarget{"", "/resolume/go"}},
         [this](const OutputConfigureRequest& r) { return engine->configure_resolume(r).has_value(); }},
    };
    cue::TimelineMarker marker;
    marker.id = "m";
    for (const Case& c : cases) {
        triggers::TriggerMapping mapping;
        // The label doubles as the mapping's id, so the test route can look a mapping up by it.
        // The mappings are added in the order of the cases, so index i means the same adapter in
        // both lists.
        mapping.id = c.label;
        mapping.target = c.target;
        marker.trigger_mappings.push_back(std::move(mapping));
    }
    cue::Cue holder = make_cue("C", cue::CueType::timer);
    // The marker is copied into the cue and the cue into the show, so all mappings have to be
    // added before this point. The trigger route below uses the local marker, the test route the
    // copy in the show.
    holder.markers = {marker};
    engine->show().edit_cue_list().assign({holder});

    // The trigger route. The result is flattened into one string, whose prefix keeps a success
    // from being mistaken for an error with the same text.
    const auto run = [&](const triggers::TriggerMapping& mapping) -> std::string {
        const Result<std::string> sent = testing_view(*engine).execute_output_target(mapping);
        return sent ? "ok:" + *sent : "error:" + sent.error();
    };
    // The test route, which finds the mapping by cue, marker and mapping id. A refusing adapter
    // does not make the start fail; the refusal arrives inside the result. If the start gives
    // anything but an immediate result, a default one is returned and the caller's comparison
    // fails.
    const auto test = [&](const std::string& id) {
        auto started = start_trigger_output_test(*engine, cue::CueId("C"), "m", id);
        EXPECT_TRUE(started.has_value());
        const auto* result = started ? std::get_if<triggers::TriggerTestOutputResult>(&*started) : nullptr;
        return result ? *result : triggers::TriggerTestOutputResult{};
    };
    const auto refused = [](const std::string& label, const std::string& text) {
        return triggers::TriggerTestOutputResult{false, "failed", text, label};
    };

    // The passes depend on their order: first no senders exist, then initialize_outputs() builds
    // them switched off, and last they are switched on one by one. Each stage has its own error
    // text, which both routes must give.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        const std::string text = cases[i].label + " sender not configured";
        EXPECT_EQ(run(marker.trigger_mappings[i]), "error:" + text);
        EXPECT_EQ(test(cases[i].label), refused(cases[i].label, text));
    }
    engine->initialize_outputs();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        const std::string text = cases[i].label + " output disabled";
        EXPECT_EQ(run(marker.trigger_mappings[i]), "error:" + text);
        EXPECT_EQ(test(cases[i].label), refused(cases[i].label, text));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        UdpReceiver receiver;
        ASSERT_TRUE(receiver.ok());
        OutputConfigureRequest on = enable_on(receiver.port());
        // Names the host explicitly, so the destination text expected below does not depend on the
        // stored one.
        on.host = "127.0.0.1";
        ASSERT_TRUE(c.configure(on));
        EXPECT_EQ(run(marker.trigger_mappings[i]), "ok:" + c.label);
        // Takes the trigger's datagram out of the receiver before the test is sent. Otherwise the
        // second check below could be met by this first message, and a test that sent nothing
        // would pass.
        EXPECT_TRUE(receives_trigger(receiver, c.address));
        const std::string destination = "127.0.0.1:" + std::to_string(receiver.port());
        EXPECT_EQ(test(c.label), (triggers::TriggerTestOutputResult{true, "sent",
                                                                    c.label + " test output sent to " + destination,
                                                                    c.label}));
        EXPECT_TRUE(receives_trigger(receiver, c.address));
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
