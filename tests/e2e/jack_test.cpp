// The engine on a real JACK server, through the binary: each test starts
// `jackd -d dummy` under a name of its own, points the engine at it with
// JACK_DEFAULT_SERVER and talks to it with a JACK client of the test's own.
// An audio cue is heard on the JACK ports as the tone of its file; a note
// on a JACK MIDI port fires the cue mapped to it; a MIDI cue and the
// controller lights arrive on the test's MIDI input; quarter frames sent
// in real time over JACK MIDI move the chased clock and fire its trigger.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/engine_reads.hpp"
#include "e2e/harness.hpp"
#include "e2e/peers.hpp"
#include "e2e/project_show.hpp"
#include "e2e/replies.hpp"
#include "e2e/timecode_show.hpp"
#include "json/json.hpp"
#include "support/jack_peer.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;
using tiberlin::testing::JackPeer;
using tiberlin::testing::JackServer;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPeerName = "tiberlin-e2e-peer";

// A server, the engine on it and the test's client, made in that order and
// ended in the reverse one: the engine leaves the server before it stops.
struct JackShow {
    JackServer server;
    std::optional<EngineProcess> engine;
    std::optional<JackPeer> peer;

    // False (with the reason recorded as a failure) when any part is missing.
    bool start() {
        if (!server.ready()) {
            ADD_FAILURE() << "jackd did not start:\n" << server.log();
            return false;
        }
        EngineProcess::Options options;
        options.env["JACK_DEFAULT_SERVER"] = server.name();
        engine.emplace(options);
        peer.emplace(server.name(), kPeerName);
        if (!peer->ok()) {
            ADD_FAILURE() << "the test's JACK client could not join " << server.name();
            return false;
        }
        return true;
    }

    ~JackShow() {
        if (engine) {
            EXPECT_EQ(engine->close_and_wait(), 0) << engine->stderr_text();
        }
        engine.reset();
        // After a failure the engine may have left clients it kept on the
        // live server; the server then takes ten client time-outs to remove
        // each (minutes), and closing ours would wait behind them. Ours is
        // left to the server's end instead.
        if (::testing::Test::HasFailure() && peer) peer->abandon();
        peer.reset();
    }
};

#define SKIP_WITHOUT_JACKD() \
    if (!JackServer::installed()) GTEST_SKIP() << "jackd is not installed (scripts/install-deps installs jackd2)"

// Waits until `done` holds, giving up after the deadline; whether it held.
template <class F>
bool eventually(F done, std::chrono::milliseconds deadline = 10s, std::chrono::milliseconds pause = 10ms) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// A request that makes and closes JACK clients in the engine, asked again
// until it gives what the test wants. A loaded server can stop answering
// for tens of seconds (it waits its own time-out on each slow client), and
// the engine then fails such requests at once until it answers again: the
// asking is paced, not to pile more clients on the server, and bounded by
// total time only.
constexpr auto kJackAskPause = 250ms;
constexpr auto kJackAskDeadline = 90s;

// Asks `method` until `accepted` says yes to its answer, paced and bounded
// as above; `answer` keeps the last one.
template <class Asker, class F>
bool ask_jack_until(Asker& engine, std::uint64_t& id, const std::string& method, const std::string& params,
                    F accepted, std::string& answer) {
    return eventually(
        [&] {
            const std::uint64_t at = id++;
            answer = engine.request(at, method, params).value_or("");
            return accepted(at, answer);
        },
        kJackAskDeadline, kJackAskPause);
}

// What jackd said besides its many late cycles (a loaded dummy driver is
// late hundreds of times a second), the last lines of it.
std::string server_complaints(const JackServer& server) {
    std::vector<std::string> kept;
    std::istringstream log(server.log());
    for (std::string line; std::getline(log, line);)
        if (line.find("XRun") == std::string::npos) kept.push_back(line);
    std::string text;
    for (std::size_t i = kept.size() > 60 ? kept.size() - 60 : 0; i < kept.size(); ++i) text += kept[i] + "\n";
    return text;
}

// Whether a listing's answer names `name`.
auto lists(const std::string& name) {
    return [wanted = json::dump(json::Value(name))](std::uint64_t, const std::string& answer) {
        return answer.find(wanted) != std::string::npos;
    };
}

bool has_message(const JackPeer& peer, const Bytes& wanted) {
    for (const auto& message : peer.received_midi())
        if (message == wanted) return true;
    return false;
}

std::string received_text(const JackPeer& peer) {
    std::string text;
    for (const auto& message : peer.received_midi()) {
        text += "[";
        for (const auto b : message) text += " " + std::to_string(b);
        text += " ]";
    }
    return text;
}

std::string jack_text(const json::Value& v, std::string_view key) {
    const json::Value* found = v.find(key);
    return found && found->as_string() ? *found->as_string() : std::string("<none>");
}

