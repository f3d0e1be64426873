// MIDI cues through the engine's own MIDI sender: GO sends the cue's message
// to a port of the MIDI system the engine was built with, keeps the port's
// connection for the next cue, and a send that cannot happen fails the cue
// with the reason.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "cue/types/target_profiles.hpp"
#include "outputs/midi/midi_sender.hpp"
#include "support/engine_test_view.hpp"
#include "support/midi_sender_view.hpp"
#include "support/playback_view.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
using Bytes = std::vector<std::uint8_t>;

cue::Cue midi_cue(std::string id, std::string port, cue::MidiMessageType type, std::uint8_t channel) {
    cue::Cue c = make_cue(std::move(id), CueType::midi);
    c.midi_output_id = std::move(port);
    c.midi_message_type = type;
    c.midi_channel = channel;
    return c;
}

cue::Cue wait_cue(std::string id) {
    cue::Cue c = make_cue(std::move(id), CueType::wait);
    c.duration_ms = 5000;
    return c;
}

class MidiCues : public EngineTest {};

TEST_F(MidiCues, GoSendsTheMessageToThePortAndKeepsItsConnection) {
    h.midi_system->add_destination("Lights");
    const auto desk = h.midi_system->add_destination("Desk In");
    cue::Cue fader = midi_cue("fader", "Desk In", cue::MidiMessageType::control_change, 2);
    fader.midi_controller = 7;
    fader.midi_value = 100;
    // The same port by its stable id, through a profile.
    cue::Cue scene = make_cue("scene", CueType::midi);
    scene.midi_output_profile_id = "desk";
    scene.midi_message_type = cue::MidiMessageType::program_change;
    scene.midi_channel = 16;
    scene.midi_program = 5;
    engine->show().set_midi_output_profiles({cue::MidiOutputProfile{"desk", "Desk", "midiout_desk_in_1", std::nullopt}});
    load({fader, scene, wait_cue("end")});
    // The ports are opened ahead, off the engine's thread.
    outputs::midi::MidiSenderTestView::wait_idle(*engine->outputs().control().midi());

    testing_view(*engine).playback().arm(CueId("fader"));
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(events(), (std::vector<std::string>{"rt:show_started operator", "cue_started fader",
                                                  "rt:cue_started cue fader", "cue_completed fader",
                                                  "rt:cue_completed cue fader", "cue_armed scene"}));
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("end"));

    EXPECT_EQ(h.midi_system->received(desk), (std::vector<Bytes>{{0xB1, 0x07, 0x64}, {0xCF, 0x05}}));
    EXPECT_EQ(h.midi_system->last_client_name(), "Lumatrel MIDI");
    EXPECT_EQ(h.midi_system->last_connection_name(desk), "lumatrel-midi");
    // Two port texts, two connections, both still open for the next cues.
    EXPECT_EQ(h.midi_system->connections_made(desk), 2u);
    EXPECT_EQ(h.midi_system->open_connections(desk), 2u);
    EXPECT_EQ(PlaybackTestView::send_results(testing_view(*engine).playback()), 0u);

    testing_view(*engine).playback().arm(CueId("fader"));
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(h.midi_system->connections_made(desk), 2u);
    EXPECT_EQ(h.midi_system->received(desk).size(), 3u);
    for (const auto thread : h.midi_system->output_client_threads()) EXPECT_NE(thread, std::this_thread::get_id());
}

// A GO that finds its port not open (a sender that was not told of the show's
// ports yet) opens nothing under the lock: the cue fails at once, its row
// tells why, and the port is opened off the engine's thread for the next GO.
TEST_F(MidiCues, AGoThatFindsItsPortNotOpenFailsAndTheNextGoSends) {
    const auto desk = h.midi_system->add_destination("Desk");
    load({midi_cue("c", "Desk", cue::MidiMessageType::note_on, 1), wait_cue("end")});
    engine->outputs().control().use_midi_sender(std::make_shared<outputs::midi::MidiSender>(h.midi_system));
    const std::size_t clients_before = h.midi_system->output_client_threads().size();

    testing_view(*engine).playback().arm(CueId("c"));
    ASSERT_TRUE(engine->go());
    const std::string text = "MIDI output device 'Desk' is not open yet";
    EXPECT_EQ(events(), (std::vector<std::string>{"rt:show_started operator", "cue_started c", "rt:cue_started cue c",
                                                  "cue_playback_error c " + text}));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("c"));
    EXPECT_EQ(engine->published_state().external_cue_health.at(0).last_result, "failure: " + text);

    outputs::midi::MidiSenderTestView::wait_idle(*engine->outputs().control().midi());
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(h.midi_system->received(desk), (std::vector<Bytes>{{0x90, 60, 100}}));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("end"));
    const auto threads = h.midi_system->output_client_threads();
    ASSERT_GT(threads.size(), clients_before);
    for (std::size_t i = clients_before; i < threads.size(); ++i) EXPECT_NE(threads[i], std::this_thread::get_id());
}

