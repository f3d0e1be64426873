// MTC input: one quarter-frame packet as a listener hands it over, taken
// into the receiver with the clock's chase, the state refresh and its
// timecode_updated event written as a line, in shows of 100 and 1,000 cues.
// At 30 fps a source sends 120 such packets a second, each under the engine
// lock: the label gives the share of a second they take. Also the parser
// alone over 1 MB of mixed MIDI.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine_show.hpp"
#include "ipc/types/json_rpc.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/show_document_view.hpp"
#include "timecode/mtc.hpp"
#include "timecode/mtc_input_summary.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"
#include "util/channel.hpp"

namespace tiberlin::core {
namespace {

void BM_MtcQuarterFramePacket(benchmark::State& state) {
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, static_cast<std::size_t>(state.range(0)));
    ShowDocumentTestView::mark_rows_stale(engine->show());
    timecode::TimecodeConfig config;
    config.mode = timecode::TimecodeMode::external_mtc;
    config.rate = timecode::TimecodeRate::fps30;
    if (!engine->timecode_configure_full(config)) state.SkipWithError("configure failed");
    auto [tx, rx] = util::Channel<ipc::OutgoingMessage>::make();
    engine->attach_event_sender(std::move(tx));

    // A running source: the eight pieces of 10:20:30:15 again and again.
    const std::uint8_t pieces[] = {0x0F, 0x10, 0x2E, 0x31, 0x44, 0x51, 0x6A, 0x76};
    // Locked before the timing: every timed packet is one of a running source.
    for (const std::uint8_t piece : pieces) {
        const std::uint8_t packet[] = {0xF1, piece};
        engine->mtc_input_process_bytes_internal(packet, true);
    }
    while (rx.try_recv()) {
    }
    std::size_t next = 0;
    std::size_t bytes_written = 0;
    for (auto _ : state) {
        const std::uint8_t packet[] = {0xF1, pieces[next]};
        next = (next + 1) % 8;
        engine->mtc_input_process_bytes_internal(packet, true);
        while (auto message = rx.try_recv()) bytes_written += ipc::to_line(*message).size();
    }
    benchmark::DoNotOptimize(bytes_written);
    if (testing_view(*engine).playback().mtc_input().receiver().state != timecode::MtcInputState::stable) {
        state.SkipWithError("the receiver did not lock");
    }
    // Seconds of lock per second of source: 120 × the time of one packet.
    state.counters["share_at_30fps"] = benchmark::Counter(static_cast<double>(state.iterations()) / 120.0,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MtcQuarterFramePacket)->Arg(100)->Arg(1000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

// Quarter frames, full frames, other SysEx, notes and clock bytes mixed.
void BM_ParseMtcBytes(benchmark::State& state) {
    std::vector<std::uint8_t> bytes;
    std::mt19937 random(36);
    while (bytes.size() < (1u << 20)) {
        switch (random() % 4) {
            case 0:
                bytes.insert(bytes.end(), {0xF1, static_cast<std::uint8_t>(random() % 0x80)});
                break;
            case 1:
                bytes.insert(bytes.end(), {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7});
                break;
            case 2:
                bytes.insert(bytes.end(), {0x90, 0x40, 0x7F, 0xF8, 0xF8});
                break;
            default:
                bytes.insert(bytes.end(), {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});
                break;
        }
    }
    std::size_t messages = 0;
    for (auto _ : state) {
        messages += timecode::parse_mtc_bytes(bytes).size();
    }
    benchmark::DoNotOptimize(messages);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseMtcBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tiberlin::core