TEST(JackAudio, AnAudioCuePlaysItsToneToTheJackPorts) {
    SKIP_WITHOUT_JACKD();
    tiberlin::testing::MediaFixtures media("e2e-jack-audio");
    constexpr double kTone = 1000.0;
    std::vector<float> tone(2 * JackServer::kSampleRate * 6);
    for (std::size_t f = 0; f < tone.size() / 2; ++f) {
        const auto s = static_cast<float>(
            0.5 * std::sin(2.0 * std::numbers::pi * kTone * static_cast<double>(f) / JackServer::kSampleRate));
        tone[2 * f] = s;
        tone[2 * f + 1] = s;
    }
    const auto wav = media.wav_float("tone.wav", JackServer::kSampleRate, 2, tone);

    JackShow show;
    ASSERT_TRUE(show.start());
    EngineProcess& engine = *show.engine;

    // The server's device is listed with its API and is the default.
    const json::Value listed = result_of(engine.request(1, "audio.list_output_devices"));
    EXPECT_EQ(jack_text(listed, "default_device_name"), "JACK: system") << json::dump(listed);
    const json::Value info = result_of(engine.request(2, "audio.get_output_info"));
    EXPECT_EQ(json::dump(info), R"({"channels":2,"device_name":"JACK: system","sample_rate":48000})");

    // The engine's stream is a JACK client of its own; the test listens to it.
    ASSERT_TRUE(eventually([&] { return show.peer->connect_audio_from("Tiberlin") >= 2; })) << engine.stderr_text();
    const json::Value created = result_of(engine.request(
        3, "cue.create",
        R"({"cue_type":"audio","name":"Tone","file_path":)" + json::dump(json::Value(wav.string())) + "}"));
    ASSERT_NE(created.find("id"), nullptr);
    ASSERT_EQ(engine.request(4, "engine.go"), reply(4, "null")) << engine.stderr_text();

    // Half a second of sound, read back from the ports (of whichever of the
    // engine's streams plays the cue, however late it opened).
    constexpr std::size_t kHeard = JackServer::kSampleRate / 2;
    ASSERT_TRUE(eventually([&] {
        show.peer->connect_audio_from("Tiberlin");
        return show.peer->recorded().size() >= kHeard;
    })) << "heard "
        << show.peer->recorded().size() << " frames\n"
        << engine.stderr_text();
    std::vector<float> heard = show.peer->recorded();
    heard.resize(kHeard);
    double energy = 0;
    std::size_t rising = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        energy += static_cast<double>(heard[i]) * heard[i];
        if (i > 0 && heard[i - 1] < 0 && heard[i] >= 0) ++rising;
    }
    const double rms = std::sqrt(energy / static_cast<double>(heard.size()));
    const double hz = static_cast<double>(rising) * JackServer::kSampleRate / static_cast<double>(heard.size());
    EXPECT_GT(rms, 0.05) << "the tone is there, at a level";
    EXPECT_NEAR(hz, kTone, 10.0) << "at the file's pitch: no wrong rate or garbled samples";
    EXPECT_GT(show.peer->second_channel_peak(), 0.05f) << "both channels sound";
}

TEST(JackMidi, ANoteOnAJackPortFiresTheCueMappedToIt) {
    SKIP_WITHOUT_JACKD();
    JackShow show;
    ASSERT_TRUE(show.start());
    EngineProcess& engine = *show.engine;
    StdoutLines out(engine);
    const std::string source = "JACK: " + show.peer->midi_out_name();

    // The test's port is listed among the MIDI inputs under its JACK name.
    std::uint64_t list_id = 100;
    std::string ports;
    EXPECT_TRUE(ask_jack_until(out, list_id, "trigger_inputs.list_midi_ports", "", lists(source), ports)) << ports;

    const json::Value created = result_of(out.request(2, "cue.create", R"({"name":"A","cue_type":"wait"})"));
    const std::string cue_id = jack_text(created, "id");
    ASSERT_EQ(out.request(3, "cue.update", R"({"id":")" + cue_id + R"(","duration_ms":60000})"), reply(3, "null"));
    ASSERT_TRUE(
        result_of(out.request(4, "control_mappings.create",
                              R"({"mapping":{"id":"note_go","enabled":true,"source":{"family":"midi","profile_id":"",)"
                              R"("message_type":"note_on","channel":1,"data1":60,"data2":0},)"
                              R"("target":{"family":"internal_cue","cue_id":")" +
                                  cue_id + R"(","action":"go"}}})"))
            .is_object());
    ASSERT_EQ(out.request(5, "trigger_inputs.set_config",
                          R"({"osc":{"enabled":false,"port":9000},"midi":{"enabled":true,"input_id":)" +
                              json::dump(json::Value(source)) + R"(},"http":{"enabled":false,"port":8080}})"),
              reply(5, "null"));
    std::uint64_t id = 6;
    ASSERT_TRUE(eventually([&] {
        const json::Value health = result_of(out.request(id++, "trigger_inputs.get_health"));
        const json::Value* midi = health.find("midi");
        return midi && json::dump(at(*midi, "active")) == "true";
    }, kJackAskDeadline, kJackAskPause)) << engine.stderr_text();

    ASSERT_TRUE(show.peer->wait_midi_connected(true));
    const std::size_t from = out.mark();
    show.peer->send_midi({0x90, 60, 100});
    EXPECT_TRUE(out.wait_for(
        [&](const std::string& line) {
            return line.find(R"("type":"cue_started")") != std::string::npos && line.find(cue_id) != std::string::npos;
        },
        from))
        << engine.stderr_text();
}

