// A PCM stream played through the device layer as a voice would play it: a
// decoder-like producer thread feeds the queue, a realtime virtual stream's
// callback reads it, and the device's recording shows what was played.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "audio/streaming.hpp"
#include "platform/devio/float_wav.hpp"
#include "platform/devio/virtual_devio.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kStreamRate = 48000;
constexpr std::size_t kChunkFrames = 2048;

// One second of 440 Hz, the right channel at half the level of the left.
std::vector<float> stereo_sine() {
    // Samples are interleaved: frame n has its left sample at 2n and its right at 2n + 1. The
    // unequal levels make swapped channels show up in the comparison.
    std::vector<float> samples(2 * kStreamRate);
    for (std::size_t n = 0; n < kStreamRate; ++n) {
        const double v = std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(n) / kStreamRate);
        samples[2 * n] = static_cast<float>(0.5 * v);
        samples[2 * n + 1] = static_cast<float>(0.25 * v);
    }
    return samples;
}

TEST(StreamingPcmThroughDevio, ARealtimeStreamPlaysExactlyWhatTheProducerPushed) {
    testing::ScratchDir dir;
    // The unnamed ofstream closes at the end of this statement, so the text is on disk before
    // from_file opens it.
    std::ofstream(dir / "audio.json")
        << R"({"buffer_frames":256,"devices":[{"name":"Out","default":true,"record":"played.wav"}]})";
    auto host = platform::devio::VirtualHost::from_file(dir / "audio.json");
    ASSERT_TRUE(host.has_value()) << host.error();
    auto device = (*host)->default_output_device();
    ASSERT_NE(device, nullptr);

    const std::vector<float> sine = stereo_sine();
    // The rate comes first here, while build_output_stream below takes the channel count first.
    // Eight chunks of 2048 frames hold about 0.34 s, less than the one-second signal.
    auto [writer, reader] = streaming_pcm_channel({kStreamRate, 2, 8}).value();
    // Declared before the stream, whose callback keeps a reference to it, so it outlives that
    // callback.
    std::atomic<bool> ended{false};
    auto stream = device->build_output_stream({2, kStreamRate, std::nullopt},
                                              [reader = std::move(reader), &ended](std::span<float> out) mutable {
                                                  reader.read_samples(out);
                                                  // Checked after the read, because the end shows only
                                                  // once a read has found the queue empty.
                                                  if (reader.is_end_of_stream()) ended = true;
                                              },
                                              {});
    ASSERT_TRUE(stream.has_value()) << stream.error().message;

    std::thread producer([&writer, &sine] {
        // Steps count samples, two per frame: 96000 samples in steps of 4096 give 23 full chunks
        // and a last one of 1792, which std::min cuts to size.
        for (std::size_t at = 0; at < sine.size(); at += 2 * kChunkFrames) {
            const std::size_t end = std::min(sine.size(), at + 2 * kChunkFrames);
            PcmChunk chunk{std::vector<float>(sine.begin() + static_cast<std::ptrdiff_t>(at),
                                              sine.begin() + static_cast<std::ptrdiff_t>(end)),
                           kStreamRate, 2};
            if (!writer.push(std::move(chunk))) return;
        }
        writer.close();
    });
    ASSERT_TRUE((*stream)->play().has_value());
    // Waits at most 3000 times 10 ms, about 30 s, and leaves early once the callback has set the
    // flag.
    for (int i = 0; i < 3000 && !ended; ++i) std::this_thread::sleep_for(10ms);
    producer.join();
    EXPECT_TRUE(ended) << "the reader never reported the end of the stream";
    // Destroys the stream, and with it the callback and the reader moved into it, before the
    // recording is opened.
    stream->reset();

    auto played = platform::devio::read_float_wav(dir / "played.wav");
    ASSERT_TRUE(played.has_value()) << played.error();
    EXPECT_EQ(played->channels, 2);
    EXPECT_EQ(played->sample_rate, kStreamRate);
    const std::vector<float>& wav = played->samples;
    // The sine begins after whatever silence the stream played before the
    // first chunk arrived, and nothing but silence follows it.
    std::optional<std::size_t> start;
    // Moves one stereo frame at a time and compares the whole signal bit for bit, so an underrun
    // in the middle fails too, as its zeros would shift the rest. A non-zero frame that does not
    // start a match ends the search, since only silence may come first.
    for (std::size_t k = 0; k + sine.size() <= wav.size(); k += 2) {
        if (std::equal(sine.begin(), sine.end(), wav.begin() + static_cast<std::ptrdiff_t>(k))) {
            start = k;
            break;
        }
        if (wav[k] != 0.0f || wav[k + 1] != 0.0f) break;
    }
    ASSERT_TRUE(start.has_value()) << "the recording does not hold the pushed samples after leading silence ("
                                   << wav.size() << " samples recorded)";
    EXPECT_TRUE(std::all_of(wav.begin() + static_cast<std::ptrdiff_t>(*start + sine.size()), wav.end(),
                            [](float s) { return s == 0.0f; }));
}

}  // namespace
}  // namespace tiberlin::audio
