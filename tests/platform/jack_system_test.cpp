// The machine's audio and MIDI layers on a real JACK server (`jackd -d
// dummy` under a name of this test's own): the server's devices and ports
// are listed with their API, a stream plays through the server's thread to
// another client, and MIDI goes both ways between the layer and a JACK
// client of the test.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/capture_sink.hpp"
#include "support/jack_peer.hpp"
#include "support/threads.hpp"
#include "platform/devio/devio.hpp"
#include "platform/jack_server.hpp"
#include "platform/midi/midi_ring.hpp"
#include "platform/midi/midi_system.hpp"

namespace tiberlin::platform {
namespace {

using namespace std::chrono_literals;
using tiberlin::testing::JackPeer;
using tiberlin::testing::JackServer;

// Points this process's JACK clients at the server while it lives.
class ServerInEnvironment {
public:
    explicit ServerInEnvironment(const std::string& name) {
        if (const char* old = std::getenv("JACK_DEFAULT_SERVER")) old_ = old;
        ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    }
    ~ServerInEnvironment() {
        if (old_) {
            ::setenv("JACK_DEFAULT_SERVER", old_->c_str(), 1);
        } else {
            ::unsetenv("JACK_DEFAULT_SERVER");
        }
    }
    ServerInEnvironment(const ServerInEnvironment&) = delete;
    ServerInEnvironment& operator=(const ServerInEnvironment&) = delete;

private:
    std::optional<std::string> old_;
};

template <class F>
bool within(std::chrono::milliseconds deadline, F done) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The named semaphores in /dev/shm that JACK clients of the server made.
std::vector<std::string> semaphores_of(const std::string& server) {
    const std::string prefix = "jack_sem." + std::to_string(::getuid()) + "_" + server + "_";
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/shm", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.starts_with(prefix)) found.push_back(file);
    }
    return found;
}

#define SKIP_WITHOUT_JACKD() \
    if (!JackServer::installed()) GTEST_SKIP() << "jackd is not installed (scripts/install-deps installs jackd2)"

TEST(SystemAudioOnJack, ListsTheServersDeviceByItsApiAndPlaysThroughIt) {
    SKIP_WITHOUT_JACKD();
    JackServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    ServerInEnvironment environment(server.name());
    auto host = devio::system_host();

    // A listing made before the server was named may answer for a moment.
    std::unique_ptr<devio::Device> jack;
    ASSERT_TRUE(within(5s, [&] {
        auto devices = host->devices();
        if (!devices) return false;
        for (auto& device : *devices)
            if (device->id() == "jack:0") jack = std::move(device);
        return jack != nullptr;
    }));
    auto description = jack->description();
    ASSERT_TRUE(description.has_value()) << description.error().message;
    EXPECT_EQ(description->name, "JACK: system");
    EXPECT_TRUE(jack->supports_output());
    EXPECT_TRUE(jack->supports_input());
    auto config = jack->default_output_config();
    ASSERT_TRUE(config.has_value()) << config.error().message;
    EXPECT_EQ(*config, (devio::OutputConfig{2, JackServer::kSampleRate, devio::SampleFormat::F32}));
    auto ranges = jack->supported_output_configs();
    ASSERT_TRUE(ranges.has_value());
    EXPECT_EQ(*ranges, (std::vector<devio::SupportedOutputConfigRange>{
                           {2, JackServer::kSampleRate, JackServer::kSampleRate, devio::SampleFormat::F32}}));
    // A running server holds the sound card: its device is the default.
    auto fallback = host->default_output_device();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->id(), "jack:0");

    // Another client joins: it is a device of the server too, after the
    // system one, and the system device is still found where it is.
    JackPeer peer(server.name(), "tiberlin-jack-listener");
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(within(5s, [&] {
        auto devices = host->devices();
        if (!devices) return false;
        for (auto& device : *devices) {
            auto d = device->description();
            if (d && d->name == "JACK: tiberlin-jack-listener") return device->id() != "jack:0";
        }
        return false;
    }));