// No MIDI API at all (no sequencer here, a JACK server name nobody runs):
// the input retries twice a second and says why each time, but that an
// API is missing is logged once.
TEST(JackMidi, AMissingMidiApiIsLoggedOnceWhileTheInputRetries) {
    EngineProcess::Options options;
    options.env["JACK_DEFAULT_SERVER"] = "tiberlin-e2e-nobody-" + std::to_string(::getpid());
    EngineProcess engine(options);
    ASSERT_EQ(engine.request(1, "trigger_inputs.set_config",
                             R"({"osc":{"enabled":false,"port":9000},"midi":{"enabled":true,"input_id":"Nowhere"},)"
                             R"("http":{"enabled":false,"port":8080}})"),
              reply(1, "null"));
    std::uint64_t id = 2;
    ASSERT_TRUE(eventually([&] {
        const json::Value health = result_of(engine.request(id++, "trigger_inputs.get_health"));
        const json::Value* midi = health.find("midi");
        const json::Value* errors = midi ? midi->find("error_count") : nullptr;
        return errors && errors->as_u64() && *errors->as_u64() >= 3;
    })) << engine.stderr_text();
    const std::string log = engine.stderr_text();
    EXPECT_EQ(count_of(log, "MIDI through JACK unavailable: JACK server not running"), 1u) << log;
    if (!std::filesystem::exists("/dev/snd/seq")) {
        EXPECT_EQ(count_of(log, "MIDI through ALSA unavailable: ALSA sequencer unavailable"), 1u) << log;
    }
    EXPECT_EQ(engine.close_and_wait(), 0);
}

