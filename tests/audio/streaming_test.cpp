/*
 * Exercises the bounded channel that carries PCM chunks from a producer to an audio reader. A
 * writer pushes whole chunks and waits while the queue is full; the reader copies samples out
 * across chunk boundaries and pads what it cannot fill with zeros. The tests pin down what ends a
 * wait (a chunk taken, a cancel, a dropped reader), which error wins when several apply, and when
 * the end of the stream becomes visible. Blocking pushes run through push_async, with
 * still_waiting and outcome checking them from the test thread.
 */
#include "audio/streaming.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "support/alloc_counter.hpp"

namespace tiberlin::audio {
namespace {

using namespace std::chrono_literals;

// 48000 Hz, two channels and room for four chunks; the tests that need a full queue ask for a
// capacity of one instead.
constexpr StreamingPcmConfig kStereo{48000, 2, 4};

PcmChunk chunk_of(std::vector<float> samples, std::uint32_t rate = 48000, std::uint16_t channels = 2) {
    return PcmChunk{std::move(samples), rate, channels};
}

// Samples start, start + 1, ...: where they came from shows in the output.
PcmChunk counting_chunk(std::size_t count, float start) {
    // Whole numbers of this size are exact in a float, so the tests can compare with equality. The
    // largest used here is 19199, far below 2^24.
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), start);
    return chunk_of(std::move(samples));
}

std::pair<StreamingPcmWriter, StreamingPcmReader> channel(StreamingPcmConfig config = kStereo) {
    auto made = streaming_pcm_channel(config);
    EXPECT_TRUE(made.has_value()) << made.error();
    return std::move(*made);
}

// A push on its own thread, to see whether it waits.
std::future<std::expected<void, StreamingPcmError>> push_async(StreamingPcmWriter& writer, PcmChunk chunk) {
    // std::launch::async forces a real thread, since a deferred call would never report a timeout.
    // The writer is held by reference and must outlive the future, whose destructor waits for the
    // push to return. The lambda is mutable so that it can move its chunk onward.
    return std::async(std::launch::async,
                      [&writer, chunk = std::move(chunk)]() mutable { return writer.push(std::move(chunk)); });
}

bool still_waiting(const std::future<std::expected<void, StreamingPcmError>>& push) {
    // A timeout shows that the push had not returned within 50 ms, so a true result costs that
    // long each time.
    return push.wait_for(50ms) == std::future_status::timeout;
}

std::expected<void, StreamingPcmError> outcome(std::future<std::expected<void, StreamingPcmError>>& push) {
    EXPECT_EQ(push.wait_for(10s), std::future_status::ready) << "push did not return";
    // get() empties the future, so this can be called once per push.
    return push.get();
}

TEST(StreamingPcmConfig, ReportsTheFirstInvalidFieldInOrder) {
    struct Case {
        StreamingPcmConfig config;
        const char* error;
    };
    // The later fields are invalid as well in the first two cases, so the message shows which
    // check runs first: {0, 0, 0} must name the sample rate.
    const Case cases[] = {
        {{0, 0, 0}, "StreamingPcmConfig sample_rate must be > 0"},
        {{48000, 0, 0}, "StreamingPcmConfig channels must be > 0"},
        {{48000, 2, 0}, "StreamingPcmConfig capacity_chunks must be > 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.config.validate().error(), c.error);
        // Creating a channel has to refuse with the same text as validate().
        auto made = streaming_pcm_channel(c.config);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), c.error);
    }
    EXPECT_TRUE(kStereo.validate().has_value());
}

TEST(StreamingPcmQueue, ErrorTexts) {
    EXPECT_EQ(error_text(StreamingPcmError::Cancelled), "stream cancelled");
    EXPECT_EQ(error_text(StreamingPcmError::ReaderDropped), "reader dropped");
    EXPECT_EQ(error_text(StreamingPcmError::SampleRateMismatch), "sample rate mismatch");
    EXPECT_EQ(error_text(StreamingPcmError::ChannelCountMismatch), "channel count mismatch");
}