    std::atomic<std::size_t> rendered{0};
    auto stream = jack->build_output_stream(
        devio::OutputStreamConfig{2, JackServer::kSampleRate, std::nullopt},
        [&rendered](std::span<float> buffer) {
            std::fill(buffer.begin(), buffer.end(), 0.25f);
            rendered.fetch_add(buffer.size() / 2, std::memory_order_relaxed);
        },
        [](const devio::DevioError&) {});
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    ASSERT_TRUE((*stream)->play().has_value());
    ASSERT_TRUE(within(10s,
                       [&] {
                           peer.connect_audio_from("Tiberlin");
                           return peer.recorded().size() >= 1024;
                       }))
        << "rendered " << rendered.load();
    const auto heard = peer.recorded();
    EXPECT_FLOAT_EQ(heard.front(), 0.25f);
    EXPECT_FLOAT_EQ(heard.back(), 0.25f);
    EXPECT_FLOAT_EQ(peer.second_channel_peak(), 0.25f);
    stream->reset();
}

// The server stops under a playing stream: the stream says so through its
// error callback, nothing is printed, and dropping it afterwards is safe.
TEST(SystemAudioOnJack, AServerThatStopsUnderAStreamIsReportedAndTheStreamDropsQuietly) {
    SKIP_WITHOUT_JACKD();
    std::optional<JackServer> server(std::in_place);
    ASSERT_TRUE(server->ready()) << server->log();
    const std::string name = server->name();
    ServerInEnvironment environment(name);
    auto host = devio::system_host();
    std::unique_ptr<devio::Device> jack;
    ASSERT_TRUE(within(5s, [&] {
        jack = host->default_output_device();
        return jack != nullptr && jack->id() == "jack:0";
    }));

    std::atomic<std::size_t> rendered{0};
    std::mutex mutex;
    std::vector<std::string> errors;
    auto stream = jack->build_output_stream(
        devio::OutputStreamConfig{2, JackServer::kSampleRate, std::nullopt},
        [&rendered](std::span<float> buffer) {
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            rendered.fetch_add(1, std::memory_order_relaxed);
        },
        [&](const devio::DevioError& error) {
            std::lock_guard lock(mutex);
            errors.push_back(error.message);
        });
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    ASSERT_TRUE((*stream)->play().has_value());
    ASSERT_TRUE(within(10s, [&] { return rendered.load() > 4; }));

    ::testing::internal::CaptureStderr();
    server.reset();
    const bool told = within(10s, [&] {
        std::lock_guard lock(mutex);
        return !errors.empty();
    });
    stream->reset();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(told);
    EXPECT_EQ(errors, std::vector<std::string>{"The JACK server shut down"});
    EXPECT_EQ(printed, "");
    // The stream's client outlived its server: the semaphore it left behind
    // went with the server.
    EXPECT_EQ(semaphores_of(name), std::vector<std::string>{});
    // A stream on a device of a server that is gone cannot be made.
    EXPECT_FALSE(jack->build_output_stream(
                         devio::OutputStreamConfig{2, JackServer::kSampleRate, std::nullopt}, [](std::span<float>) {},
                         [](const devio::DevioError&) {})
                     .has_value());
}

std::optional<std::size_t> port_named(midi::MidiPortList& list, const std::string& name) {
    for (std::size_t i = 0, n = list.port_count(); i < n; ++i)
        if (list.port_name(i).value_or("") == name) return i;
    return std::nullopt;
}

TEST(SystemMidiOnJack, ListsConnectsReceivesAndSendsThroughJackPorts) {
    SKIP_WITHOUT_JACKD();
    JackServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    ServerInEnvironment environment(server.name());
    JackPeer peer(server.name(), "tiberlin-midi-peer");
    ASSERT_TRUE(peer.ok());
    auto system = midi::system_midi();

    auto input = system->create_input_client("Tiberlin test in");
    ASSERT_TRUE(input.has_value()) << input.error();
    const auto source = port_named(**input, "JACK: " + peer.midi_out_name());
    ASSERT_TRUE(source.has_value());
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> got;
    auto listening = (*input)->connect(*source, "in", [&](std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(mutex);
        got.emplace_back(bytes.begin(), bytes.end());
    });
    ASSERT_TRUE(listening.has_value()) << listening.error();
    // Connecting spent the client.
    EXPECT_EQ((*input)->port_count(), 0u);
    EXPECT_FALSE((*input)->connect(0, "again", [](std::span<const std::uint8_t>) {}).has_value());

    ASSERT_TRUE(peer.wait_midi_connected(true));
    peer.send_midi({0x90, 60, 100});
    peer.send_midi({0xF1, 0x23});
    EXPECT_TRUE(within(5s,
                       [&] {
                           std::lock_guard lock(mutex);
                           return got == std::vector<std::vector<std::uint8_t>>{{0x90, 60, 100}, {0xF1, 0x23}};
                       }))
        << [&] {
               std::lock_guard lock(mutex);
               std::string text = std::to_string(got.size()) + " messages:";
               for (const auto& m : got) {
                   text += " [";
                   for (const auto b : m) text += " " + std::to_string(b);
                   text += " ]";
               }
               return text;
           }();

    auto output = system->create_output_client("Tiberlin test out");
    ASSERT_TRUE(output.has_value()) << output.error();
    const auto destination = port_named(**output, "JACK: " + peer.midi_in_name());
    ASSERT_TRUE(destination.has_value());
    EXPECT_FALSE((*output)->port_name((*output)->port_count()).has_value());
    auto sending = (*output)->connect(*destination, "out");
    ASSERT_TRUE(sending.has_value()) << sending.error();
    // Connecting returns once the server carries the connection: a message
    // sent at once arrives.
    ASSERT_TRUE((*sending)->send(std::vector<std::uint8_t>{0xB0, 7, 127}).has_value());
    EXPECT_TRUE(within(5s,
                       [&] {
                           const auto received = peer.received_midi();
                           return received == std::vector<std::vector<std::uint8_t>>{{0xB0, 7, 127}};
                       }))
        << peer.received_midi().size() << " messages";
    listening->reset();
    sending->reset();
}

