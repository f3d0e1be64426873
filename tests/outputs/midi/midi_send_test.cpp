#include "outputs/midi/midi_send.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outputs/midi/midi_sender.hpp"
#include "support/midi_sender_view.hpp"
#include "support/virtual_midi.hpp"

namespace tiberlin::outputs::midi {
namespace {

using platform::midi::VirtualMidiSystem;
using Bytes = std::vector<std::uint8_t>;
using T = MidiMessageType;

Result<void> note_on(platform::midi::MidiSystem& midi, std::string_view port) {
    return send_midi_message(midi, port, T::note_on, 1, 60, 100, 0, 0, 0);
}

TEST(SendMidiMessage, OpensSendsAndClosesItsOwnConnection) {
    VirtualMidiSystem midi;
    midi.add_destination("Other");
    const auto desk = midi.add_destination("Stage Left (2)");
    ASSERT_TRUE(send_midi_message(midi, "midiout_stage_left_2_1", T::program_change, 1, 0, 0, 0, 200, 5).has_value());
    ASSERT_TRUE(send_midi_message(midi, "Stage Left (2)", T::pitch_bend, 16, 0, 0, 0, 64, 0).has_value());
    EXPECT_EQ(midi.received(desk), (std::vector<Bytes>{{0xC0, 0x05}, {0xEF, 0x00, 0x40}}));
    EXPECT_EQ(midi.connections_made(desk), 2u);
    EXPECT_EQ(midi.open_connections(desk), 0u);
    EXPECT_EQ(midi.last_client_name(), "Lumatrel MIDI");
    EXPECT_EQ(midi.last_connection_name(desk), "lumatrel-midi");
}

TEST(SendMidiMessage, FailuresInTheirOrder) {
    VirtualMidiSystem midi;
    const auto desk = midi.add_destination("Desk");

    // Validation first: no client is even made.
    EXPECT_EQ(send_midi_message(midi, "Desk", T::note_on, 0, 60, 100, 0, 0, 0).error(), "MIDI channel must be 1–16");
    EXPECT_EQ(midi.clients_created(), 0u);

    EXPECT_EQ(note_on(midi, "x").error(), "MIDI output device 'x' not found");

    midi.fail_connects(desk, "port busy");
    EXPECT_EQ(note_on(midi, "Desk").error(), "MIDI connect error: port busy");
    midi.fail_connects(desk, std::nullopt);

    midi.fail_sends(desk, "buffer full");
    EXPECT_EQ(note_on(midi, "Desk").error(), "MIDI send error: buffer full");
    EXPECT_EQ(midi.open_connections(desk), 0u);  // closed after the failure too
    midi.fail_sends(desk, std::nullopt);

    // The list shrinks between resolving the port and connecting to it.
    VirtualMidiSystem shrinking;
    const auto first = shrinking.add_destination("A");
    shrinking.add_destination("B");
    shrinking.before_output_port_count(2, [&] { shrinking.remove_port(first); });
    EXPECT_EQ(note_on(shrinking, "B").error(), "MIDI output device 'B' disappeared");

    midi.set_unavailable("ALSA sequencer unavailable");
    EXPECT_EQ(note_on(midi, "Desk").error(), "MIDI init error: ALSA sequencer unavailable");
}

TEST(MidiSender, ReusesItsConnectionAndReconnectsAfterAFailedSend) {
    auto midi = std::make_shared<VirtualMidiSystem>();
    const auto desk = midi->add_destination("Desk");
    MidiSender sender(midi);

    ASSERT_TRUE(sender.send_message("Desk", T::note_on, 1, 60, 100, 0, 0, 0).has_value());
    ASSERT_TRUE(sender.send_message("Desk", T::note_off, 1, 60, 30, 0, 0, 0).has_value());
    EXPECT_EQ(midi->connections_made(desk), 1u);
    EXPECT_EQ(midi->open_connections(desk), 1u);

    // A failed send drops the connection, with no second attempt in the call.
    midi->fail_sends(desk, "cable pulled");
    EXPECT_EQ(sender.send_message("Desk", T::note_on, 1, 61, 100, 0, 0, 0).error(), "MIDI send error: cable pulled");
    EXPECT_EQ(midi->open_connections(desk), 0u);
    EXPECT_EQ(MidiSenderTestView::cached_connections(sender), 0u);
    EXPECT_EQ(midi->connections_made(desk), 1u);

    // The next send connects anew.
    midi->fail_sends(desk, std::nullopt);
    ASSERT_TRUE(sender.send_message("Desk", T::control_change, 2, 0, 0, 7, 127, 0).has_value());
    EXPECT_EQ(midi->connections_made(desk), 2u);
    EXPECT_EQ(midi->received(desk), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x1E}, {0xB1, 0x07, 0x7F}}));
}