TEST(StreamingPcmQueue, AFullQueueHoldsThePushUntilTheReaderTakesAChunk) {
    // With room for one chunk, the first push fills the queue and the next has to wait.
    auto [writer, reader] = channel({48000, 2, 1});
    ASSERT_TRUE(writer.push(counting_chunk(4, 0)).has_value());

    auto second = push_async(writer, counting_chunk(4, 100));
    EXPECT_TRUE(still_waiting(second));
    // Taking the first chunk into the reader's hands frees its slot.
    std::vector<float> out(1);
    ASSERT_EQ(reader.read_samples(out), 1u);
    EXPECT_TRUE(outcome(second).has_value());

    auto third = push_async(writer, counting_chunk(4, 200));
    std::vector<float> rest(3);
    // One sample was taken before, so these three finish the four-sample chunk exactly. The reader
    // does not fetch the next chunk until a later call needs it, so the slot stays taken and the
    // third push keeps waiting.
    ASSERT_EQ(reader.read_samples(rest), 3u);  // still the first chunk
    EXPECT_TRUE(still_waiting(third));
    ASSERT_EQ(reader.read_samples(out), 1u);  // moves on to the second
    EXPECT_EQ(out[0], 100.0f);
    EXPECT_TRUE(outcome(third).has_value());
}

TEST(StreamingPcmQueue, CancelFromADuplicateReleasesTheWaitingProducerAndKeepsWhatIsQueued) {
    auto [writer, reader] = channel({48000, 2, 1});
    // A duplicate acts on the same stream, so another thread can cancel while the first writer is
    // stuck inside push.
    StreamingPcmWriter stopper = writer.duplicate();
    ASSERT_TRUE(writer.push(counting_chunk(2, 7)).has_value());
    auto blocked = push_async(writer, counting_chunk(2, 0));
    EXPECT_TRUE(still_waiting(blocked));

    std::thread([&stopper] { stopper.cancel(); }).join();
    auto result = outcome(blocked);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), StreamingPcmError::Cancelled);
    EXPECT_TRUE(writer.is_cancelled());
    // Cancelling is permanent for pushes: a later one fails at once instead of waiting for room.
    EXPECT_EQ(writer.push(counting_chunk(2, 0)).error(), StreamingPcmError::Cancelled);

    std::vector<float> out(4);
    // The chunk queued before the cancel is still played, followed by two zeros. This read also
    // found the queue empty, so the end is visible straight away.
    EXPECT_EQ(reader.read_samples(out), 2u);
    EXPECT_EQ(out, (std::vector<float>{7, 8, 0, 0}));
    EXPECT_TRUE(reader.is_end_of_stream());
}

TEST(StreamingPcmQueue, DroppingTheReaderReleasesTheWaitingProducer) {
    auto made = channel({48000, 2, 1});
    StreamingPcmWriter writer = std::move(made.first);
    // The optional lets the test destroy the reader at a chosen moment while the writer lives on.
    std::optional<StreamingPcmReader> reader(std::move(made.second));
    ASSERT_TRUE(writer.push(counting_chunk(2, 0)).has_value());
    auto blocked = push_async(writer, counting_chunk(2, 0));
    EXPECT_TRUE(still_waiting(blocked));
    EXPECT_FALSE(writer.is_reader_dropped());

    reader.reset();
    auto result = outcome(blocked);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), StreamingPcmError::ReaderDropped);
    EXPECT_TRUE(writer.is_reader_dropped());
}

TEST(StreamingPcmQueue, FormatChecksComeFirstAndLeaveTheQueueUsable) {
    auto [writer, reader] = channel();
    EXPECT_EQ(writer.push(chunk_of({1, 2}, 44100, 2)).error(), StreamingPcmError::SampleRateMismatch);
    EXPECT_EQ(writer.push(chunk_of({1, 2}, 48000, 1)).error(), StreamingPcmError::ChannelCountMismatch);
    // Both wrong: the rate is reported.
    EXPECT_EQ(writer.push(chunk_of({1, 2}, 44100, 1)).error(), StreamingPcmError::SampleRateMismatch);

    // The three refused chunks left nothing behind: the first samples read are 5 and 6 from this
    // push.
    ASSERT_TRUE(writer.push(chunk_of({5, 6})).has_value());
    std::vector<float> out(2);
    EXPECT_EQ(reader.read_samples(out), 2u);
    EXPECT_EQ(out, (std::vector<float>{5, 6}));

    // Even on a cancelled stream a chunk of the wrong format gets the format error, so those
    // checks come before the one for cancellation.
    writer.cancel();
    EXPECT_EQ(writer.push(chunk_of({1, 2}, 48000, 6)).error(), StreamingPcmError::ChannelCountMismatch);
    EXPECT_EQ(writer.push(chunk_of({1, 2}, 96000, 2)).error(), StreamingPcmError::SampleRateMismatch);
}