// A receiver of the test's that records each message with its arrival by
// the layer's account (its call's time less the wait it was given), and can
// be held inside its call, as one waiting on a lock or a full queue is.
class HeldReceiver {
public:
    struct Heard {
        std::vector<std::uint8_t> bytes;
        std::chrono::steady_clock::time_point arrived;
    };

    midi::MidiInputCallback callback() {
        return [this](std::span<const std::uint8_t> bytes, std::chrono::nanoseconds waited) {
            std::unique_lock lock(mutex_);
            heard_.push_back(Heard{{bytes.begin(), bytes.end()}, std::chrono::steady_clock::now() - waited});
            inside_ = holding_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_; });
            inside_ = false;
        };
    }
    // The next call waits until release().
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    bool held() const {
        std::lock_guard lock(mutex_);
        return inside_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        changed_.notify_all();
    }
    std::vector<Heard> heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool inside_ = false;
    std::vector<Heard> heard_;
};

// Connects the peer's MIDI output to the layer's input, asking again while
// a loaded server turns the client away.
std::unique_ptr<midi::MidiInputConnection> listen_to(JackPeer& peer, midi::MidiInputCallback callback) {
    Result<std::unique_ptr<midi::MidiInputClient>> input = fail("not asked");
    std::optional<std::size_t> source;
    EXPECT_TRUE(within(10s, [&] {
        input = midi::system_midi()->create_input_client("Tiberlin held in");
        source = input ? port_named(**input, "JACK: " + peer.midi_out_name()) : std::nullopt;
        return source.has_value();
    })) << (input ? "no port" : input.error());
    if (!source) return nullptr;
    auto listening = (*input)->connect(*source, "in", std::move(callback));
    EXPECT_TRUE(listening.has_value()) << listening.error();
    if (!listening || !peer.wait_midi_connected(true)) return nullptr;
    return std::move(*listening);
}