TEST(MidiSender, KeysAreExactPortTextsAndFailuresCacheNothing) {
    auto midi = std::make_shared<VirtualMidiSystem>();
    const auto desk = midi->add_destination("Desk");
    MidiSender sender(midi);

    EXPECT_EQ(sender.send_message("Desk", T::pitch_bend, 1, 0, 0, 0, 128, 0).error(),
              "MIDI pitch-bend MSB must be 0–127");
    EXPECT_EQ(sender.send_message("Nowhere", T::note_on, 1, 60, 100, 0, 0, 0).error(),
              "MIDI output device 'Nowhere' not found");
    midi->fail_sends(desk, "refused");
    EXPECT_EQ(sender.send_feedback(MidiOutputMessage{.port = "Desk", .message_type = T::note_on, .note = 1}).error(),
              "MIDI send error: refused");
    EXPECT_EQ(MidiSenderTestView::cached_connections(sender), 0u);
    EXPECT_EQ(midi->open_connections(desk), 0u);
    midi->fail_sends(desk, std::nullopt);

    // Two texts naming one port hold two connections.
    ASSERT_TRUE(sender.send_message("Desk", T::note_on, 1, 60, 100, 0, 0, 0).has_value());
    ASSERT_TRUE(sender.send_message("midiout_desk_0", T::note_on, 1, 60, 100, 0, 0, 0).has_value());
    EXPECT_EQ(MidiSenderTestView::cached_connections(sender), 2u);
    EXPECT_EQ(midi->open_connections(desk), 2u);
}