TEST_F(MidiCues, ASendThatCannotHappenFailsTheCueWithItsReason) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        cue::Cue cue;
        std::string text;
    };
    const auto desk = h.midi_system->add_destination("Desk");
    const std::vector<Case> cases{
        {"no MIDI on this machine", [this] { h.midi_system->set_unavailable("ALSA sequencer unavailable"); },
         midi_cue("c", "Desk", cue::MidiMessageType::note_on, 1), "MIDI init error: ALSA sequencer unavailable"},
        {"port gone", [] {}, midi_cue("c", "Stage", cue::MidiMessageType::note_on, 1),
         "MIDI output device 'Stage' not found"},
        {"send refused", [this, desk] { h.midi_system->fail_sends(desk, "cable pulled"); },
         midi_cue("c", "Desk", cue::MidiMessageType::note_on, 1), "MIDI send error: cable pulled"},
        {"channel out of range", [] {}, midi_cue("c", "Desk", cue::MidiMessageType::note_on, 17),
         "MIDI channel must be 1\u201316"},
        {"no sender in the engine", [this] { engine->outputs().control().use_midi_sender(nullptr); },
         midi_cue("c", "Desk", cue::MidiMessageType::note_on, 1), "MIDI sender not configured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A sender of the case's own: what an earlier case opened or failed
        // to open does not carry over.
        engine->outputs().control().use_midi_sender(std::make_shared<outputs::midi::MidiSender>(h.midi_system));
        c.arrange();
        load({c.cue, wait_cue("end")});
        if (const auto& sender = engine->outputs().control().midi())
            outputs::midi::MidiSenderTestView::wait_idle(*sender);
        testing_view(*engine).playback().arm(CueId("c"));
        ASSERT_TRUE(engine->go());
        EXPECT_EQ(events(), (std::vector<std::string>{"rt:show_started operator", "cue_started c",
                                                      "rt:cue_started cue c", "cue_playback_error c " + c.text}));
        EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("c"));
        EXPECT_EQ(testing_view(*engine).playback().send_result(CueId("c"))->message, c.text);
        // Undo what the case arranged.
        h.midi_system->set_unavailable(std::nullopt);
        h.midi_system->fail_sends(desk, std::nullopt);
    }
    EXPECT_TRUE(h.midi_system->received(desk).empty());
}

// The process's own environment: the machine's MIDI stands behind the
// sender, and a machine without a MIDI sequencer still starts.
TEST(MidiCueProcessEnvironment, TheEngineStartsWithASenderOverTheMachinesMidi) {
    auto env = EngineEnvironment::from_environment([](std::string_view) { return std::optional<std::string>(); });
    env.midi_outputs = std::make_shared<NoMidiOutputs>();
    Engine engine(std::move(env));
    ASSERT_NE(engine.outputs().control().midi(), nullptr);

    auto sent = engine.outputs().control().midi()->send_message("tiberlin-test-no-such-port", cue::MidiMessageType::note_on,
                                                           1, 60, 100, 0, 0, 0);
    ASSERT_FALSE(sent.has_value());
#ifndef __APPLE__
    if (!std::filesystem::exists("/dev/snd/seq")) {
        EXPECT_TRUE(sent.error().starts_with("MIDI init error: ALSA sequencer unavailable")) << sent.error();
        return;
    }
#endif
    EXPECT_EQ(sent.error(), "MIDI output device 'tiberlin-test-no-such-port' not found");
}

}  // namespace
}  // namespace tiberlin::core::testing