std::size_t threads_named(const std::string& name) {
    const auto names = tiberlin::testing::thread_names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// A receiver held inside its call holds up neither the server's graph (the
// server runs synchronously: a cycle waits for every client, ours included,
// up to its 5 s time-out, then throws the late one out) nor the messages
// that come meanwhile: they are delivered in order once it goes on, with
// the time they arrived.
TEST(SystemMidiOnJack, AReceiverHeldInItsCallHoldsUpNeitherTheServerNorTheMessagesBehindIt) {
    SKIP_WITHOUT_JACKD();
    JackServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    ServerInEnvironment environment(server.name());
    JackPeer peer(server.name(), "tiberlin-held-peer");
    ASSERT_TRUE(peer.ok());
    HeldReceiver receiver;
    auto listening = listen_to(peer, receiver.callback());
    ASSERT_NE(listening, nullptr);

    const std::vector<std::vector<std::uint8_t>> sent{
        {0x90, 60, 100},
        {0x90, 62, 100},
        {0xF0, 0x7F, 0x01, 0x02, 0x01, 0x01, 0x31, 0xF7},  // a show-control GO
        {0x80, 60, 0},
    };
    // Each in a cycle of its own: their arrivals are a cycle apart, far more
    // than the test's reading of them can blur.
    const auto send_apart = [&](const std::vector<std::uint8_t>& message) {
        const std::uint64_t before = peer.cycles();
        peer.send_midi(message);
        EXPECT_TRUE(within(3s, [&] { return peer.cycles() >= before + 2; }));
    };
    receiver.hold();
    send_apart(sent[0]);
    ASSERT_TRUE(within(5s, [&] { return receiver.held(); }));
    send_apart(sent[1]);
    send_apart(sent[2]);
    const std::uint64_t from = peer.cycles();
    EXPECT_TRUE(within(3s, [&] { return peer.cycles() >= from + 100; }))
        << "the graph stood still while the receiver was held: " << peer.cycles() - from << " cycles";
    EXPECT_EQ(receiver.heard().size(), 1u) << "a held receiver is not called again";
    const auto released = std::chrono::steady_clock::now();
    receiver.release();
    // Still in the graph: a message after the release comes through too.
    peer.send_midi(sent[3]);
    ASSERT_TRUE(within(5s, [&] { return receiver.heard().size() >= sent.size(); }))
        << receiver.heard().size() << " messages";

    const auto heard = receiver.heard();
    ASSERT_EQ(heard.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(heard[i].bytes, sent[i]) << "message " << i;
        if (i > 0) {
            EXPECT_LT(heard[i - 1].arrived, heard[i].arrived) << "message " << i;
        }
    }
    // The two that came while the receiver was held arrived before it went
    // on: each was handed over with the wait behind it.
    EXPECT_LT(heard[2].arrived, released);

    listening.reset();
    EXPECT_EQ(threads_named("midi-in"), 0u) << "the connection's delivery thread outlived it";
}

// A receiver held long enough for its connection's queue to fill: the
// messages that find it full are dropped (the newest, never one in the
// middle of those queued) and counted in one log line, those before them
// are delivered in order, and the connection goes on working.
TEST(SystemMidiOnJack, MessagesThatFindTheQueueFullAreDroppedAndCountedAndTheRestDelivered) {
    SKIP_WITHOUT_JACKD();
    JackServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    ServerInEnvironment environment(server.name());
    JackPeer peer(server.name(), "tiberlin-flood-peer");
    ASSERT_TRUE(peer.ok());
    diagnostics::ScopedCapture capture;
    HeldReceiver receiver;
    auto listening = listen_to(peer, receiver.callback());
    ASSERT_NE(listening, nullptr);

    // Each message takes its bytes and its arrival's eight at least: this
    // many cannot all fit.
    const std::size_t count = midi::kInputRingBytes / 8 + 1;
    const auto message = [](std::size_t i) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(0xB0 | (i >> 14)),
                                         static_cast<std::uint8_t>((i >> 7) & 0x7F),
                                         static_cast<std::uint8_t>(i & 0x7F)};
    };
    receiver.hold();
    peer.send_midi(message(0));
    ASSERT_TRUE(within(5s, [&] { return receiver.held(); }));
    for (std::size_t i = 1; i < count; ++i) peer.send_midi(message(i));
    ASSERT_TRUE(peer.wait_midi_sent());
    // The cycle that sent the last is over for the layer's client too once
    // the next one runs.
    const std::uint64_t sent_by = peer.cycles();
    ASSERT_TRUE(within(3s, [&] { return peer.cycles() >= sent_by + 2; }));
    receiver.release();

    ASSERT_TRUE(within(10s, [&] { return capture->contains(diagnostics::Level::warn, "messages dropped"); }));
    const auto heard = receiver.heard();
    ASSERT_LT(heard.size(), count);
    ASSERT_GT(heard.size(), 1u);
    for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i].bytes, message(i)) << "message " << i;
    const std::string dropped = fmt::format("in: {} messages dropped", count - heard.size());
    EXPECT_TRUE(capture->contains(diagnostics::Level::warn, dropped)) << dropped;
    std::size_t lines = 0;
    for (const auto& record : capture->records()) lines += record.message.find("dropped") != std::string::npos;
    EXPECT_EQ(lines, 1u) << "one line for the burst";

    const std::vector<std::uint8_t> after{0x90, 64, 1};
    peer.send_midi(after);
    ASSERT_TRUE(within(5s, [&] { return receiver.heard().size() == heard.size() + 1; }));
    EXPECT_EQ(receiver.heard().back().bytes, after);
}

