// The render callback of the fallback backends' one stream per device: the
// device-stream voices added over the file player's mix, counted on the
// render thread alone for heap allocations and locks.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "audio/devio_voices.hpp"
#include "audio/streaming.hpp"
#include "platform/sinkio/output.hpp"
#include "platform/sinkio/source.hpp"
#include "support/alloc_counter.hpp"
#include "support/lock_counter.hpp"

namespace tiberlin::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlockFrames = 256;

std::shared_ptr<const std::vector<float>> constant(std::size_t samples, float level) {
    return std::make_shared<const std::vector<float>>(samples, level);
}

TEST(FallbackDeviceCallback, MixesBothKindsOfVoiceWithoutAllocatingOrLocking) {
    auto output = platform::sinkio::Output::open_mixed_in(kRate, 2);
    ASSERT_TRUE(output.has_value()) << output.error();
    std::vector<std::unique_ptr<platform::sinkio::Player>> players;
    for (const float level : {0.05f, 0.1f}) {
        players.push_back((*output)->connect_new());
        players.back()->append(
            platform::sinkio::repeat_source(platform::sinkio::buffer_source(constant(2 * kRate, level), kRate, 2)));
    }
    ASSERT_TRUE((*output)->wait_until_buffered(5s));

    DevioVoiceTable table;
    table.output_rate = kRate;
    table.output_channels = 2;
    table.bed = (*output)->renderer();
    table.has_bed.store(true);

    // Buffer voices, one resampled and one with a channel map, and a stream.
    std::vector<std::unique_ptr<DevioVoice>> voices;
    voices.push_back(DevioVoice::for_buffer(constant(2 * kRate, 0.01f), kRate, 2));
    voices.push_back(DevioVoice::for_buffer(constant(kRate, 0.02f), 44100, 1));
    voices.push_back(DevioVoice::for_buffer(constant(2 * kRate, 0.04f), kRate, 2));
    voices.back()->channel_map = {std::uint16_t{1}, std::nullopt};
    for (auto& voice : voices) voice->looping = true;
    auto [writer, reader] = streaming_pcm_channel({kRate, 2, 8}).value();
    for (int chunk = 0; chunk < 4; ++chunk)
        ASSERT_TRUE(writer.push({std::vector<float>(2 * 1024, 0.08f), kRate, 2}).has_value());
    voices.push_back(DevioVoice::for_stream(std::move(reader)));
    voices.back()->volume.store(0.5f);
    DevioVoiceList list;
    for (auto& voice : voices) list.voices.push_back(voice.get());
    table.list.store(&list);

    std::vector<float> out(kBlockFrames * 2);
    // The first block, everything queued: the file player's sum, then each
    // voice at its level. Left: 0.01 + 0.02 (mono to both) + 0.04 (stream
    // at half); right the same plus 0.04 (the mapped voice's first channel).
    render_devio_voices(table, out);
    EXPECT_NEAR(out[0], 0.15f + 0.07f, 1e-6f);
    EXPECT_NEAR(out[1], 0.15f + 0.11f, 1e-6f);

    std::size_t allocations = 0;
    std::size_t locks = 0;
    {
        testing::ThreadAllocations allocated;
        testing::ThreadLocks locked;
        for (int block = 0; block < 2000; ++block) render_devio_voices(table, out);
        allocations = allocated.count();
        locks = locked.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
    EXPECT_EQ(table.passes.load(), 2u * 2001u) << "each pass counted in and out";
    table.list.store(nullptr);
}

}  // namespace
}  // namespace tiberlin::audio