TEST(StreamingPcmQueue, AChunkPushedAfterCloseIsPlayed) {
    auto [writer, reader] = channel();
    // close() does not lock the writer: a push after it still succeeds and its samples reach the
    // reader.
    writer.close();
    ASSERT_TRUE(writer.push(chunk_of({3, 4})).has_value());
    std::vector<float> out(2);
    EXPECT_EQ(reader.read_samples(out), 2u);
    EXPECT_EQ(out, (std::vector<float>{3, 4}));
}

TEST(StreamingPcmQueue, AnUnderrunFillsTheRestWithSilence) {
    auto [writer, reader] = channel();
    // Counting starts at 1 so that no real sample can pass for silence. The 1324 samples fill one
    // read of 1024 and leave 300 for the next.
    ASSERT_TRUE(writer.push(counting_chunk(1324, 1)).has_value());
    std::vector<float> out(1024);
    ASSERT_EQ(reader.read_samples(out), 1024u);

    // The -1 fill proves that the reader writes the zeros itself instead of leaving old contents
    // in the buffer.
    std::fill(out.begin(), out.end(), -1.0f);
    EXPECT_EQ(reader.read_samples(out), 300u);
    EXPECT_EQ(out[0], 1025.0f);
    EXPECT_EQ(out[299], 1324.0f);
    EXPECT_TRUE(std::all_of(out.begin() + 300, out.end(), [](float s) { return s == 0.0f; }));

    std::fill(out.begin(), out.end(), -1.0f);
    EXPECT_EQ(reader.read_samples(out), 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
    // A span of length zero is a valid request and returns 0.
    EXPECT_EQ(reader.read_samples(std::span<float>()), 0u);

    // The stream goes on when the producer catches up.
    ASSERT_TRUE(writer.push(counting_chunk(2, 50)).has_value());
    std::vector<float> two(2);
    EXPECT_EQ(reader.read_samples(two), 2u);
    EXPECT_EQ(two, (std::vector<float>{50, 51}));
}

TEST(StreamingPcmQueue, AnEmptyChunkEndsTheCallAndTheNextChunkPlaysOnTheNextCall) {
    auto [writer, reader] = channel();
    ASSERT_TRUE(writer.push(chunk_of({1, 2})).has_value());
    ASSERT_TRUE(writer.push(chunk_of({})).has_value());
    ASSERT_TRUE(writer.push(chunk_of({3, 4})).has_value());

    std::vector<float> out(6, -1.0f);
    // The empty chunk makes the read stop after 1 and 2 and pad the other four places, although 3
    // and 4 are already queued. A return value below the buffer size therefore does not mean that
    // the queue is empty.
    EXPECT_EQ(reader.read_samples(out), 2u);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(reader.read_samples(out), 2u);
    EXPECT_EQ(out, (std::vector<float>{3, 4, 0, 0, 0, 0}));
}

TEST(StreamingPcmQueue, ReadsContinueAcrossChunkBoundaries) {
    auto [writer, reader] = channel();
    ASSERT_TRUE(writer.push(counting_chunk(3, 0)).has_value());
    ASSERT_TRUE(writer.push(counting_chunk(3, 3)).has_value());  // a partial last frame is fine
    std::vector<float> out(5);
    // Five samples take the whole first chunk and two from the second. Three samples are not a
    // whole number of stereo frames, yet the chunks join without a gap.
    EXPECT_EQ(reader.read_samples(out), 5u);
    EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3, 4}));
}

