// Ending the real binary while background work is in flight: for every kind
// of work in the table below and every way the engine can be ended, the
// process runs its orderly shutdown, joins what it started and exits with
// status 0, never a crash or a hang. Each kind is ended 50 times, the ends
// taken in turn, several engines at once. The first round of each kind (every
// kind ended every way once) is also leak-checked: the leak check costs a
// third of a short engine's life, and repeating a path finds races, which
// the exit status and the clean-end line show on every end.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/peers.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "outputs/http/loopback_http_server.hpp"
#include "support/media_fixtures.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;
using outputs::http::test::LoopbackHttpServer;
using outputs::http::test::ReceivedRequest;
using outputs::http::test::Reply;

// Only a hang reaches these. The requests that put work in flight wait as
// long: an engine starting beside three others on a loaded machine has been
// seen to answer its first cue.create after more than ten seconds.
constexpr auto kEndBound = 20s;
constexpr auto kWorkBound = 20s;

constexpr int kEndsPerKind = 50;
// Engines run at once; the machine is shared.
constexpr int kParallel = 4;

enum class End { stdin_closed, stdout_closed, sigterm, sigint, sighup };
constexpr End kEnds[] = {End::stdin_closed, End::stdout_closed, End::sigterm, End::sigint, End::sighup};

const char* end_label(End end) {
    switch (end) {
        case End::stdin_closed: return "stdin closed";
        case End::stdout_closed: return "stdout closed";
        case End::sigterm: return "SIGTERM";
        case End::sigint: return "SIGINT";
        case End::sighup: return "SIGHUP";
    }
    return "?";
}

// Ends the engine as `end` says; its exit status (-1: it did not end).
int end_engine(EngineProcess& engine, End end) {
    switch (end) {
        case End::stdin_closed: return engine.close_and_wait(kEndBound);
        case End::stdout_closed: engine.close_stdout(); break;
        case End::sigterm: ::kill(engine.pid(), SIGTERM); break;
        case End::sigint: ::kill(engine.pid(), SIGINT); break;
        case End::sighup: ::kill(engine.pid(), SIGHUP); break;
    }
    return engine.wait_for_exit(kEndBound);
}

// What a kind of work leaves running: why it could not start (empty when it
// did), and what must outlive the engine (the device it talks to).
struct InFlight {
    std::string failure;
    std::shared_ptr<void> keep;
};

// Files every run may share; made once.
struct SharedMedia {
    tiberlin::testing::MediaFixtures media{"e2e-exit-paths"};
    std::filesystem::path long_wav;

    SharedMedia() {
        const std::vector<std::int16_t> samples(std::size_t{2} * 48000 * 30, 3000);  // 30 s of stereo
        long_wav = media.wav_s16("long.wav", 48000, 2, samples);
    }
};

// One kind of background work put in flight before the engine is ended.
struct WorkKind {
    std::string name;
    // The process's options; empty: the defaults.
    std::function<void(EngineProcess::Options&)> options;
    // Puts the work in flight; returns once it is seen running.
    std::function<InFlight(EngineProcess&, const SharedMedia&)> start;
};

// Waits until `done` holds, for at most kWorkBound.
bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWorkBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A reply's text, or a note that it did not come.
std::string reply_text(const std::optional<std::string>& line) { return line.value_or("<no reply>"); }

std::string new_cue_id(EngineProcess& engine, std::uint64_t id, const std::string& params) {
    const auto line = engine.request(id, "cue.create", params, kWorkBound);
    auto parsed = line ? std::optional<json::Value>(json::parse(*line).value_or(json::Value())) : std::nullopt;
    const json::Value* result = parsed ? parsed->find("result") : nullptr;
    const json::Value* cue_id = result ? result->find("id") : nullptr;
    return cue_id && cue_id->as_string() ? *cue_id->as_string() : std::string();
}

// A device that reads each request and never answers.
std::shared_ptr<LoopbackHttpServer> silent_device() {
    return std::make_shared<LoopbackHttpServer>([](const ReceivedRequest&) { return Reply{"", true}; });
}

// Reads events until one of this type (and holding `containing`) arrives.
bool await_event(EngineProcess& engine, std::string_view type, std::string_view containing = "") {
    const std::string marker = "\"type\":\"" + std::string(type) + "\"";
    const auto matches = [&](const std::string& line) {
        return line.find(marker) != std::string::npos && line.find(containing) != std::string::npos;
    };
    if (std::any_of(engine.events().begin(), engine.events().end(), matches)) return true;
    const auto deadline = std::chrono::steady_clock::now() + kWorkBound;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto line = engine.read_line(100ms);
        if (line && matches(*line)) return true;
    }
    return false;
}

// A TCP connection to the port that sends nothing; closed when the last
// owner lets go.
std::shared_ptr<TcpPeer> idle_connection(std::uint16_t port) {
    auto peer = std::make_shared<TcpPeer>(port);
    return peer->connected() ? peer : nullptr;
}