// The server ends under every kind of JACK client the audio and MIDI layers
// hold (killed as in a crash, and stopped): each is let go without a crash
// (libjack crashes closing a client whose server died), the setup watch
// carries on, and a server started again under the same name is told apart
// from the old one and its ports are seen.
TEST(SystemJackServerGone, ClientsOfADeadServerAreLetGoAndARestartedServerIsFoundAgain) {
    SKIP_WITHOUT_JACKD();
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped");
        std::optional<JackServer> server(std::in_place);
        ASSERT_TRUE(server->ready()) << server->log();
        const std::string name = server->name();
        ServerInEnvironment environment(name);
        std::optional<JackPeer> peer(std::in_place, name, "tiberlin-gone-peer");
        ASSERT_TRUE(peer->ok());
        auto system = midi::system_midi();
        std::atomic<int> changes{0};
        auto watch = system->watch_setup("Tiberlin gone watch", [&changes](std::uint32_t) { changes.fetch_add(1); });
        ASSERT_TRUE(watch.has_value()) << watch.error();

        // Clients are asked for again while a loaded server turns them away.
        Result<std::unique_ptr<midi::MidiInputClient>> input = fail("not asked");
        std::optional<std::size_t> source;
        ASSERT_TRUE(within(10s, [&] {
            input = system->create_input_client("Tiberlin gone in");
            source = input ? port_named(**input, "JACK: " + peer->midi_out_name()) : std::nullopt;
            return source.has_value();
        })) << (input ? "no port" : input.error());
        auto listening = (*input)->connect(*source, "in", [](std::span<const std::uint8_t>) {});
        ASSERT_TRUE(listening.has_value()) << listening.error();
        Result<std::unique_ptr<midi::MidiOutputClient>> output = fail("not asked");
        std::optional<std::size_t> destination;
        ASSERT_TRUE(within(10s, [&] {
            output = system->create_output_client("Tiberlin gone out");
            destination = output ? port_named(**output, "JACK: " + peer->midi_in_name()) : std::nullopt;
            return destination.has_value();
        })) << (output ? "no port" : output.error());
        auto sending = (*output)->connect(*destination, "out");
        ASSERT_TRUE(sending.has_value()) << sending.error();
        Result<std::unique_ptr<midi::MidiOutputClient>> unspent = fail("not asked");
        ASSERT_TRUE(within(10s, [&] {
            unspent = system->create_output_client("Tiberlin gone lister");
            return unspent.has_value();
        })) << unspent.error();

        std::unique_ptr<devio::Device> jack;
        ASSERT_TRUE(within(5s, [&] {
            jack = devio::system_host()->default_output_device();
            return jack != nullptr && jack->id() == "jack:0";
        }));
        std::atomic<std::size_t> rendered{0};
        std::atomic<bool> told{false};
        auto stream = jack->build_output_stream(
            devio::OutputStreamConfig{2, JackServer::kSampleRate, std::nullopt},
            [&rendered](std::span<float> buffer) {
                std::fill(buffer.begin(), buffer.end(), 0.0f);
                rendered.fetch_add(1, std::memory_order_relaxed);
            },
            [&told](const devio::DevioError&) { told.store(true); });
        ASSERT_TRUE(stream.has_value()) << stream.error().message;
        ASSERT_TRUE((*stream)->play().has_value());
        ASSERT_TRUE(within(10s, [&] { return rendered.load() > 4; }));

        const JackServerMark mark = JackServerMark::current();
        ASSERT_TRUE(mark.still_running());
        const int before = changes.load();

        peer->abandon();
        server->kill(signal);
        EXPECT_FALSE(mark.still_running());
        EXPECT_TRUE(JackServerMark::current().empty());
        EXPECT_TRUE(within(10s, [&] { return changes.load() > before; })) << "the watch saw the ports go";
        EXPECT_TRUE(within(10s, [&] { return told.load(); })) << "the stream said its server went";
        listening->reset();
        sending->reset();
        unspent->reset();
        stream->reset();
        peer.reset();
        server.reset();

        // The same name again: a new server, not the old one.
        server.emplace(name);
        ASSERT_TRUE(server->ready()) << server->log();
        EXPECT_FALSE(mark.still_running());
        EXPECT_TRUE(JackServerMark::current().still_running());
        const int gone = changes.load();
        peer.emplace(name, "tiberlin-back-peer");
        ASSERT_TRUE(peer->ok());
        EXPECT_TRUE(within(10s, [&] { return changes.load() > gone; })) << "the watch saw the new ports";
        Result<std::unique_ptr<midi::MidiOutputClient>> again = fail("not asked");
        EXPECT_TRUE(within(10s, [&] {
            again = system->create_output_client("Tiberlin back out");
            return again && port_named(**again, "JACK: " + peer->midi_in_name()).has_value();
        })) << (again ? "no port" : again.error());
        // Clients of a running server close as always.
        again->reset();
        watch->reset();
    }
}