TEST(StreamingPcmQueue, EndOfStreamNeedsAReadThatFoundTheQueueEmpty) {
    auto made = channel();
    std::optional<StreamingPcmWriter> writer(std::move(made.first));
    StreamingPcmReader reader = std::move(made.second);
    ASSERT_TRUE(writer->push(counting_chunk(4, 0)).has_value());
    EXPECT_FALSE(reader.is_end_of_stream());
    writer->close();
    EXPECT_FALSE(reader.is_end_of_stream());  // queued

    std::vector<float> out(4);
    // The buffer is exactly as long as the chunk, so this read never has to look for another one.
    // It takes the next call, which returns 0, to find the queue empty and make the end visible.
    EXPECT_EQ(reader.read_samples(out), 4u);
    EXPECT_FALSE(reader.is_end_of_stream());  // the last chunk is still the reader's
    EXPECT_EQ(reader.read_samples(out), 0u);
    EXPECT_TRUE(reader.is_end_of_stream());

    // Dropping a writer after close changes nothing further.
    writer.reset();
    EXPECT_TRUE(reader.is_end_of_stream());
}

TEST(StreamingPcmQueue, DroppingTheLastWriterClosesTheStream) {
    auto made = channel();
    std::optional<StreamingPcmWriter> writer(std::move(made.first));
    StreamingPcmReader reader = std::move(made.second);
    ASSERT_TRUE(writer->push(counting_chunk(2, 0)).has_value());
    // No close() is called here: destroying the sole writer has the same effect.
    writer.reset();
    std::vector<float> out(4);
    // Asking for four when two are left makes the same call run into the empty queue, so no extra
    // read is needed before the end shows.
    EXPECT_EQ(reader.read_samples(out), 2u);
    EXPECT_TRUE(reader.is_end_of_stream());
}

TEST(StreamingPcmQueue, ReadingNeverAllocates) {
    constexpr std::size_t kChunks = 200;
    auto [writer, reader] = channel({48000, 2, kChunks});
    for (std::size_t i = 0; i < kChunks; ++i) ASSERT_TRUE(writer.push(counting_chunk(512, 0)).has_value());
    writer.close();

    // 1,000 reads of 110 samples cross a chunk boundary every few calls and
    // run the queue dry near the end.
    std::vector<float> out(110);
    std::size_t read = 0;
    {
        // Checks the counter itself first: a vector of 16 floats must count as one allocation, or
        // the zero expected below would prove nothing.
        testing::ThreadAllocations counted;
        std::vector<float> probe(16);
        ASSERT_EQ(counted.count(), 1u) << "the allocation counter counts nothing";
    }
    testing::ThreadAllocations allocations;
    // The 200 chunks hold 102400 samples. At 110 per read, 930 reads are full, the next returns
    // 100 and the other 69 return 0, so the dry queue is covered as well.
    for (int i = 0; i < 1000; ++i) read += reader.read_samples(out);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(read, kChunks * 512);
    EXPECT_TRUE(reader.is_end_of_stream());
}

TEST(StreamingPcmQueue, AProducerAndAReaderOnTwoThreadsPassEverySampleInOrder) {
    auto [writer, reader] = channel({48000, 2, 3});
    constexpr std::size_t kChunks = 300;
    constexpr std::size_t kChunkSamples = 64;
    std::thread producer([&writer] {
        for (std::size_t i = 0; i < kChunks; ++i) {
            // The start value continues from the previous chunk (0, 64, 128, ...), so each sample
            // should equal its position in the whole stream.
            if (!writer.push(counting_chunk(kChunkSamples, static_cast<float>(i * kChunkSamples)))) return;
        }
        writer.close();
    });
    std::vector<float> received;
    std::vector<float> out(50);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The deadline keeps a lost end of stream from looping for ever; the size check below then
    // reports it.
    while (!reader.is_end_of_stream() && std::chrono::steady_clock::now() < deadline) {
        const std::size_t n = reader.read_samples(out);
        // Only the n samples reported are kept. The zeros that pad a read when the producer is
        // late would otherwise break the sequence.
        received.insert(received.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    }
    producer.join();
    ASSERT_EQ(received.size(), kChunks * kChunkSamples);
    for (std::size_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i], static_cast<float>(i)) << i;
}

}  // namespace
}  // namespace tiberlin::audio
