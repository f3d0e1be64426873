// LTC made as it plays: what a voice reads from the stream is the whole
// run's signal, and a stop or a reader that goes away ends the feeder.

#include "audio/ltc_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/alloc_counter.hpp"

namespace tiberlin::audio {
namespace {

using timecode::LtcFrameRate;
using timecode::LtcTimecode;

timecode::LtcPcmEncoder ltc_stream_encoder(std::uint64_t frames, std::uint16_t channels = 1) {
    auto encoder = timecode::LtcPcmEncoder::create({1, 0, 0, 0, LtcFrameRate::fps25}, frames, {48000, -18.0f, channels});
    EXPECT_TRUE(encoder) << encoder.error();
    return std::move(*encoder);
}

// Reads the stream as a voice would, block by block, until it ends; gives
// up (with a failure) only after a generous wait for the feeder.
std::vector<float> read_to_end(StreamingPcmReader& reader, std::size_t block_values) {
    std::vector<float> out;
    std::vector<float> block(block_values);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
        const std::size_t got = reader.read_samples(block);
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
        if (reader.is_end_of_stream()) break;
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "the stream did not end";
            break;
        }
        if (got < block.size()) std::this_thread::yield();
    }
    return out;
}

TEST(LtcStream, AVoiceReadsTheWholeRunsSignal) {
    // 30 s of stereo LTC, far more than the queue holds: the feeder keeps
    // up block by block.
    for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}}) {
        SCOPED_TRACE(channels);
        auto whole = timecode::generate_ltc_pcm_sequence({1, 0, 0, 0, LtcFrameRate::fps25}, 750,
                                                         {48000, -18.0f, channels});
        ASSERT_TRUE(whole);
        auto started = LtcStream::start(ltc_stream_encoder(750, channels));
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(started->reader.config().sample_rate, 48000u);
        EXPECT_EQ(started->reader.config().channels, channels);
        EXPECT_EQ(read_to_end(started->reader, 480 * channels), whole->samples);
        started->stream->stop();
        EXPECT_TRUE(started->stream->feeder_finished());
    }
}

TEST(LtcStream, StartingCostsTheSameForASecondAndTenMinutes) {
    std::size_t counts[2] = {};
    std::size_t bytes[2] = {};
    const std::uint64_t frames[2] = {25, 15000};
    for (int i = 0; i < 2; ++i) {
        auto encoder = ltc_stream_encoder(frames[i]);
        tiberlin::testing::ThreadAllocations starting;
        auto started = LtcStream::start(std::move(encoder));
        counts[i] = starting.count();
        bytes[i] = starting.bytes();
        ASSERT_TRUE(started);
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(bytes[0], bytes[1]);
    // One chunk queued ahead, not the run.
    EXPECT_LT(bytes[1], 64u * 1024);
}

TEST(LtcStream, AStopOrAVanishedVoiceEndsTheFeeder) {
    // Stopped while the feeder waits on a full queue: it wakes and is
    // joined; what was queued still plays, then the stream ends.
    auto stopped = LtcStream::start(ltc_stream_encoder(15000));
    ASSERT_TRUE(stopped);
    stopped->stream->stop();
    EXPECT_TRUE(stopped->stream->feeder_finished());
    const std::vector<float> queued = read_to_end(stopped->reader, 4096);
    EXPECT_GT(queued.size(), 0u);
    EXPECT_LE(queued.size(), LtcStream::kChunkFrames * (LtcStream::kQueueChunks + 1));

    // The voice dropped its reader: the feeder ends by itself, and the
    // owner's stop only joins it.
    auto dropped = LtcStream::start(ltc_stream_encoder(15000));
    ASSERT_TRUE(dropped);
    { StreamingPcmReader gone = std::move(dropped->reader); }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!dropped->stream->feeder_finished() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(dropped->stream->feeder_finished());
    dropped->stream->stop();
    dropped->stream->stop();  // twice is harmless
}

}  // namespace
}  // namespace tiberlin::audio