// A JACK server started after the engine's MIDI setup watch began: the
// watch looks for the missing API again, says it is back, and sees the new
// server's MIDI ports. Nothing is asked of the engine meanwhile, so only the
// watch can have looked.
TEST(JackMidi, AJackServerStartedAfterTheEngineJoinsTheSetupWatch) {
    SKIP_WITHOUT_JACKD();
    const std::string name = JackServer::unique_name();
    EngineProcess::Options options;
    options.env["JACK_DEFAULT_SERVER"] = name;
    options.env["TIBERLIN_LOG"] = "info,tiberlin::inputs::midi_watcher=debug";
    EngineProcess engine(options);
    ASSERT_TRUE(engine.wait_for_log("MIDI setup-change watcher active")) << engine.stderr_text();
    ASSERT_TRUE(engine.wait_for_log("MIDI through JACK unavailable: JACK server not running")) << engine.stderr_text();

    JackServer server(name);
    ASSERT_TRUE(server.ready()) << server.log();
    JackPeer peer(server.name(), kPeerName);
    ASSERT_TRUE(peer.ok());
    EXPECT_TRUE(engine.wait_for_log("MIDI through JACK available")) << engine.stderr_text();
    EXPECT_TRUE(engine.wait_for_log("MIDI setup change noticed")) << engine.stderr_text();

    const std::string log = engine.stderr_text();
    EXPECT_EQ(count_of(log, "MIDI through JACK unavailable"), 1u) << log;
    EXPECT_EQ(count_of(log, "MIDI through JACK available"), 1u) << log;
    // The engine's ports on the server work as for one that ran first.
    std::uint64_t id = 1;
    std::string ports;
    EXPECT_TRUE(ask_jack_until(engine, id, "midi.list_outputs", "", lists("JACK: " + peer.midi_in_name()), ports))
        << ports;
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

TEST(JackMidi, AMidiCueAndTheControllerLightsArriveOnAJackPort) {
    SKIP_WITHOUT_JACKD();
    JackShow show;
    ASSERT_TRUE(show.start());
    EngineProcess& engine = *show.engine;
    const std::string destination = "JACK: " + show.peer->midi_in_name();

    // Listed under its JACK name (asked again while a loaded server turns
    // the listing's client away).
    std::uint64_t list_id = 100;
    std::string outputs;
    EXPECT_TRUE(ask_jack_until(engine, list_id, "midi.list_outputs", "", lists(destination), outputs)) << outputs;

    ASSERT_TRUE(load(engine, 2,
                     {read_cue(R"("id":"M1","name":"Note","cue_type":"midi","midi_output_id":)" +
                               json::dump(json::Value(destination)) +
                               R"(,"midi_message_type":"note_on","midi_channel":2,"midi_note":64,"midi_velocity":90)"),
                      read_cue(R"("id":"W1","name":"Hold","cue_type":"wait","duration_ms":60000)")}))
        << engine.stderr_text();
    // The controller's lights go where its MIDI output profile points.
    ASSERT_EQ(engine.request(3, "project.update_midi_output_profiles",
                             R"({"profiles":[{"id":"akai_apc_mini_mkii","name":"APC","output_id":)" +
                                 json::dump(json::Value(destination)) + "}]}"),
              reply(3, "null"));
    ASSERT_TRUE(
        result_of(
            engine.request(4, "control_mappings.create",
                           R"({"mapping":{"id":"pad","enabled":true,"source":{"family":"midi",)"
                           R"("profile_id":"akai_apc_mini_mkii","message_type":"note_on","channel":1,"data1":0,)"
                           R"("data2":0},"target":{"family":"internal_cue","cue_id":"W1","action":"go"},)"
                           R"("feedback_enabled":true,"feedback_mode":"automatic","logical_control_id":"pad_1_1"}})"))
            .is_object());

    // A test send keeps the port's connection open: the message leaves
    // with the server's next cycle. The first one opens the port, asked
    // again while a loaded server turns that client away.
    std::string sent;
    ASSERT_TRUE(ask_jack_until(
        engine, list_id, "midi.test_send",
        R"({"output_id":)" + json::dump(json::Value(destination)) +
            R"(,"message_type":"control_change","channel":16,"controller":7,"value":100})",
        [](std::uint64_t at, const std::string& answer) { return answer == reply(at, R"({"success":true})"); },
        sent))
        << sent << "\n"
        << engine.stderr_text();
    EXPECT_TRUE(eventually([&] { return has_message(*show.peer, {0xBF, 7, 100}); })) << received_text(*show.peer);

    // Idle: pad 1/1 (note 0) lit at level 1.
    EXPECT_TRUE(eventually([&] { return has_message(*show.peer, {0x90, 0, 1}); })) << received_text(*show.peer);
    // The MIDI cue sends its note on channel 2.
    ASSERT_EQ(engine.request(5, "engine.go"), reply(5, "null"));
    EXPECT_TRUE(eventually([&] { return has_message(*show.peer, {0x91, 64, 90}); })) << received_text(*show.peer);
    // The pad's cue running: fully lit.
    ASSERT_EQ(engine.request(6, "engine.go"), reply(6, "null"));
    EXPECT_TRUE(eventually([&] { return has_message(*show.peer, {0x90, 0, 127}); })) << received_text(*show.peer);
}

// Test sends answered one after another: each one answered with success
// reaches the peer, in order, the first (which opens the port) included.
TEST(JackMidi, EveryTestSendAnsweredWithSuccessReachesThePeer) {
    SKIP_WITHOUT_JACKD();
    JackShow show;
    ASSERT_TRUE(show.start());
    EngineProcess& engine = *show.engine;
    const std::string destination = json::dump(json::Value("JACK: " + show.peer->midi_in_name()));
    std::uint64_t id = 100;
    std::string outputs;
    ASSERT_TRUE(ask_jack_until(
        engine, id, "midi.list_outputs", "",
        [&](std::uint64_t, const std::string& answer) { return answer.find(destination) != std::string::npos; },
        outputs))
        << outputs;

    std::vector<Bytes> sent;
    for (std::uint8_t value = 0; value < 24; ++value) {
        const std::uint8_t channel = static_cast<std::uint8_t>(value % 16);
        const std::string params = R"({"output_id":)" + destination +
                                   R"(,"message_type":"control_change","channel":)" + std::to_string(channel + 1) +
                                   R"(,"controller":9,"value":)" + std::to_string(value) + "}";
        const auto succeeded = [](std::uint64_t at, const std::string& answer) {
            return answer == reply(at, R"({"success":true})");
        };
        std::string answer;
        if (value == 0) {
            // The first opens the port: asked again while a loaded server
            // turns that client away (a failed send is not heard, nor said to be).
            ASSERT_TRUE(ask_jack_until(engine, id, "midi.test_send", params, succeeded, answer))
                << answer << "\n"
                << engine.stderr_text();
        } else {
            const std::uint64_t at = id++;
            answer = engine.request(at, "midi.test_send", params).value_or("");
            ASSERT_TRUE(succeeded(at, answer)) << answer << "\n" << engine.stderr_text();
        }
        sent.push_back({static_cast<std::uint8_t>(0xB0 + channel), 9, value});
    }
    EXPECT_TRUE(eventually([&] { return show.peer->received_midi().size() >= sent.size(); }))
        << received_text(*show.peer);
    EXPECT_EQ(show.peer->received_midi(), sent) << received_text(*show.peer);
}

// 25 fps quarter frames from 01:00:00:00, paced in real time (100 a second)
// as a source would send them: the clock chases and the trigger one second
// in fires once the clock is there.
TEST(JackMidi, MtcQuarterFramesOverJackChaseTheClockAndFireTheTrigger) {
    SKIP_WITHOUT_JACKD();
    JackShow show;
    ASSERT_TRUE(show.start());
    EngineProcess& engine = *show.engine;
    const std::string source = "JACK: " + show.peer->midi_out_name();

    load_triggered_memos(engine, {{"on_time", "01:00:01:00"}});
    ASSERT_EQ(engine.request(2, "timecode.configure",
                             R"({"mode":"external_mtc","rate":"25",)"
                             R"("runtime_policy":{"triggers_enabled":true,"allow_external_mtc":true}})"),
              reply(2, "null"));
    ASSERT_EQ(engine.request(3, "timecode.triggers.set_enabled", R"({"enabled":true})"), reply(3, "null"));
    ASSERT_EQ(engine.request(4, "mtc.input.set_device", R"({"device_id":)" + json::dump(json::Value(source)) + "}"),
              reply(4, json::dump(json::Value(source))))
        << engine.stderr_text();
    ASSERT_TRUE(show.peer->wait_midi_connected(true));
    engine.clear_events();

    // Message n is piece n % 8 of the set naming frame 2 * (n / 8).
    constexpr unsigned kMessages = 160;  // 1.6 s of source
    const auto start = std::chrono::steady_clock::now();
    for (unsigned n = 0; n < kMessages; ++n) {
        std::this_thread::sleep_until(start + n * 10ms);
        const unsigned piece = n % 8;
        const unsigned named = 2 * (n / 8);
        const unsigned frames = named % 25, seconds = named / 25;
        const unsigned nibbles[] = {frames % 16, frames / 16, seconds % 16, seconds / 16, 0, 0, 1, 2};
        show.peer->send_midi({0xF1, static_cast<std::uint8_t>(piece * 16 + nibbles[piece])});
    }

    std::uint64_t id = 10;
    const json::Value tc = timecode_state(engine, id++);
    const json::Value* mtc = tc.find("mtc");
    ASSERT_NE(mtc, nullptr) << json::dump(tc);
    EXPECT_EQ(json::dump(at(*mtc, "state")), R"("stable")") << json::dump(tc);
    // The clock chased the source: past the trigger, near where the source is.
    const json::Value* frame = tc.find("current_frame");
    ASSERT_TRUE(frame && frame->as_u64()) << json::dump(tc);
    EXPECT_GE(*frame->as_u64(), 90000u + 25u) << json::dump(tc);
    EXPECT_LE(*frame->as_u64(), 90000u + 45u) << json::dump(tc);

    ASSERT_TRUE(ping_until_event(engine, "timecode_trigger_fired", id, 5s)) << engine.stderr_text();
    const auto fired = events_of(engine, "timecode_trigger_fired");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(jack_text(fired[0], "cue_id"), "on_time");
    EXPECT_EQ(jack_text(fired[0], "trigger_timecode"), "01:00:01:00");
    // Not before its frame, and while the source was still running (how
    // close to its frame the tick fires it is measured elsewhere).
    const std::string when = jack_text(fired[0], "current_timecode");
    EXPECT_GE(when, "01:00:01:00");
    EXPECT_LE(when, "01:00:01:15");
    std::cout << "[ measured ] trigger 01:00:01:00 fired at " << when << "\n";
}

// Asks for the trigger inputs' MIDI ports until `wanted` says yes to the
// listing; whether it did before the deadline.
template <class F>
bool midi_inputs_until(EngineProcess& engine, std::uint64_t& id, F wanted, std::string& ports) {
    const bool found = eventually(
        [&] {
            ports = json::dump(result_of(engine.request(id++, "trigger_inputs.list_midi_ports")));
            return wanted(ports);
        },
        kJackAskDeadline, kJackAskPause);
    // What the engine said about its MIDI clients meanwhile tells a server
    // that turned them away from one that was never asked.
    if (!found) ports += "\n" + engine.stderr_text();
    return found;
}

// How a test ends the engine: as the front end does (the request, then its
// input closed), by closing its input alone, or by SIGTERM.
enum class End { shutdown_request, end_of_input, terminate };

// Ends the engine that way and checks that it ended cleanly: status 0, no
// sanitizer report, the clean-exit line last. Gives the engine's log.
std::string end_cleanly(EngineProcess& engine, End end) {
    switch (end) {
        case End::shutdown_request:
            EXPECT_EQ(engine.request(6, "engine.shutdown"), reply(6, "null"));
            EXPECT_EQ(engine.close_and_wait(60s), 0) << engine.stderr_text();
            break;
        case End::end_of_input:
            EXPECT_EQ(engine.close_and_wait(60s), 0) << engine.stderr_text();
            break;
        case End::terminate:
            EXPECT_EQ(::kill(engine.pid(), SIGTERM), 0);
            EXPECT_EQ(engine.wait_for_exit(60s), 0) << engine.stderr_text();
            break;
    }
    std::string log = engine.stderr_text();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_NE(last_line(log).find("Tiberlin exiting cleanly"), std::string::npos) << log;
    return log;
}

// The JACK server dies under a show that holds every kind of JACK client:
// the MIDI setup watch's, a MIDI trigger input, MTC input, a MIDI cue's open
// output and the audio stream. However the engine is then ended, it ends
// cleanly: no crash closing a client whose server is gone, and nothing left
// for the leak check.
TEST(JackServerGone, TheEngineEndsCleanlyAfterItsJackServerDied) {
    SKIP_WITHOUT_JACKD();
    struct Case {
        const char* name;
        int server_signal;
        End end;
    };
    const Case cases[] = {
        {"killed, then engine.shutdown", SIGKILL, End::shutdown_request},
        {"killed, then end of input", SIGKILL, End::end_of_input},
        {"killed, then SIGTERM", SIGKILL, End::terminate},
        {"stopped, then end of input", SIGTERM, End::end_of_input},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JackShow show;
        ASSERT_TRUE(show.start());
        EngineProcess& engine = *show.engine;
        const std::string source = "JACK: " + show.peer->midi_out_name();
        const std::string destination = "JACK: " + show.peer->midi_in_name();
        std::uint64_t id = 100;
        std::string ports;
        ASSERT_TRUE(midi_inputs_until(
            engine, id, [&](const std::string& p) { return p.find(json::dump(json::Value(source))) != std::string::npos; },
            ports))
            << ports;

        // The same note four times: a loaded server may turn the first
        // send's client away, and the engine keeps the output of one that
        // arrived.
        std::vector<cue::Cue> notes;
        for (const char* cue_id : {"M1", "M2", "M3", "M4"})
            notes.push_back(read_cue(R"("id":")" + std::string(cue_id) +
                                     R"(","name":"Note","cue_type":"midi","midi_output_id":)" +
                                     json::dump(json::Value(destination)) +
                                     R"(,"midi_message_type":"note_on","midi_channel":1,"midi_note":64,)"
                                     R"("midi_velocity":90)"));
        ASSERT_TRUE(load(engine, 1, notes)) << engine.stderr_text();
        ASSERT_EQ(engine.request(2, "trigger_inputs.set_config",
                                 R"({"osc":{"enabled":false,"port":9000},"midi":{"enabled":true,"input_id":)" +
                                     json::dump(json::Value(source)) + R"(},"http":{"enabled":false,"port":8080}})"),
                  reply(2, "null"));
        ASSERT_EQ(engine.request(3, "timecode.configure",
                                 R"({"mode":"external_mtc","rate":"25",)"
                                 R"("runtime_policy":{"triggers_enabled":true,"allow_external_mtc":true}})"),
                  reply(3, "null"));
        // Asked again while a loaded server turns the input's client away.
        std::string answer;
        ASSERT_TRUE(eventually(
            [&] {
                const std::uint64_t at = id++;
                answer = engine.request(at, "mtc.input.set_device",
                                        R"({"device_id":)" + json::dump(json::Value(source)) + "}")
                             .value_or("");
                return answer == reply(at, json::dump(json::Value(source)));
            },
            kJackAskDeadline, kJackAskPause))
            << answer << "\n"
            << engine.stderr_text();
        bool heard = false;
        for (int go = 0; go < 4 && !heard; ++go) {
            const std::uint64_t at = id++;
            ASSERT_EQ(engine.request(at, "engine.go"), reply(at, "null"));
            heard = eventually([&] { return has_message(*show.peer, {0x90, 64, 90}); }, 5s);
        }
        ASSERT_TRUE(heard) << received_text(*show.peer) << engine.stderr_text();
        ASSERT_TRUE(eventually([&] {
            const json::Value health = result_of(engine.request(id++, "trigger_inputs.get_health"));
            const json::Value* midi = health.find("midi");
            return midi && json::dump(at(*midi, "active")) == "true";
        }, kJackAskDeadline, kJackAskPause)) << engine.stderr_text();

        show.peer->abandon();
        show.server.kill(c.server_signal);
        end_cleanly(engine, c.end);
    }
}