// Runs `call` on a thread of its own while the server hangs (SIGSTOP);
// whether it returned, and whether JACK then counted as not answering. The
// server goes on afterwards either way, and the test waits until the call
// given up on has returned and JACK answers again.
struct HungCall {
    bool returned = false;
    bool left_alone = false;
};

HungCall call_while_server_hangs(const JackServer& server, const std::function<void()>& call) {
    HungCall outcome;
    server.signal(SIGSTOP);
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        call();
        returned.store(true);
    });
    outcome.returned = within(30s, [&] { return returned.load(); });
    outcome.left_alone = !jack_answering();
    server.signal(SIGCONT);
    caller.join();
    EXPECT_TRUE(within(30s, [] { return jack_answering(); })) << "the call given up on returned once the server went on";
    return outcome;
}

// Every call of the audio and MIDI layers that waits on the JACK server is
// bounded: made while the server hangs, each returns (a failure where it
// opens something), and JACK is left alone until the call given up on
// returns. Made on a server that answers, the calls before it succeed.
TEST(SystemJackServerHangs, CallsThatWaitOnTheServerReturnAndLeaveJackAlone) {
    SKIP_WITHOUT_JACKD();
    using Peer = JackPeer;
    struct Case {
        const char* name;
        // Prepares on the answering server and returns the call to make
        // while it hangs; the call records its failure text, if any.
        std::function<std::function<void()>(Peer&, std::optional<std::string>&)> prepare;
    };
    const auto input_port = [](Peer& peer) {
        auto input = midi::system_midi()->create_input_client("Tiberlin hang in");
        std::optional<std::size_t> port = input ? port_named(**input, "JACK: " + peer.midi_out_name()) : std::nullopt;
        return std::make_pair(std::shared_ptr<midi::MidiInputClient>(input ? std::move(*input) : nullptr), port);
    };
    const auto output_port = [](Peer& peer) {
        auto output = midi::system_midi()->create_output_client("Tiberlin hang out");
        std::optional<std::size_t> port = output ? port_named(**output, "JACK: " + peer.midi_in_name()) : std::nullopt;
        return std::make_pair(std::shared_ptr<midi::MidiOutputClient>(output ? std::move(*output) : nullptr), port);
    };
    const auto jack_device = [] {
        std::unique_ptr<devio::Device> jack;
        (void)within(5s, [&] {
            jack = devio::system_host()->default_output_device();
            return jack != nullptr && jack->id() == "jack:0";
        });
        return std::shared_ptr<devio::Device>(std::move(jack));
    };
    const devio::OutputStreamConfig config{2, JackServer::kSampleRate, std::nullopt};
    const std::vector<Case> cases{
        {"MIDI input connects",
         [&](Peer& peer, std::optional<std::string>& failed) -> std::function<void()> {
             auto [client, port] = input_port(peer);
             if (!port) return {};
             return [client, port, &failed] {
                 auto made = client->connect(*port, "in", [](std::span<const std::uint8_t>) {});
                 if (!made) failed = made.error();
             };
         }},
        {"MIDI output connects",
         [&](Peer& peer, std::optional<std::string>& failed) -> std::function<void()> {
             auto [client, port] = output_port(peer);
             if (!port) return {};
             return [client, port, &failed] {
                 auto made = client->connect(*port, "out");
                 if (!made) failed = made.error();
             };
         }},
        {"MIDI input connection closes",
         [&](Peer& peer, std::optional<std::string>&) -> std::function<void()> {
             auto [client, port] = input_port(peer);
             if (!port) return {};
             auto made = client->connect(*port, "in", [](std::span<const std::uint8_t>) {});
             if (!made) return {};
             return [connection = std::shared_ptr<midi::MidiInputConnection>(std::move(*made))]() mutable {
                 connection.reset();
             };
         }},
        {"MIDI output connection closes",
         [&](Peer& peer, std::optional<std::string>&) -> std::function<void()> {
             auto [client, port] = output_port(peer);
             if (!port) return {};
             auto made = client->connect(*port, "out");
             if (!made) return {};
             return [connection = std::shared_ptr<midi::MidiOutputConnection>(std::move(*made))]() mutable {
                 connection.reset();
             };
         }},
        {"JACK stream opens",
         [&](Peer&, std::optional<std::string>& failed) -> std::function<void()> {
             auto device = jack_device();
             if (!device) return {};
             return [device, config, &failed] {
                 auto stream = device->build_output_stream(config, [](std::span<float>) {}, [](const devio::DevioError&) {});
                 if (!stream) failed = stream.error().message;
             };
         }},
        {"JACK stream starts",
         [&](Peer&, std::optional<std::string>& failed) -> std::function<void()> {
             auto device = jack_device();
             if (!device) return {};
             auto stream = device->build_output_stream(
                 config, [](std::span<float> buffer) { std::fill(buffer.begin(), buffer.end(), 0.0f); },
                 [](const devio::DevioError&) {});
             if (!stream) return {};
             return [stream = std::shared_ptr<devio::OutputStream>(std::move(*stream)), &failed]() mutable {
                 if (auto played = stream->play(); !played) failed = played.error().message;
                 stream.reset();
             };
         }},
    };
    const std::vector<std::string> opening{"MIDI input connects", "MIDI output connects", "JACK stream opens",
                                           "JACK stream starts"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JackServer server;
        ASSERT_TRUE(server.ready()) << server.log();
        ServerInEnvironment environment(server.name());
        JackPeer peer(server.name(), "tiberlin-hang-peer");
        ASSERT_TRUE(peer.ok());
        std::optional<std::string> failed;
        std::function<void()> call;
        // A loaded server turns a client away now and then: asked again.
        ASSERT_TRUE(within(10s, [&] { return static_cast<bool>(call = c.prepare(peer, failed)); }));
        const HungCall hung = call_while_server_hangs(server, call);
        EXPECT_TRUE(hung.returned) << "the call waited on the hung server";
        EXPECT_TRUE(hung.left_alone);
        if (std::find(opening.begin(), opening.end(), c.name) != opening.end()) {
            EXPECT_TRUE(failed.has_value()) << "an open that never happened is a failure";
        }
        // Once it answers again, the server is used as before.
        std::shared_ptr<midi::MidiOutputClient> client;
        std::optional<std::size_t> port;
        EXPECT_TRUE(within(10s, [&] {
            std::tie(client, port) = output_port(peer);
            return port.has_value();
        }));
        if (port) {
            EXPECT_TRUE(client->connect(*port, "again").has_value());
        }
    }
}