// HTTP trigger targets of a fired marker: three requests to a device that
// never answers, each on its own thread, all on the wire.
InFlight http_trigger_requests(EngineProcess& engine, const SharedMedia&) {
    auto device = silent_device();
    if (!device->ok()) return {"no loopback server", nullptr};
    const auto profiles = engine.request(
        1, "project.update_http_endpoint_profiles",
        R"({"profiles":[{"id":"h","name":"Slow","base_url":")" + device->url("/") + R"("}]})");
    if (profiles != reply(1, "null")) return {"profiles: " + reply_text(profiles), nullptr};
    const std::string cue = new_cue_id(engine, 2, R"({"name":"A","cue_type":"wait"})");
    if (cue.empty()) return {"no cue", nullptr};
    std::string mappings;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) mappings += ",";
        mappings += R"({"id":"t)" + std::to_string(i) +
                    R"(","enabled":true,"target":{"family":"http","profile_id":"h","method":"post","path":"/m)" +
                    std::to_string(i) + R"("}})";
    }
    const auto updated =
        engine.request(3, "cue.update",
                       R"({"id":")" + cue + R"(","duration_ms":60000,"markers":[{"id":"m1","name":"M","time_ms":10,)"
                       R"("trigger_mappings":[)" + mappings + "]}]}");
    if (updated != reply(3, "null")) return {"markers: " + reply_text(updated), nullptr};
    const auto go = engine.request(4, "engine.go", "", kWorkBound);
    if (go != reply(4, "null")) return {"go: " + reply_text(go), nullptr};
    if (!wait_until([&] { return device->requests().size() >= 3; })) return {"the requests never arrived", nullptr};
    return {"", device};
}

// An HTTP cue's request to a device that never answers, on the engine's
// request thread.
InFlight http_cue_request(EngineProcess& engine, const SharedMedia&) {
    auto device = silent_device();
    if (!device->ok()) return {"no loopback server", nullptr};
    const std::string cue = new_cue_id(engine, 1, R"({"name":"Hook","cue_type":"http"})");
    if (cue.empty()) return {"no cue", nullptr};
    const auto updated = engine.request(
        2, "cue.update",
        R"({"id":")" + cue + R"(","http_url":")" + device->url("/go") + R"(","http_timeout_ms":60000})");
    if (updated != reply(2, "null")) return {"cue: " + reply_text(updated), nullptr};
    const auto go = engine.request(3, "engine.go", "", kWorkBound);
    if (go != reply(3, "null")) return {"go: " + reply_text(go), nullptr};
    if (!wait_until([&] { return !device->requests().empty(); })) return {"the request never arrived", nullptr};
    return {"", device};
}

