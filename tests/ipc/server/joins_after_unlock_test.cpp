// Requests that let a decode thread go, through the real method table:
// the thread is cancelled under the engine lock and joined by the joiner
// once the lock is let go, so a thread stuck in a read of a file that hangs
// keeps neither the show nor the request loop waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/streaming.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/media/preload.hpp"
#include "core/engine/outputs/adapters/control_outputs.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/triggers/listener_start_wait.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "ipc/server/request_lines.hpp"
#include "media/backend.hpp"
#include "media/ffmpeg_audio_stream_worker.hpp"
#include "outputs/websocket/websocket_sender.hpp"
#include "support/engine_test_view.hpp"
#include "support/loopback.hpp"
#include "support/media_work_view.hpp"
#include "support/read_gate.hpp"
#include "support/thread_joins.hpp"
#include "support/trigger_intake_view.hpp"
#include "triggers/trigger_input_status.hpp"
#include "util/channel.hpp"
#include "util/joiner.hpp"

namespace tiberlin::ipc::server {
namespace {

using namespace std::chrono_literals;
using core::testing::Harness;
using core::testing::TempDir;
using tiberlin::testing::ReadGate;

// A decoder whose first read hangs, as one of a file on a share that stopped
// answering does, until the gate opens; the stream then ends.
class HangingDecoder final : public media::MediaAudioDecodeBackend {
public:
    explicit HangingDecoder(std::shared_ptr<ReadGate> gate) : gate_(std::move(gate)) {}