// What a client of the test's own hears of the clients of a server, in
// order: "+name" when one joins, "-name" when it leaves.
class ClientArrivals {
public:
    explicit ClientArrivals(const std::string& server) {
        quiet_jack_messages();
        jack_status_t status{};
        const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
        client_ = jack_client_open("tiberlin-arrivals", options, &status, server.c_str());
        if (client_ != nullptr && (jack_set_client_registration_callback(client_, &ClientArrivals::heard, this) != 0 ||
                                   jack_activate(client_) != 0)) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~ClientArrivals() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    ClientArrivals(const ClientArrivals&) = delete;
    ClientArrivals& operator=(const ClientArrivals&) = delete;

    bool ok() const { return client_ != nullptr; }
    std::vector<std::string> heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    static void heard(const char* name, int registered, void* self) {
        auto& arrivals = *static_cast<ClientArrivals*>(self);
        std::lock_guard lock(arrivals.mutex_);
        arrivals.heard_.push_back((registered != 0 ? "+" : "-") + std::string(name));
    }

    jack_client_t* client_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> heard_;
};

// Probes that look for the server together while it hangs wait their turn
// instead of queueing inside libjack: once the server goes on, only the
// one that was inside when they were given up reaches it, and it closes
// the client it got late; the rest never open one.
TEST(SystemJackServerHangs, ProbesGivenUpTogetherReachTheServerAtMostOnceLate) {
    SKIP_WITHOUT_JACKD();
    JackServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    ServerInEnvironment environment(server.name());
    ClientArrivals arrivals(server.name());
    ASSERT_TRUE(arrivals.ok());

    server.signal(SIGSTOP);
    std::vector<std::thread> probes;
    std::atomic<int> found{0};
    for (int i = 0; i < 3; ++i)
        probes.emplace_back([&found] {
            if (jack_server_running()) found.fetch_add(1);
        });
    for (auto& probe : probes) probe.join();
    EXPECT_EQ(found.load(), 0);
    EXPECT_FALSE(jack_answering());
    server.signal(SIGCONT);
    ASSERT_TRUE(within(30s, [] { return jack_answering(); }));

    // A last client of the test's own: the server tells of clients in the
    // order they join, so every late probe's arrival is heard before it.
    jack_status_t status{};
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    jack_client_t* marker = nullptr;
    ASSERT_TRUE(within(10s, [&] {
        return (marker = jack_client_open("tiberlin-marker", options, &status, server.name().c_str())) != nullptr;
    }));
    jack_client_close(marker);
    ASSERT_TRUE(within(10s, [&] {
        const auto heard = arrivals.heard();
        return std::find(heard.begin(), heard.end(), "+tiberlin-marker") != heard.end();
    }));
    const auto heard = arrivals.heard();
    const auto count = [&](const std::string& prefix) {
        return std::count_if(heard.begin(), heard.end(), [&](const std::string& h) { return h.starts_with(prefix); });
    };
    EXPECT_LE(count("+tiberlin-probe"), 1) << "a probe given up before its turn opened a client late";
    EXPECT_EQ(count("-tiberlin-probe"), count("+tiberlin-probe")) << "a probe's late client was left on the server";
}

// Every look at a running server (whether it answers, its devices, its
// MIDI ports) goes through one client that stays: libjack ends a client by
// cancelling its notification thread wherever it is, and one cancelled
// while it handles another client's arrival dies holding libjack's
// process-wide lock, so a client opened and closed at every look would
// sooner or later leave every later JACK call of the process waiting for
// good. A MIDI client joins the server only to connect a port.
TEST(SystemJackServerGone, LooksAtARunningServerGoThroughOneClientThatStays) {
    SKIP_WITHOUT_JACKD();
    JackServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    ServerInEnvironment environment(server.name());
    ClientArrivals arrivals(server.name());
    ASSERT_TRUE(arrivals.ok());
    auto system = midi::system_midi();
    auto watch = system->watch_setup("Tiberlin look watch", [](std::uint32_t) {});
    ASSERT_TRUE(watch.has_value()) << watch.error();

    for (int look = 0; look < 10; ++look) {
        EXPECT_TRUE(jack_server_running());
        auto jack = devio::system_host()->default_output_device();
        ASSERT_NE(jack, nullptr);
        EXPECT_EQ(jack->id(), "jack:0");
        auto input = system->create_input_client("Tiberlin look in");
        auto output = system->create_output_client("Tiberlin look out");
        ASSERT_TRUE(input.has_value()) << input.error();
        ASSERT_TRUE(output.has_value()) << output.error();
        EXPECT_FALSE(port_named(**input, "JACK: none").has_value());
        EXPECT_FALSE(port_named(**output, "JACK: none").has_value());
    }
    JackPeer peer(server.name(), "tiberlin-lister-peer");
    ASSERT_TRUE(peer.ok());
    EXPECT_TRUE(jack_server_running());
    ASSERT_TRUE(within(10s, [&] {
        const auto heard = arrivals.heard();
        return std::find(heard.begin(), heard.end(), "+tiberlin-lister-peer") != heard.end();
    }));
    // The peer's ports are listed at once, numbered as the connection counts them.
    auto input = system->create_input_client("Tiberlin look in");
    ASSERT_TRUE(input.has_value()) << input.error();
    const auto source = port_named(**input, "JACK: " + peer.midi_out_name());
    ASSERT_TRUE(source.has_value());
    auto output = system->create_output_client("Tiberlin look out");
    ASSERT_TRUE(output.has_value()) << output.error();
    const auto destination = port_named(**output, "JACK: " + peer.midi_in_name());
    ASSERT_TRUE(destination.has_value());
    auto sending = (*output)->connect(*destination, "out");
    ASSERT_TRUE(sending.has_value()) << sending.error();
    ASSERT_TRUE((*sending)->send(std::vector<std::uint8_t>{0xB0, 7, 127}).has_value());
    EXPECT_TRUE(within(5s, [&] { return peer.received_midi().size() == 1; }));

    const auto heard = arrivals.heard();
    const auto count = [&](const std::string& prefix) {
        return std::count_if(heard.begin(), heard.end(), [&](const std::string& h) { return h.starts_with(prefix); });
    };
    EXPECT_EQ(count("+tiberlin-probe"), 1);
    EXPECT_EQ(count("-tiberlin-probe"), 0);
    EXPECT_EQ(count("+Tiberlin look"), 1) << "only the connection joined the server";
    sending->reset();
    watch->reset();
}

}  // namespace
}  // namespace tiberlin::platform
