// The console adapters (Resolume, grandMA3): `on_snapshot` for 100 and 1,000
// current cues, with the copy of the previous snapshot it keeps measured on
// its own, and each state bundle built and encoded beside liblo encoding the
// same messages.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "outputs/ma3/mapping.hpp"
#include "outputs/ma3/sender.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "outputs/resolume/mapping.hpp"
#include "outputs/resolume/sender.hpp"
#include "showfeed/snapshot.hpp"

#if TIBERLIN_HAVE_LIBLO
#include <lo/lo.h>
#endif

namespace tiberlin::outputs {
namespace {

// `cues` cues with one of them running; `running` picks which.
showfeed::ShowFeedSnapshot console_feed_of(std::size_t cues, std::size_t running) {
    showfeed::ShowFeedSnapshot s;
    s.timestamp_ms = 1'700'000'000'500;
    for (std::size_t i = 0; i < cues; ++i) {
        showfeed::ShowFeedCue c;
        c.id = cue::CueId("cue-" + std::to_string(i));
        c.title = std::string(24, 't');
        c.status = i == running ? showfeed::ShowFeedCueStatus::running : showfeed::ShowFeedCueStatus::idle;
        c.energy = 0.5f;
        c.semantic_tags = {cue::SemanticTag::intro, cue::SemanticTag::blackout};
        c.intensity_level = i % 2 == 0 ? 0.2f : 0.8f;
        s.current_cues.push_back(std::move(c));
    }
    s.running_cue_ids = {"cue-" + std::to_string(running)};
    return s;
}

// A loopback port nobody reads: the datagrams still leave through the
// socket, and an unconnected UDP socket reports no refusal.
std::uint16_t silent_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Two snapshots in turn: the running cue changes every time, so each call
// derives transport events and a new semantic state.
template <class Sender, class Config>
void run_on_snapshot(benchmark::State& state) {
    const auto cues = static_cast<std::size_t>(state.range(0));
    const auto a = console_feed_of(cues, 0);
    const auto b = console_feed_of(cues, 1);
    Config config;
    config.port = silent_port();
    config.enabled = true;
    Sender sender(config);
    bool flip = false;
    for (auto _ : state) {
        sender.on_snapshot(flip ? a : b);
        flip = !flip;
    }
    state.SetLabel(std::to_string(cues) + " cues, running cue changes each call");
}

void BM_ResolumeOnSnapshot(benchmark::State& state) {
    run_on_snapshot<resolume::ResolumeSender, resolume::ResolumeConfig>(state);
}
BENCHMARK(BM_ResolumeOnSnapshot)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Ma3OnSnapshot(benchmark::State& state) { run_on_snapshot<ma3::Ma3Sender, ma3::Ma3Config>(state); }
BENCHMARK(BM_Ma3OnSnapshot)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The part of `on_snapshot` that grows with the show: keeping a copy.
void BM_ConsolePreviousSnapshotCopy(benchmark::State& state) {
    const auto snapshot = console_feed_of(static_cast<std::size_t>(state.range(0)), 0);
    std::optional<showfeed::ShowFeedSnapshot> previous;
    for (auto _ : state) {
        previous = snapshot;
        benchmark::DoNotOptimize(previous);
    }
    state.SetLabel(std::to_string(state.range(0)) + " cues");
}
BENCHMARK(BM_ConsolePreviousSnapshotCopy)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

template <class Build>
void run_bundle_encode(benchmark::State& state, Build build) {
    const auto snapshot = console_feed_of(1000, 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = osc::encode_packet(build(snapshot)).value().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(std::to_string(bytes) + " bytes");
}

void BM_ResolumeBundleEncode(benchmark::State& state) {
    run_bundle_encode(state, [](const auto& s) { return resolume::mapping::snapshot_to_bundle(s); });
}
BENCHMARK(BM_ResolumeBundleEncode)->Unit(benchmark::kMicrosecond);

void BM_Ma3BundleEncode(benchmark::State& state) {
    run_bundle_encode(state, [](const auto& s) { return ma3::mapping::snapshot_to_bundle(s); });
}
BENCHMARK(BM_Ma3BundleEncode)->Unit(benchmark::kMicrosecond);

#if TIBERLIN_HAVE_LIBLO
// liblo building and serialising the same nine or eleven messages.
void run_liblo_encode(benchmark::State& state, const osc::OscBundle& bundle) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        lo_bundle b = lo_bundle_new(lo_timetag{bundle.time.seconds, bundle.time.fraction});
        for (const auto& p : bundle.content) {
            const auto& m = std::get<osc::OscMessage>(p.value);
            lo_message message = lo_message_new();
            for (const auto& a : m.arguments) {
                if (const auto* i = std::get_if<std::int32_t>(&a.value)) lo_message_add_int32(message, *i);
                else if (const auto* f = std::get_if<float>(&a.value)) lo_message_add_float(message, *f);
                else if (const auto* s = std::get_if<std::string>(&a.value)) lo_message_add_string(message, s->c_str());
                else if (std::get<bool>(a.value)) lo_message_add_true(message);
                else lo_message_add_false(message);
            }
            lo_bundle_add_message(b, m.address.c_str(), message);
        }
        void* data = lo_bundle_serialise(b, nullptr, &bytes);
        std::free(data);
        lo_bundle_free_recursive(b);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(std::to_string(bytes) + " bytes (liblo)");
}

void BM_LibloResolumeBundleEncode(benchmark::State& state) {
    run_liblo_encode(state, resolume::mapping::snapshot_to_bundle(console_feed_of(1000, 0)));
}
BENCHMARK(BM_LibloResolumeBundleEncode)->Unit(benchmark::kMicrosecond);

void BM_LibloMa3BundleEncode(benchmark::State& state) {
    run_liblo_encode(state, ma3::mapping::snapshot_to_bundle(console_feed_of(1000, 0)));
}
BENCHMARK(BM_LibloMa3BundleEncode)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
}  // namespace tiberlin::outputs
