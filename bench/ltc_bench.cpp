// The LTC codec beside libltc: the decoder's push_sample over 60 s of 48 kHz
// 25 fps code against libltc's decoder on the same buffer (items are
// samples, so the rate reads as samples per second), and the generation of
// 30 s and 600 s of code at 48 kHz against libltc's encoder.

#include <benchmark/benchmark.h>
#include <ltc.h>

#include <vector>

#include "timecode/ltc_decoder.hpp"
#include "timecode/ltc_pcm.hpp"

namespace tiberlin::timecode {
namespace {

// Pairs our LTC decoding and generation with their libltc counterparts. The decoders share one
// buffer, built once by sixty_seconds() ahead of their loops, while the generators make their code
// inside the timed loop, both starting at 01:00:00:00 and 25 fps. Each decoding or libltc encoding
// iteration creates its own codec object, so no state carries over and setup is part of the time.
constexpr std::uint32_t kRate = 48000;

const std::vector<float>& sixty_seconds() {
    static const std::vector<float> samples = [] {
        // 1,500 frames of 48000 / 25 = 1,920 samples make 2,880,000 samples. A failed generation
        // gives an empty buffer, which leaves the decode loops nothing to feed.
        auto seq = generate_ltc_pcm_sequence({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * 60, {kRate, -6.0f, 1});
        return seq ? std::move(seq->samples) : std::vector<float>{};
    }();
    return samples;
}

void BM_LtcDecodeNative(benchmark::State& state) {
    const std::vector<float>& samples = sixty_seconds();
    std::size_t frames = 0;
    for (auto _ : state) {
        NativeLtcDecoder decoder(kRate);
        for (const float x : samples) {
            if (decoder.push_sample(x)) ++frames;
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
}
BENCHMARK(BM_LtcDecodeNative)->Unit(benchmark::kMillisecond);

void BM_LtcDecodeLibltc(benchmark::State& state) {
    // A copy, because libltc's write call takes a non-const pointer; it is made outside the timed
    // loop.
    std::vector<float> samples = sixty_seconds();
    std::size_t frames = 0;
    for (auto _ : state) {
        LTCDecoder* decoder = ltc_decoder_create(kRate / 25, 32);
        LTCFrameExt frame;
        for (std::size_t at = 0; at < samples.size(); at += 1024) {
            // The last block is short: 2,880,000 samples are 2,812 full blocks and one of 512.
            const std::size_t n = std::min<std::size_t>(1024, samples.size() - at);
            // Draining after each block keeps the 32-frame queue from filling, since 1,024 samples
            // are less than one 1,920-sample frame.
            ltc_decoder_write_float(decoder, samples.data() + at, n, static_cast<ltc_off_t>(at));
            while (ltc_decoder_read(decoder, &frame)) ++frames;
        }
        ltc_decoder_free(decoder);
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
}
BENCHMARK(BM_LtcDecodeLibltc)->Unit(benchmark::kMillisecond);

// Argument: seconds of code.
void BM_LtcGenerateNative(benchmark::State& state) {
    const auto frames = static_cast<std::uint64_t>(state.range(0)) * 25;
    for (auto _ : state) {
        auto seq = generate_ltc_pcm_sequence({1, 0, 0, 0, LtcFrameRate::fps25}, frames, {kRate, -18.0f, 1});
        benchmark::DoNotOptimize(seq);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * kRate);
}
BENCHMARK(BM_LtcGenerateNative)->Arg(30)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_LtcGenerateLibltc(benchmark::State& state) {
    const auto frames = static_cast<std::uint64_t>(state.range(0)) * 25;
    for (auto _ : state) {
        LTCEncoder* encoder = ltc_encoder_create(kRate, 25, LTC_TV_625_50, 0);
        SMPTETimecode t{};
        t.hours = 1;
        ltc_encoder_set_timecode(encoder, &t);
        std::vector<float> out;
        // Reserved up front so that regrowth is not timed: 600 s needs 28,800,000 floats.
        out.reserve(static_cast<std::size_t>(state.range(0)) * kRate);
        for (std::uint64_t f = 0; f < frames; ++f) {
            ltc_encoder_encode_frame(encoder);
            ltcsnd_sample_t* buffer = nullptr;
            // The final 1 resets the encoder's buffer, so the next call returns only the next
            // frame's samples.
            const int n = ltc_encoder_get_bufferptr(encoder, &buffer, 1);
            // Unsigned 8-bit samples centred on 128 become floats: 0 gives -1, 128 gives 0 and 255
            // about 0.992.
            for (int i = 0; i < n; ++i) out.push_back((static_cast<float>(buffer[i]) - 128.0f) / 128.0f);
            ltc_encoder_inc_timecode(encoder);
        }
        ltc_encoder_free(encoder);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * kRate);
}
BENCHMARK(BM_LtcGenerateLibltc)->Arg(30)->Arg(600)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tiberlin::timecode