// The OSC and webhook listeners and the WebSocket server, each with a
// client connected or a datagram on its way.
InFlight listeners_serving(EngineProcess& engine, const SharedMedia&) {
    const std::uint16_t osc_port = free_loopback_port(SOCK_DGRAM);
    const std::uint16_t http_port = free_loopback_port(SOCK_STREAM);
    const auto configured = engine.request(
        1, "trigger_inputs.set_config",
        R"({"osc":{"enabled":true,"bind_address":"127.0.0.1","port":)" + std::to_string(osc_port) +
            R"(},"midi":{"enabled":false},"http":{"enabled":true,"port":)" + std::to_string(http_port) + "}}");
    if (configured != reply(1, "null")) return {"inputs: " + reply_text(configured), nullptr};
    const auto websocket = engine.request(2, "websocket.configure", R"({"enabled":true,"port":0})");
    if (!websocket || websocket->find("\"result\"") == std::string::npos) return {"websocket: " + reply_text(websocket), nullptr};

    std::string health;
    std::string target;
    std::uint64_t id = 100;
    const bool running = wait_until([&] {
        health = reply_text(engine.request(id++, "trigger_inputs.get_health"));
        const auto status = engine.request(id++, "websocket.get_status");
        auto parsed = status ? std::optional<json::Value>(json::parse(*status).value_or(json::Value())) : std::nullopt;
        const json::Value* result = parsed ? parsed->find("result") : nullptr;
        const json::Value* t = result ? result->find("target") : nullptr;
        target = t && t->as_string() ? *t->as_string() : "";
        return health.find(R"("any_active":true)") != std::string::npos &&
               health.find(R"("bound_port":)" + std::to_string(osc_port)) != std::string::npos &&
               health.find(R"("bound_port":)" + std::to_string(http_port)) != std::string::npos &&
               target.starts_with("127.0.0.1:") && target != "127.0.0.1:0";
    });
    if (!running) return {"listeners not running: " + health + " " + target, nullptr};

    auto webhook_client = idle_connection(http_port);
    auto websocket_client = idle_connection(static_cast<std::uint16_t>(std::stoi(target.substr(10))));
    if (!webhook_client || !websocket_client) return {"cannot connect to the listeners", nullptr};
    // A datagram the OSC listener is about to read.
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(osc_port);
    static constexpr char kOsc[] = "/go\0,\0\0\0";
    ::sendto(udp, kOsc, sizeof kOsc - 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(udp);
    return {"", std::make_shared<std::pair<std::shared_ptr<TcpPeer>, std::shared_ptr<TcpPeer>>>(webhook_client,
                                                                                       websocket_client)};
}

// An audio cue playing on the virtual host. Its waveform is done first, so
// that only the playback is in flight.
InFlight audio_playing(EngineProcess& engine, const SharedMedia& shared) {
    const std::string cue = new_cue_id(
        engine, 1,
        R"({"cue_type":"audio","name":"Long","file_path":)" + json::dump(json::Value(shared.long_wav.string())) + "}");
    if (cue.empty()) return {"no cue", nullptr};
    const auto go = engine.request(2, "engine.go", "", kWorkBound);
    if (go != reply(2, "null")) return {"go: " + reply_text(go), nullptr};
    if (!await_event(engine, "cue_started", cue)) return {"the cue never started", nullptr};
    if (!await_event(engine, "waveform_ready")) return {"the waveform never came", nullptr};
    return {"", nullptr};
}

void virtual_host(EngineProcess::Options& options) {
    options.virtual_audio =
        R"({"devices":[{"name":"Virtual Out","output_channels":2,"sample_rates":[48000],"default":true}]})";
}

// The kinds of work: one row each.
std::vector<WorkKind> work_kinds() {
    return {
        {"HTTP trigger requests", nullptr, http_trigger_requests},
        {"HTTP cue request", nullptr, http_cue_request},
        {"listeners", nullptr, listeners_serving},
        {"audio playing", virtual_host, audio_playing},
    };
}

struct Outcome {
    std::string kind;
    End end{};
    std::string failure;  // empty: exit status 0 after the work was in flight
};

Outcome run_once(const WorkKind& kind, End end, bool leak_check, const SharedMedia& shared) {
    Outcome outcome{kind.name, end, ""};
    EngineProcess::Options options;
    if (kind.options) kind.options(options);
    options.leak_check = leak_check;
    try {
        EngineProcess engine(options);
        InFlight work = kind.start(engine, shared);
        if (!work.failure.empty()) {
            outcome.failure = "work not in flight: " + work.failure + "\n" + engine.stderr_text();
            engine.kill_now();
            return outcome;
        }
        const int status = end_engine(engine, end);
        if (status != 0) {
            outcome.failure = "exit status " + std::to_string(status) + "\n" + engine.stderr_text();
        } else if (last_line(engine.stderr_text()).find("Tiberlin exiting cleanly") == std::string::npos) {
            outcome.failure = "no clean end in the log\n" + engine.stderr_text();
        }
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    }
    return outcome;
}

TEST(ExitWithWorkInFlight, EveryEndOfEveryKindOfWorkExitsWithStatusZero) {
    const SharedMedia shared;
    const std::vector<WorkKind> kinds = work_kinds();
    struct Job {
        const WorkKind* kind;
        End end;
        bool leak_check;
    };
    std::vector<Job> jobs;
    for (const WorkKind& kind : kinds) {
        for (int i = 0; i < kEndsPerKind; ++i) {
            const auto round = static_cast<std::size_t>(i);
            jobs.push_back({&kind, kEnds[round % std::size(kEnds)], round < std::size(kEnds)});
        }
    }

    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::vector<Outcome> failures;
    std::vector<std::thread> workers;
    const auto started = std::chrono::steady_clock::now();
    for (int w = 0; w < kParallel; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
                Outcome outcome = run_once(*jobs[i].kind, jobs[i].end, jobs[i].leak_check, shared);
                if (outcome.failure.empty()) continue;
                std::lock_guard lock(mutex);
                failures.push_back(std::move(outcome));
            }
        });
    }
    for (auto& worker : workers) worker.join();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() /
        1000.0;
    std::printf("[ figures  ] %zu ends in %.1f s\n", jobs.size(), seconds);

    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << jobs.size() << " ends failed";
    // The first few in full; the rest would repeat them.
    for (std::size_t i = 0; i < failures.size() && i < 3; ++i) {
        ADD_FAILURE() << failures[i].kind << ", " << end_label(failures[i].end) << ": " << failures[i].failure;
    }
    for (std::size_t i = 3; i < failures.size(); ++i) {
        ADD_FAILURE() << failures[i].kind << ", " << end_label(failures[i].end) << ": "
                      << failures[i].failure.substr(0, failures[i].failure.find('\n'));
    }
}

}  // namespace
}  // namespace tiberlin::e2e