// The JACK server stops answering (stopped with SIGSTOP, as a hung server
// would): libjack then blocks inside its calls for good. The MIDI input's
// start waits on it without the engine lock, a port listing gives up in
// bounded time, and the engine answers meanwhile and ends with status 0
// however it is ended, without waiting for the calls that never return.
TEST(JackServerStopped, TheEngineAnswersAndEndsWhileItsJackServerHangs) {
    SKIP_WITHOUT_JACKD();
    struct Case {
        const char* name;
        bool asks;  // requests reach the stopped server before the end
        End end;
    };
    const Case cases[] = {
        {"engine.shutdown", true, End::shutdown_request},
        {"end of input", true, End::end_of_input},
        {"SIGTERM", true, End::terminate},
        // Only the end meets the server: every client closes on it.
        {"end of input at once", false, End::end_of_input},
    };
    for (const auto& [name, asks, end] : cases) {
        SCOPED_TRACE(name);
        // What is tested is a server stopped on purpose. On a machine loaded
        // far enough, a live server can slow past its own client time-outs
        // before then (each client open waiting seconds on every other
        // client), and the engine rightly gives up on it: such a start is
        // made once more on a fresh server, and said so in the test's output.
        std::optional<JackShow> started;
        std::string source;
        std::uint64_t id = 100;
        for (int attempt = 1;; ++attempt) {
            started.emplace();
            ASSERT_TRUE(started->start());
            source = "JACK: " + started->peer->midi_out_name();
            std::string ports;
            if (midi_inputs_until(
                    *started->engine, id,
                    [&](const std::string& p) { return p.find(json::dump(json::Value(source))) != std::string::npos; },
                    ports))
                break;
            ASSERT_LT(attempt, 2) << ports << "\njackd:\n" << server_complaints(started->server);
            std::cerr << "The JACK server never listed the test's port; starting again on a fresh one.\n"
                      << ports << "\njackd:\n"
                      << server_complaints(started->server) << "\n";
            started->peer->abandon();
            started.reset();
        }
        JackShow& show = *started;
        EngineProcess& engine = *show.engine;

        // The test's own client is left alone too: closing it would hang.
        show.peer->abandon();
        show.server.signal(SIGSTOP);
        struct Resume {
            const JackServer& server;
            ~Resume() { server.signal(SIGCONT); }
        } resume{show.server};

        if (asks) {
            ASSERT_EQ(engine.request(1, "trigger_inputs.set_config",
                                     R"({"osc":{"enabled":false,"port":9000},"midi":{"enabled":true,"input_id":)" +
                                         json::dump(json::Value(source)) + R"(},"http":{"enabled":false,"port":8080}})",
                                     30s),
                      reply(1, "null"));
            ASSERT_EQ(engine.request(2, "engine.ping"), reply(2, R"("pong")"));
            // The listing answers within its bound: the server's ports are gone
            // from it (no JACK), whatever else the machine has.
            const std::optional<std::string> listed = engine.request(3, "trigger_inputs.list_midi_ports", "", 30s);
            ASSERT_TRUE(listed) << engine.stderr_text();
            EXPECT_EQ(listed->find(json::dump(json::Value(source))), std::string::npos) << *listed;
            // The start that never got an answer is recorded as before.
            ASSERT_TRUE(eventually(
                [&] {
                    const json::Value health = result_of(engine.request(id++, "trigger_inputs.get_health"));
                    const json::Value* midi = health.find("midi");
                    return midi && json::dump(at(*midi, "active")) == "false" &&
                           json::dump(at(*midi, "error_count")) != "0";
                },
                30s))
                << engine.stderr_text();
        }

        const std::string log = end_cleanly(engine, end);
        if (asks) {
            EXPECT_NE(log.find("MIDI through JACK unavailable: JACK server not answering"), std::string::npos) << log;
        }
        // Nothing that waited on the server held the engine lock for it.
        for (const std::string_view owner : {"trigger_inputs", "trigger listener", "list_midi_ports"}) {
            std::size_t at_line = 0;
            while ((at_line = log.find("Engine lock held for", at_line)) != std::string::npos) {
                const std::string line = log.substr(at_line, log.find('\n', at_line) - at_line);
                EXPECT_EQ(line.find(owner), std::string::npos) << line;
                ++at_line;
            }
        }
    }
}