    media::MediaResult<void> open_audio(std::string_view, const std::filesystem::path&) override { return {}; }
    media::MediaResult<std::size_t> decode_next(std::string_view, std::span<float>) override {
        gate_->read();
        return 0;
    }
    media::MediaResult<media::MediaStreamInfo> stream_info(std::string_view) override {
        media::MediaStreamInfo info;
        info.kind = media::MediaStreamKind::Audio;
        info.sample_rate = 48000;
        info.channels = 2;
        return info;
    }
    media::MediaResult<void> seek(std::string_view, std::uint64_t) override { return {}; }
    void close(std::string_view) override {}

private:
    std::shared_ptr<ReadGate> gate_;
};

// A preload of video cue v1 whose result, the sound `started`, was sent and
// not yet taken in by the tick.
void send_unread_preload(core::Engine& engine, const std::string& clip,
                         media::FfmpegAudioStreamWorker::Started started) {
    auto [sender, receiver] = util::Channel<core::AudioPreloadResult>::make();
    std::optional<core::ArmedFileVersion> version = core::armed_file_version(clip);
    ASSERT_TRUE(version);
    core::PreparedVisual visual{*version, core::VideoSoundOutcome(std::move(started))};
    ASSERT_TRUE(sender.send(std::optional<core::AudioPreloaded>(
        core::AudioPreloaded{audio::AudioFileHandle(), {}, std::nullopt, {}, std::move(visual), {}})));
    core::MediaWorkTestView::preloads(core::testing_view(engine).media())
        .push_back(core::PendingAudioPreload{std::move(receiver), clip, {}, {}, false});
}

// Video cue v1's sound, kept by the engine (or in a preload's result not yet
// taken in), with its decode thread in a read that hangs until `gate` opens;
// `reader` reads its queue (none in a preload's result). No gate when the
// worker cannot start.
struct HangingSound {
    std::shared_ptr<ReadGate> gate;
    std::optional<audio::StreamingPcmReader> reader;
};
HangingSound keep_hanging_video_sound(const EngineHandle& handle, const std::string& clip,
                                      bool in_unread_preload = false) {
    auto gate = std::make_shared<ReadGate>();
    media::FfmpegAudioStreamRequest request;
    request.path = clip;
    auto started = media::FfmpegAudioStreamWorker::start(std::move(request), std::make_unique<HangingDecoder>(gate));
    EXPECT_TRUE(started.has_value()) << started.error();
    if (!started) return {};
    gate->wait_reading();
    auto guard = handle->lock();
    if (in_unread_preload) {
        send_unread_preload(**guard, clip, std::move(*started));
        return {std::move(gate), std::nullopt};
    }
    (*guard)->outputs().audio().keep_video_sound_stream(cue::CueId("v1"), std::move(started->first));
    return {std::move(gate), std::move(started->second)};
}

// Requests that end every video cue's sound, against a worker whose decode
// thread hangs in a read: the request answers as it always did while the
// read still hangs, the next request is served, and the thread is joined,
// never under the lock, once the read returns.
TEST(JoinsAfterUnlock, ARequestLettingAHangingDecodeThreadGoAnswersWhileItHangs) {
    for (const char* method : {"engine.panic", "engine.stop", "project.new"}) {
        SCOPED_TRACE(method);
        TempDir dir;
        Harness harness;
        const EngineHandle handle = make_engine_handle(harness.make());
        const std::string clip = (dir.path() / "clip.mp4").string();
        std::ofstream(clip) << "a file that is there";

        HangingSound sound = keep_hanging_video_sound(handle, clip);
        ASSERT_TRUE(sound.gate);
        ReadGate& gate = *sound.gate;
        const std::string expected = [&] {
            // The same request against an engine with no sound to end.
            Harness quiet_harness;
            return testing::call_line(make_engine_handle(quiet_harness.make()), 1, method);
        }();

        tiberlin::testing::JoinsUnderLock joins(handle);
        std::future<std::string> reply =
            std::async(std::launch::async, [&] { return testing::call_line(handle, 1, method); });
        // Answered while the decode thread still hangs in its read (the wait
        // only keeps a failing test from hanging with it).
        const bool answered = reply.wait_for(10s) == std::future_status::ready;
        const std::string ping = answered ? testing::call_line(handle, 2, "engine.ping") : std::string();
        // Cancelled under the lock: the queue's reader sees the end.
        std::vector<float> block(64);
        sound.reader->read_samples(block);
        const bool cancelled = sound.reader->is_end_of_stream();
        gate.let_go();

        EXPECT_TRUE(answered) << "the reply waited for the read";
        EXPECT_EQ(reply.get(), expected);
        EXPECT_EQ(ping, answered ? R"({"jsonrpc":"2.0","id":2,"result":"pong"})" : "");
        EXPECT_TRUE(cancelled);
        (*handle->lock())->outputs().audio().joiner()->wait_idle();
        EXPECT_EQ(joins.under_lock(), std::vector<std::string>{});
        EXPECT_EQ(joins.made_by("stream-joiner").size(), 1u) << "the worker's thread is joined once its read returns";
    }
}

// A request that stops the MIDI trigger listener only cancels it under the
// lock: its thread closes the connection, a call into the MIDI system, and
// is joined by the joiner once the lock is let go.
TEST(JoinsAfterUnlock, AMidiTriggerListenerStoppedByARequestIsJoinedAfterTheUnlock) {
    const auto config = [](const std::string& midi, const std::string& extra = "") {
        return R"({"osc":{"enabled":false,"port":9000},"midi":)" + midi + R"(,"http":{"enabled":false,"port":8080})" +
               extra + "}";
    };
    struct Case {
        const char* name;
        std::string params;
        std::size_t other_open;
    };
    for (const Case& c :
         {Case{"switched off", config(R"({"enabled":false})"), 0},
          Case{"another port", config(R"({"enabled":true,"input_id":"Other"})"), 1},
          Case{"a new queue", config(R"({"enabled":true,"input_id":"Pad"})", R"(,"trigger_queue_capacity":16)"), 0}}) {
        SCOPED_TRACE(c.name);
        Harness harness;
        const auto pad = harness.midi_system->add_source("Pad");
        const auto other = harness.midi_system->add_source("Other");
        auto engine = harness.make();
        core::testing::Outbox outbox = core::testing::Outbox::attach(*engine);
        const EngineHandle handle = make_engine_handle(std::move(engine));
        (*handle->lock())->start_trigger_inputs();
        ASSERT_EQ(
            testing::call_line(handle, 1, "trigger_inputs.set_config", config(R"({"enabled":true,"input_id":"Pad"})")),
            R"({"jsonrpc":"2.0","id":1,"result":null})");
        const auto settle = [&] {
            const auto wait = (*handle->lock())->trigger_listener_start_wait().wait;
            wait(std::stop_token());
            (*handle->lock())->settle_trigger_listener_starts();
        };
        settle();
        ASSERT_EQ(harness.midi_system->open_connections(pad), 1u);

        tiberlin::testing::JoinsUnderLock joins(handle);
        EXPECT_EQ(testing::call_line(handle, 2, "trigger_inputs.set_config", c.params),
                  R"({"jsonrpc":"2.0","id":2,"result":null})");
        settle();
        (*handle->lock())->outputs().audio().joiner()->wait_idle();
        EXPECT_EQ(joins.under_lock(), std::vector<std::string>{});
        EXPECT_EQ(joins.made_by("stream-joiner").size(), 1u);
        // A new queue starts every listener again, on the same port.
        EXPECT_EQ(harness.midi_system->open_connections(pad), std::string_view(c.name) == "a new queue" ? 1u : 0u);
        EXPECT_EQ(harness.midi_system->open_connections(other), c.other_open);
    }
}

// A request that stops the OSC or webhook listener leaves its thread to the
// joiner; a restart on the same port (a new queue) takes the stopped
// listener's socket over, so it listens at once and takes what comes next.
TEST(JoinsAfterUnlock, OscAndWebhookListenersStoppedByARequestAreJoinedAfterTheUnlock) {
    const std::uint16_t osc_port = tiberlin::testing::free_udp_port();
    const std::uint16_t http_port = tiberlin::testing::HeldPort(SOCK_STREAM).port;
    const auto config = [&](bool osc, bool http, const std::string& extra = "") {
        return R"({"osc":{"enabled":)" + std::string(osc ? "true" : "false") +
               R"(,"bind_address":"127.0.0.1","port":)" + std::to_string(osc_port) +
               R"(},"midi":{"enabled":false},"http":{"enabled":)" + (http ? "true" : "false") +
               R"(,"bind_address":"127.0.0.1","port":)" + std::to_string(http_port) + "}" + extra + "}";
    };
    struct Case {
        const char* name;
        std::string params;
        bool osc_after;
        bool http_after;
    };
    for (const Case& c : {Case{"OSC switched off", config(false, true), false, true},
                          Case{"webhook switched off", config(true, false), true, false},
                          Case{"a new queue", config(true, true, R"(,"trigger_queue_capacity":16)"), true, true}}) {
        SCOPED_TRACE(c.name);
        Harness harness;
        auto engine = harness.make();
        core::testing::Outbox outbox = core::testing::Outbox::attach(*engine);
        const EngineHandle handle = make_engine_handle(std::move(engine));
        (*handle->lock())->start_trigger_inputs();
        ASSERT_EQ(testing::call_line(handle, 1, "trigger_inputs.set_config", config(true, true)),
                  R"({"jsonrpc":"2.0","id":1,"result":null})");
        ASSERT_TRUE((*handle->lock())->get_trigger_input_status().osc.active);
        ASSERT_TRUE((*handle->lock())->get_trigger_input_status().http.active);

        tiberlin::testing::JoinsUnderLock joins(handle);
        EXPECT_EQ(testing::call_line(handle, 2, "trigger_inputs.set_config", c.params),
                  R"({"jsonrpc":"2.0","id":2,"result":null})");
        (*handle->lock())->outputs().audio().joiner()->wait_idle();
        EXPECT_EQ(joins.under_lock(), std::vector<std::string>{});
        const std::size_t stopped = (c.osc_after && c.http_after) ? 2u : 1u;
        EXPECT_EQ(joins.made_by("stream-joiner").size(), stopped);
        const auto status = (*handle->lock())->get_trigger_input_status();
        EXPECT_EQ(status.osc.active, c.osc_after);
        EXPECT_EQ(status.http.active, c.http_after);
        EXPECT_EQ(status.osc.error_count + status.http.error_count, 0u);
        if (c.osc_after) {
            EXPECT_EQ(status.osc.bound_port, osc_port);
            tiberlin::testing::send_udp(osc_port, tiberlin::testing::osc_go());
            auto lock = handle->lock();
            auto& intake = testing_view(**lock).trigger_intake();
            auto entry = core::TriggerIntakeTestView::queue_receiver(intake).recv_for(5s);
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->candidate.display_name, "/go");
        }
        if (c.http_after) {
            EXPECT_EQ(status.http.bound_port, http_port);
        }
    }
}

// A request that stops or restarts the WebSocket server leaves its thread
// (whose host lookup may wait on the network) to the joiner; a restart on
// the same port binds once the stopped thread has let it go, and nothing the
// stopped thread does on its way out shows in the status.
TEST(JoinsAfterUnlock, AWebSocketServerStoppedByARequestIsJoinedAfterTheUnlock) {
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "the same settings again" : "switched off");
        Harness harness;
        core::EngineEnvironment env = harness.environment();
        env.output_senders = std::make_shared<core::DefaultOutputSenders>();
        auto engine = std::make_unique<core::Engine>(std::move(env));
        core::testing::Outbox outbox = core::testing::Outbox::attach(*engine);
        const EngineHandle handle = make_engine_handle(std::move(engine));
        (*handle->lock())->initialize_outputs();
        const std::shared_ptr<outputs::websocket::WebSocketSender> sender =
            (*handle->lock())->outputs().control().websocket();
        ASSERT_TRUE(sender);
        testing::call_line(handle, 1, "websocket.configure", R"({"enabled":true,"host":"127.0.0.1","port":0})");
        const auto bound = [&] {
            for (int i = 0; i < 1000; ++i) {
                const outputs::websocket::WebSocketStatus status = sender->status();
                if (status.enabled && status.target != "127.0.0.1:0") return status.target;
                std::this_thread::sleep_for(10ms);
            }
            return std::string();
        };
        const std::string target = bound();
        ASSERT_FALSE(target.empty());
        const std::string port = target.substr(target.rfind(':') + 1);