// Lights are sent from the tick under the engine lock: after a port failed to
// open, no send opens it again in the call (opening lists every port, well
// over 100 ms with a JACK server); the sender's own thread does, at most once
// a second, and the light goes out once it has.
TEST(MidiSender, APortThatFailedToOpenIsOpenedAgainOffTheCallersThread) {
    auto midi = std::make_shared<VirtualMidiSystem>();
    MidiSender sender(midi);
    const MidiOutputMessage light{.port = "Desk", .message_type = T::note_on, .note = 36, .velocity = 2};

    // The first send to a port opens it in the call.
    EXPECT_EQ(sender.send_without_waiting(light).error(), "MIDI output device 'Desk' not found");
    EXPECT_EQ(midi->clients_created(), 1u);

    const auto desk = midi->add_destination("Desk");
    std::mutex seen_mutex;
    std::vector<std::thread::id> opened_on;
    midi->before_output_port_count(2, [&] {
        std::lock_guard lock(seen_mutex);
        opened_on.push_back(std::this_thread::get_id());
    });

    // Until the retry has opened it, each send fails at once with the last
    // open's error.
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sent && std::chrono::steady_clock::now() < deadline) {
        auto result = sender.send_without_waiting(light);
        sent = result.has_value();
        if (!sent) {
            EXPECT_EQ(result.error(), "MIDI output device 'Desk' not found");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(sent);
    {
        std::lock_guard lock(seen_mutex);
        ASSERT_EQ(opened_on.size(), 1u);
        EXPECT_NE(opened_on.front(), std::this_thread::get_id());
    }
    EXPECT_EQ(midi->clients_created(), 2u);  // one open in the call, one retry
    EXPECT_EQ(midi->received(desk), (std::vector<Bytes>{{0x90, 0x24, 0x02}}));

    // A plain send still opens in the call.
    EXPECT_EQ(sender.send_message("Other", T::note_on, 1, 60, 100, 0, 0, 0).error(),
              "MIDI output device 'Other' not found");
    EXPECT_EQ(midi->clients_created(), 3u);
}

// A MIDI cue's GO sends under the engine lock: the ports the show names are
// opened ahead on the sender's own thread, and a send never opens one in the
// call. A port that is not open fails the send at once (with the reason of
// its last open when it has one) and is opened for the next send.
TEST(MidiSender, PortsNamedAheadAreOpenedOffTheCallersThreadAndSendsNeverOpenOne) {
    auto midi = std::make_shared<VirtualMidiSystem>();
    const auto desk = midi->add_destination("Desk");
    MidiSender sender(midi);
    const MidiOutputMessage note{.port = "Desk", .message_type = T::note_on, .note = 60, .velocity = 100};
    MidiOutputMessage cue_note = note;
    cue_note.port = "Stage";
    const auto eventually = [](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };

    // Never named, never opened: the send fails and asks for the port.
    EXPECT_EQ(sender.send_if_open(note).error(), "MIDI output device 'Desk' is not open yet");
    MidiSenderTestView::wait_idle(sender);
    EXPECT_EQ(midi->open_connections(desk), 1u);
    ASSERT_TRUE(sender.send_if_open(note).has_value());

    // Named ahead while absent: the open's reason, until it is there; it is
    // then opened within a retry or two, with no send asking.
    sender.keep_open({"Desk", "Stage", "Desk"});
    MidiSenderTestView::wait_idle(sender);
    EXPECT_EQ(sender.send_if_open(cue_note).error(), "MIDI output device 'Stage' not found");
    const auto stage = midi->add_destination("Stage");
    ASSERT_TRUE(eventually([&] { return midi->open_connections(stage) == 1; }));
    // The system has the connection before the sender's thread keeps it.
    MidiSenderTestView::wait_idle(sender);
    ASSERT_TRUE(sender.send_if_open(cue_note).has_value());

    // A failed send drops the connection; the port is opened again for the
    // next send.
    midi->fail_sends(desk, "cable pulled");
    EXPECT_EQ(sender.send_if_open(note).error(), "MIDI send error: cable pulled");
    midi->fail_sends(desk, std::nullopt);
    ASSERT_TRUE(eventually([&] { return midi->open_connections(desk) == 1; }));
    MidiSenderTestView::wait_idle(sender);
    ASSERT_TRUE(sender.send_if_open(note).has_value());

    EXPECT_EQ(midi->received(desk), (std::vector<Bytes>{{0x90, 60, 100}, {0x90, 60, 100}}));
    EXPECT_EQ(midi->received(stage), (std::vector<Bytes>{{0x90, 60, 100}}));
    EXPECT_EQ(midi->connections_made(desk), 2u);
    for (const auto thread : midi->output_client_threads()) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(MidiSender, ConcurrentSendersLoseNothing) {
    auto midi = std::make_shared<VirtualMidiSystem>();
    const auto desk = midi->add_destination("Desk");
    MidiSender sender(midi);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&sender, t] {
                for (int i = 0; i < 100; ++i) {
                    EXPECT_TRUE(
                        sender.send_message("Desk", T::note_on, static_cast<std::uint8_t>(t + 1), 60, 1, 0, 0, 0));
                }
            });
        }
    }
    EXPECT_EQ(midi->received(desk).size(), 400u);
    EXPECT_EQ(MidiSenderTestView::cached_connections(sender), 1u);
    // The first sends met in one open: no connection was made to be closed.
    EXPECT_EQ(midi->connections_made(desk), 1u);
    EXPECT_EQ(midi->open_connections(desk), 1u);
}