// A JACK server killed and started again under the same name: its MIDI
// ports leave the engine's listing and come back with the new server, and
// the engine still ends cleanly.
TEST(JackServerGone, PortsOfAServerStartedAgainAreListedAgain) {
    SKIP_WITHOUT_JACKD();
    const std::string name = JackServer::unique_name();
    std::optional<JackServer> server(std::in_place, name);
    ASSERT_TRUE(server->ready()) << server->log();
    EngineProcess::Options options;
    options.env["JACK_DEFAULT_SERVER"] = name;
    EngineProcess engine(options);
    std::optional<JackPeer> peer(std::in_place, name, kPeerName);
    ASSERT_TRUE(peer->ok());
    const std::string first = json::dump(json::Value("JACK: " + peer->midi_out_name()));
    std::uint64_t id = 1;
    std::string ports;
    ASSERT_TRUE(midi_inputs_until(
        engine, id, [&](const std::string& p) { return p.find(first) != std::string::npos; }, ports))
        << ports;

    peer->abandon();
    server->kill(SIGKILL);
    EXPECT_TRUE(midi_inputs_until(
        engine, id, [&](const std::string& p) { return p.find(first) == std::string::npos; }, ports))
        << ports;
    peer.reset();
    server.reset();

    server.emplace(name);
    ASSERT_TRUE(server->ready()) << server->log();
    peer.emplace(name, "tiberlin-e2e-peer-again");
    ASSERT_TRUE(peer->ok());
    const std::string again = json::dump(json::Value("JACK: " + peer->midi_out_name()));
    EXPECT_TRUE(midi_inputs_until(
        engine, id, [&](const std::string& p) { return p.find(again) != std::string::npos; }, ports))
        << ports;
    // The setup watch said the server went and came back.
    EXPECT_TRUE(engine.wait_for_log("MIDI through JACK available")) << engine.stderr_text();
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
    peer.reset();
}