        tiberlin::testing::JoinsUnderLock joins(handle);
        const std::string reply = testing::call_line(
            handle, 2, "websocket.configure",
            R"({"enabled":)" + std::string(again ? "true" : "false") + R"(,"host":"127.0.0.1","port":)" + port + "}");
        EXPECT_NE(reply.find(R"("result":{)"), std::string::npos) << reply;
        (*handle->lock())->outputs().audio().joiner()->wait_idle();
        EXPECT_EQ(joins.under_lock(), std::vector<std::string>{});
        EXPECT_EQ(joins.made_by("stream-joiner").size(), 1u);
        if (again) {
            EXPECT_EQ(bound(), target) << "the restart bound the same port";
            EXPECT_EQ(sender->status().last_error, std::nullopt);
        } else {
            const outputs::websocket::WebSocketStatus off = sender->status();
            EXPECT_FALSE(off.enabled);
            EXPECT_EQ(off.connected_clients, 0u);
            EXPECT_EQ(off.last_error, std::nullopt);
        }
    }
}

// The engine ends while a decode thread hangs in its read, its worker still
// kept by the engine, let go by a request and waiting in the joiner, or in a
// preload's result the tick has not taken in: the end waits for it a bounded
// time only, and the thread is joined at the process's end (as the late
// threads are) once its read returns.
TEST(JoinsAfterUnlock, TheEngineEndsWhileADecodeThreadHangsInItsRead) {
    enum class Held { by_engine, let_go_by_request, in_unread_preload };
    const struct {
        const char* what;
        Held held;
    } cases[] = {
        {"kept by the engine", Held::by_engine},
        {"let go by a request", Held::let_go_by_request},
        {"in a preload's result not taken in", Held::in_unread_preload},
    };
    for (const auto& [what, held] : cases) {
        SCOPED_TRACE(what);
        TempDir dir;
        Harness harness;
        EngineHandle handle = make_engine_handle(harness.make());
        const std::string clip = (dir.path() / "clip.mp4").string();
        std::ofstream(clip) << "a file that is there";

        HangingSound sound = keep_hanging_video_sound(handle, clip, held == Held::in_unread_preload);
        ASSERT_TRUE(sound.gate);
        ReadGate& gate = *sound.gate;
        // Watched before the request: its hand-over may reach the joiner's
        // join at once.
        tiberlin::testing::EveryJoin joins;
        if (held == Held::let_go_by_request) testing::call_line(handle, 1, "engine.stop");

        std::future<void> ended = std::async(std::launch::async, [&] { handle.reset(); });
        // The wait only keeps a failing test from hanging.
        const bool went = ended.wait_for(10s) == std::future_status::ready;
        gate.let_go();
        ended.get();
        util::join_late_threads();

        EXPECT_TRUE(went) << "the engine's end waited for the read";
        EXPECT_EQ(joins.made_by("stream-joiner").size(), 1u) << "joined once its read returned";
    }
}

}  // namespace
}  // namespace tiberlin::ipc::server