// Holds the first port listing of any open until released: the open it
// belongs to stays under way while a test sends to the same port.
class HeldOpen {
public:
    explicit HeldOpen(VirtualMidiSystem& midi) {
        midi.before_output_port_count(1, [this] {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        });
    }
    void wait_entered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

enum class Caller { plain, light, ahead };

const char* name(Caller caller) {
    switch (caller) {
        case Caller::plain:
            return "plain";
        case Caller::light:
            return "light";
        case Caller::ahead:
            return "ahead";
    }
    return "?";
}

// Sends `note` to Desk as the caller kind does; `ahead` names the port for
// the sender's thread to open and sends nothing.
Result<void> send_as(MidiSender& sender, Caller caller, std::uint8_t note) {
    const MidiOutputMessage message{.port = "Desk", .message_type = T::note_on, .note = note, .velocity = 1};
    switch (caller) {
        case Caller::plain:
            return sender.send_feedback(message);
        case Caller::light:
            return sender.send_without_waiting(message);
        case Caller::ahead:
            sender.keep_open({"Desk"});
            return {};
    }
    return fail("unknown caller");
}

// Until the second caller is either waiting for the first one's open or has
// started an open of its own.
void wait_for_second_caller(const MidiSender& sender, const VirtualMidiSystem& midi) {
    while (MidiSenderTestView::waiting_for_open(sender) == 0 && midi.clients_created() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Two first sends to one port: the second waits for the open the first
// started and sends on its connection. Two opens would each send on their
// own connection, and the one stored last would close the other right after
// its message, before the MIDI server's next cycle carried it.
TEST(MidiSender, ASecondSendToAPortBeingOpenedWaitsForThatOpen) {
    struct Case {
        Caller first;
        Caller second;
    };
    const Case cases[] = {{Caller::plain, Caller::light},
                          {Caller::light, Caller::plain},
                          {Caller::plain, Caller::plain},
                          {Caller::ahead, Caller::light},
                          {Caller::ahead, Caller::plain}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << name(c.first) << " then " << name(c.second));
        auto midi = std::make_shared<VirtualMidiSystem>();
        const auto desk = midi->add_destination("Desk");
        const auto stage = midi->add_destination("Stage");
        HeldOpen held(*midi);
        MidiSender sender(midi);

        Result<void> first_sent = fail("not run");
        Result<void> second_sent = fail("not run");
        std::jthread first([&] { first_sent = send_as(sender, c.first, 1); });
        held.wait_entered();
        std::jthread second([&] { second_sent = send_as(sender, c.second, 2); });
        wait_for_second_caller(sender, *midi);

        // A port of its own is not held up by that open.
        ASSERT_TRUE(sender.send_message("Stage", T::note_on, 1, 3, 1, 0, 0, 0).has_value());
        held.release();
        first.join();
        second.join();
        MidiSenderTestView::wait_idle(sender);

        EXPECT_TRUE(first_sent.has_value());
        ASSERT_TRUE(second_sent.has_value()) << second_sent.error();
        const std::vector<Bytes> both{{0x90, 1, 1}, {0x90, 2, 1}};
        const std::vector<Bytes> second_only{{0x90, 2, 1}};
        EXPECT_EQ(midi->received(desk), c.first == Caller::ahead ? second_only : both);
        EXPECT_EQ(midi->connections_made(desk), 1u);
        EXPECT_EQ(midi->open_connections(desk), 1u);
        EXPECT_EQ(midi->received(stage), (std::vector<Bytes>{{0x90, 3, 1}}));
        EXPECT_EQ(MidiSenderTestView::cached_connections(sender), 2u);
    }
}

// The open a caller waited for failed: it gets that failure as if it had
// opened the port itself, and a light remembers it as after its own open.
TEST(MidiSender, AFailedOpenIsTheFailureOfEverySendWaitingForIt) {
    for (const auto& [first, second] :
         {std::pair{Caller::plain, Caller::light}, std::pair{Caller::light, Caller::plain}}) {
        SCOPED_TRACE(testing::Message() << name(first) << " then " << name(second));
        auto midi = std::make_shared<VirtualMidiSystem>();
        const auto desk = midi->add_destination("Desk");
        midi->fail_connects(desk, "port busy");
        HeldOpen held(*midi);
        MidiSender sender(midi);

        Result<void> first_sent;
        Result<void> second_sent;
        std::jthread first_thread([&] { first_sent = send_as(sender, first, 1); });
        held.wait_entered();
        std::jthread second_thread([&] { second_sent = send_as(sender, second, 2); });
        wait_for_second_caller(sender, *midi);
        held.release();
        first_thread.join();
        second_thread.join();

        EXPECT_EQ(first_sent.error(), "MIDI connect error: port busy");
        EXPECT_EQ(second_sent.error(), "MIDI connect error: port busy");
        EXPECT_EQ(midi->clients_created(), 1u);
        const MidiOutputMessage cue_note{.port = "Desk", .message_type = T::note_on, .note = 3, .velocity = 1};
        EXPECT_EQ(sender.send_if_open(cue_note).error(), "MIDI connect error: port busy");
    }
}

}  // namespace
}  // namespace tiberlin::outputs::midi