// Whether an event line of the type names `text`.
bool saw_event(const EngineProcess& engine, std::string_view type, std::string_view text) {
    for (const auto& line : engine.events())
        if (line.find(type) != std::string::npos && line.find(text) != std::string::npos) return true;
    return false;
}

std::string backend_status(EngineProcess& engine, std::uint64_t id) {
    const json::Value state = result_of(engine.request(id, "engine.get_state"));
    const json::Value* status = state.find("audio_backend_status");
    return status ? json::dump(*status) : std::string("<none>");
}

// The JACK server killed under a playing cue: within moments the cue ends
// with an error that names the device, the backend says the device is lost,
// the log says so at error level and a GO meanwhile fails naming it. The
// server started again under the same name: the device is reopened and
// announced, the backend is ready again and a GO is heard on the new server.
TEST(JackServerGone, ACueOnAKilledServerEndsWithTheLossAndPlaysOnceTheServerIsBack) {
    SKIP_WITHOUT_JACKD();
    tiberlin::testing::MediaFixtures media("e2e-jack-lost");
    const auto wav = media.wav_float("tone.wav", JackServer::kSampleRate, 2,
                                     std::vector<float>(2 * JackServer::kSampleRate * 60, 0.25f));
    const std::string name = JackServer::unique_name();
    std::optional<JackServer> server(std::in_place, name);
    ASSERT_TRUE(server->ready()) << server->log();
    EngineProcess::Options options;
    options.env["JACK_DEFAULT_SERVER"] = name;
    EngineProcess engine(options);
    std::optional<JackPeer> peer(std::in_place, name, kPeerName);
    ASSERT_TRUE(peer->ok());
    std::uint64_t id = 1;
    const json::Value created = result_of(engine.request(
        id++, "cue.create",
        R"({"cue_type":"audio","name":"Tone","file_path":)" + json::dump(json::Value(wav.string())) + "}"));
    const std::string cue_id = json::dump(at(created, "id"));
    const auto go = [&] {
        ASSERT_EQ(engine.request(id, "engine.arm_cue", R"({"id":)" + cue_id + "}"), reply(id, "null"));
        ++id;
        ASSERT_EQ(engine.request(id, "engine.go"), reply(id, "null")) << engine.stderr_text();
        ++id;
    };
    const auto heard = [&](JackPeer& listener) {
        return eventually([&] {
            listener.connect_audio_from("Tiberlin");
            return listener.recorded().size() >= JackServer::kSampleRate / 10;
        });
    };
    go();
    ASSERT_TRUE(heard(*peer)) << engine.stderr_text();

    peer->abandon();
    server->kill(SIGKILL);
    const std::string lost = "Audio output device 'JACK: system' was lost: The JACK server shut down";
    ASSERT_TRUE(eventually([&] {
        (void)engine.request(id++, "engine.ping");
        return saw_event(engine, "cue_playback_error", lost);
    })) << engine.stderr_text();
    EXPECT_TRUE(saw_event(engine, "endpoint_disconnected", lost));
    EXPECT_TRUE(engine.wait_for_log(lost)) << engine.stderr_text();
    EXPECT_NE(backend_status(engine, id++).find(lost), std::string::npos);
    // A GO while the server is away fails and names the device (the lost
    // stream's error, or the binding's once the device left the list).
    engine.clear_events();
    go();
    EXPECT_TRUE(eventually([&] {
        (void)engine.request(id++, "engine.ping");
        return saw_event(engine, "cue_playback_error", "'JACK: system'");
    })) << engine.stderr_text();

    peer.reset();
    server.reset();
    server.emplace(name);
    ASSERT_TRUE(server->ready()) << server->log();
    peer.emplace(name, "tiberlin-e2e-peer-again");
    ASSERT_TRUE(peer->ok());
    EXPECT_TRUE(engine.wait_for_log("Audio output device 'JACK: system' is back", 30s)) << engine.stderr_text();
    EXPECT_TRUE(eventually([&] { return backend_status(engine, id++) == R"({"state":"ready"})"; }))
        << backend_status(engine, id++);
    go();
    EXPECT_TRUE(heard(*peer)) << engine.stderr_text();
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

// A PulseAudio server that accepts connections and never answers, as a hung
// daemon does. ALSA's "default" device goes through it and would wait half
// a minute, as would RtAudio's own PulseAudio calls: the engine is ready at
// once, lists the JACK server's device all the same, says in its log what
// did not answer, and ends at once with status 0.
TEST(JackAudio, APulseAudioServerThatNeverAnswersHoldsNeitherTheStartNorTheEnd) {
    SKIP_WITHOUT_JACKD();
    tiberlin::testing::ScratchDir dir;
    const std::string socket_path = (dir.path() / "native").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 64), 0);
    // Takes every connection and says nothing.
    std::atomic<bool> stop{false};
    std::vector<int> taken;
    std::thread acceptor([&] {
        while (!stop.load()) {
            pollfd ready{listener, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) taken.push_back(connection);
        }
    });

    JackServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    EngineProcess::Options options;
    options.env["JACK_DEFAULT_SERVER"] = server.name();
    options.env["PULSE_SERVER"] = "unix:" + socket_path;
    options.wait_for_ready = false;
    const auto started = std::chrono::steady_clock::now();
    EngineProcess engine(options);
    std::optional<std::string> line;
    while ((line = engine.read_line(10s)) && line->find("engine_ready") == std::string::npos) {
    }
    ASSERT_TRUE(line) << engine.stderr_text();
    // Generous for a loaded machine; the wait it replaces is half a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << engine.stderr_text();
    // ALSA was asked at start-up and given up on, the start went on.
    EXPECT_TRUE(engine.wait_for_log("ALSA did not answer within")) << engine.stderr_text();

    const json::Value listed = result_of(engine.request(1, "audio.list_output_devices"));
    EXPECT_EQ(jack_text(listed, "default_device_name"), "JACK: system") << json::dump(listed);
    const auto ending = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.close_and_wait(5s), 0) << engine.stderr_text();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 5s);

    stop = true;
    acceptor.join();
    for (const int connection : taken) ::close(connection);
    ::close(listener);
}

}  // namespace
}  // namespace tiberlin::e2e
