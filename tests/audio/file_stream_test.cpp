#include "audio/file_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/prepared_streams.hpp"
#include "platform/filedec/duration.hpp"
#include "support/media_fixtures.hpp"
#include "support/read_gate.hpp"
#include "support/stream_reading.hpp"
#include "support/thread_joins.hpp"
#include "support/threads.hpp"
#include "util/joiner.hpp"

namespace tiberlin::audio {
namespace {

using namespace std::chrono_literals;
namespace filedec = platform::filedec;

// Interleaved samples held in memory, with every seek and read noted.
class MemoryDecoder final : public filedec::AudioFileDecoder {
public:
    MemoryDecoder(std::vector<float> samples, std::uint32_t rate, std::uint16_t channels)
        : samples_(std::move(samples)), rate_(rate), channels_(channels) {}

    std::uint32_t sample_rate() const override { return rate_; }
    std::uint16_t channels() const override { return channels_; }
    std::optional<std::chrono::nanoseconds> total_duration() const override { return std::nullopt; }
    Result<std::size_t> read(std::span<float> dst) override {
        const std::size_t whole = dst.size() - dst.size() % channels_;
        const std::size_t n = std::min(whole, samples_.size() - pos_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dst.begin());
        pos_ += n;
        samples_read += n;
        return n;
    }
    Result<void> seek(std::chrono::nanoseconds position) override {
        if (seek_error) return fail(*seek_error);
        seeks.push_back(position);
        pos_ = std::min<std::size_t>(samples_.size(), filedec::duration_to_frames(position, rate_) * channels_);
        return {};
    }

    std::vector<std::chrono::nanoseconds> seeks;
    std::size_t samples_read = 0;
    std::optional<std::string> seek_error;

private:
    std::vector<float> samples_;
    std::uint32_t rate_;
    std::uint16_t channels_;
    std::size_t pos_ = 0;
};

std::vector<float> noise(std::size_t count, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(count);
    for (auto& s : out) s = dist(gen);
    return out;
}

std::vector<float> sine(std::size_t frames, double hz, std::uint32_t rate) {
    std::vector<float> out(frames);
    for (std::size_t j = 0; j < frames; ++j) {
        out[j] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(j) / rate));
    }
    return out;
}

std::vector<float> read_all(Resampled& r, std::size_t block_size = 1000) {
    std::vector<float> out;
    std::vector<float> block(block_size);
    while (const std::size_t n = r.read(block)) out.insert(out.end(), block.begin(), block.begin() + n);
    return out;
}

std::vector<float> resample_all(std::vector<float> input, std::uint16_t channels, std::uint32_t from,
                                std::uint32_t to) {
    auto r = Resampled::create(std::make_unique<MemoryDecoder>(std::move(input), from, channels), channels, from, to);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? read_all(*r) : std::vector<float>{};
}

// Everything the stream delivers until its end, or `limit` samples.
std::vector<float> drain(StreamingPcmReader& reader, std::size_t limit = std::size_t(-1)) {
    return testing::read_stream_to_end(reader, limit);
}

TEST(Resampler, EqualRatesPassSamplesThroughBitIdentical) {
    auto input = noise(3 * 5000);
    input[4] = 1e-40f;  // a denormal survives too
    EXPECT_EQ(resample_all(input, 3, 44100, 44100), input);
    // Reads of any size, down to one frame, hand out whole frames only.
    for (std::size_t block : {3, 4, 7, 3000}) {
        auto r = Resampled::create(std::make_unique<MemoryDecoder>(input, 48000, 3), 3, 48000, 48000);
        ASSERT_TRUE(r.has_value());
        const auto got = read_all(*r, block);
        ASSERT_EQ(got.size(), input.size()) << block;
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(input[i])) << i;
    }
}

// Sample-accurate timing: a click at input frame k sounds at output frame
// k x to / from, and the stream lasts the input's length at the new rate.
TEST(Resampler, AClickKeepsItsTimeAndTheLengthFollowsTheRate) {
    struct Case {
        std::uint32_t from, to;
        std::size_t frames, click;
    };
    for (const Case& c : {Case{44100, 48000, 44100, 22050}, Case{96000, 48000, 24000, 100},
                          Case{48000, 44100, 4800, 4000}, Case{8000, 192000, 800, 7}, Case{44100, 48000, 300, 10}}) {
        std::vector<float> input(c.frames, 0.0f);
        input[c.click] = 1.0f;
        const auto out = resample_all(input, 1, c.from, c.to);
        const double scale = static_cast<double>(c.to) / c.from;
        // In whole numbers: 44100 x (48000 / 44100) is not 48000 in doubles.
        EXPECT_EQ(out.size(), (c.frames * c.to + c.from - 1) / c.from) << c.from << " -> " << c.to;
        const auto loudest =
            std::max_element(out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_NEAR(static_cast<double>(loudest - out.begin()), static_cast<double>(c.click) * scale, 0.5)
            << c.from << " -> " << c.to;
    }
}

TEST(Resampler, ConvertsAToneToTheTargetRate) {
    struct Case {
        std::uint32_t from, to;
    };
    for (const Case& c : {Case{44100, 48000}, Case{96000, 48000}, Case{48000, 44100}}) {
        const std::size_t frames = c.from / 2;  // half a second
        // The same 1 kHz tone on both channels, the right one inverted.
        const auto mono = sine(frames, 1000.0, c.from);
        std::vector<float> stereo;
        for (float s : mono) stereo.insert(stereo.end(), {s, -s});
        const auto out = resample_all(stereo, 2, c.from, c.to);
        const auto expected = sine(out.size() / 2, 1000.0, c.to);
        double worst = 0.0;
        // Away from the edges, where the filter runs past the file.
        for (std::size_t j = 2000; j + 2000 < out.size() / 2; ++j) {
            worst = std::max(worst, static_cast<double>(std::abs(out[2 * j] - expected[j])));
            ASSERT_EQ(out[2 * j + 1], -out[2 * j]) << j;
        }
        // Better than 98 dB below the tone.
        EXPECT_LT(worst, 0.5 * 1.3e-5) << c.from << " -> " << c.to;
    }
}

// The conversion runs on across a loop's seam: a file of whole periods,
// looped, sounds as one unbroken tone at the new rate.
TEST(Resampler, ALoopSeamIsConvertedAsOneContinuousSound) {
    const std::size_t frames = 44100 / 10;  // 100 periods of 1 kHz
    const auto tone = sine(frames, 1000.0, 44100);
    int passes = 1;
    auto r = Resampled::create(std::make_unique<MemoryDecoder>(tone, 44100, 1), 1, 44100, 48000,
                               [&]() -> std::unique_ptr<filedec::AudioFileDecoder> {
                                   if (passes == 3) return nullptr;
                                   ++passes;
                                   return std::make_unique<MemoryDecoder>(tone, 44100, 1);
                               });
    ASSERT_TRUE(r.has_value());
    const auto out = read_all(*r);
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(out.size(), 3 * frames * 48000 / 44100);
    const auto expected = sine(out.size(), 1000.0, 48000);
    double worst = 0.0;
    for (std::size_t j = 2000; j + 2000 < out.size(); ++j)
        worst = std::max(worst, static_cast<double>(std::abs(out[j] - expected[j])));
    EXPECT_LT(worst, 0.5 * 1.3e-5);
}

TEST(FileStreamPosition, StartsAreReachedByDecodingTheLastStretchForward) {
    struct Case {
        std::uint64_t start_ms;
        std::uint32_t rate;
        std::optional<std::chrono::nanoseconds> seek;
        std::size_t discarded_frames;
    };
    const Case cases[] = {
        {5000, 48000, 4900ms, 4800}, {60, 48000, 0ms, 2880}, {100, 48000, 0ms, 4800},
        {0, 48000, std::nullopt, 0}, {50, 44100, 0ms, 2205}, {30000, 22050, 29900ms, 2205},
    };
    for (const auto& c : cases) {
        MemoryDecoder decoder(std::vector<float>(2 * c.rate * 40, 0.0f), c.rate, 2);
        ASSERT_TRUE(file_stream::position_decoder(decoder, c.start_ms).has_value());
        if (c.seek) {
            ASSERT_EQ(decoder.seeks.size(), 1u) << c.start_ms;
            EXPECT_EQ(decoder.seeks[0], *c.seek) << c.start_ms;
        } else {
            EXPECT_TRUE(decoder.seeks.empty()) << c.start_ms;
        }
        EXPECT_EQ(decoder.samples_read, 2 * c.discarded_frames) << c.start_ms;
    }

    MemoryDecoder refusing(std::vector<float>(100), 48000, 1);
    refusing.seek_error = "out of range";
    EXPECT_EQ(file_stream::position_decoder(refusing, 1000).error(), "Cannot seek audio: out of range");

    // A file shorter than the lead ends the discarding early.
    MemoryDecoder short_file(std::vector<float>(10), 48000, 1);
    EXPECT_TRUE(file_stream::position_decoder(short_file, 50).has_value());
    EXPECT_EQ(short_file.samples_read, 10u);
}

class FileStreamTest : public ::testing::Test {
protected:
    // Mono float WAV whose samples count up from 0: where they came from shows.
    std::filesystem::path counting_wav(const std::string& name, int rate, int frames) {
        std::vector<float> samples(frames);
        for (int i = 0; i < frames; ++i) samples[i] = static_cast<float>(i) / static_cast<float>(frames);
        counting_ = samples;
        return media_.wav_float(name, rate, 1, samples);
    }

    testing::MediaFixtures media_{"file-stream"};
    std::vector<float> counting_;
};

TEST_F(FileStreamTest, OpeningFailures) {
    auto missing = file_stream::start(media_.path("absent.wav"), 0, false, 48000);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Cannot open audio: No such file or directory");

    auto folder = file_stream::start(media_.dir(), 0, false, 48000);
    ASSERT_FALSE(folder.has_value());
    EXPECT_TRUE(folder.error().starts_with("Cannot open audio: ")) << folder.error();

    auto garbage = file_stream::start(media_.random_wav(), 0, false, 48000);
    ASSERT_FALSE(garbage.has_value());
    EXPECT_TRUE(garbage.error().starts_with("Cannot decode audio: ")) << garbage.error();

    auto no_rate = file_stream::start(counting_wav("c.wav", 8000, 100), 0, false, 0);
    ASSERT_FALSE(no_rate.has_value());
}

TEST_F(FileStreamTest, EqualRatesStreamTheFileExactlyFromTheStart) {
    const auto path = counting_wav("count.wav", 48000, 10000);  // several chunks
    auto started = file_stream::start(path, 0, false, 48000);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(started->duration_ms, 208u);
    EXPECT_EQ(started->reader.config().sample_rate, 48000u);
    EXPECT_EQ(started->reader.config().channels, 1);
    EXPECT_EQ(drain(started->reader), counting_);
    EXPECT_TRUE(started->reader.is_end_of_stream());
}

// A decode thread closes its file and ends on its own. Neither dropping
// its stream nor the next start (GO, under the engine lock) joins a thread:
// the next stream's own thread joins the ones that ended.
TEST_F(FileStreamTest, NoStartJoinsAThreadTheNextDecodeThreadJoinsTheEndedOnes) {
    const auto path = counting_wav("count.wav", 48000, 10000);
    const std::string decoder_name = "audio-file-deco";  // as Linux keeps it
    const auto until = [](const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
        return done();
    };
    {
        auto first = file_stream::start(path, 0, false, 48000);
        ASSERT_TRUE(first.has_value()) << first.error();
        EXPECT_EQ(drain(first->reader), counting_);
    }
    ASSERT_TRUE(until([&] { return std::ranges::count(testing::thread_names(), decoder_name) == 0; }));

    const testing::EveryJoin every;
    std::vector<std::string> joined_by_start;
    Result<file_stream::Started> second = fail("not started");
    {
        const testing::ThreadJoins joins;
        second = file_stream::start(path, 0, false, 48000);
        joined_by_start = joins.seen();
    }
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(joined_by_start, std::vector<std::string>{});
    EXPECT_TRUE(until([&] { return !every.made_by(decoder_name).empty(); }));
    EXPECT_EQ(drain(second->reader), counting_);
}

// A decoder of silence whose reads after the first hang until the gate
// opens, as reads of a file on a share that stopped answering do: the
// stream's first chunk is queued by its start, its thread's next read hangs.
// `alive` goes with the decoder.
class HangingDecoder final : public filedec::AudioFileDecoder {
public:
    HangingDecoder(std::shared_ptr<testing::ReadGate> gate, std::shared_ptr<int> alive)
        : gate_(std::move(gate)), alive_(std::move(alive)) {}

    std::uint32_t sample_rate() const override { return 48000; }
    std::uint16_t channels() const override { return 1; }
    std::optional<std::chrono::nanoseconds> total_duration() const override { return std::nullopt; }
    Result<std::size_t> read(std::span<float> dst) override {
        if (reads_++ > 0) {
            gate_->read();
            return 0;
        }
        std::fill(dst.begin(), dst.end(), 0.0f);
        return dst.size();
    }
    Result<void> seek(std::chrono::nanoseconds) override { return {}; }

private:
    std::shared_ptr<testing::ReadGate> gate_;
    std::shared_ptr<int> alive_;
    int reads_ = 0;
};

// The way out stops the decode threads a bounded time only: a thread in a
// read no cancel reaches is left to the process's late threads, which join
// it once its read returns, its decoder (and the file it holds) let go.
TEST(FileStreamStop, AThreadHangingInAReadIsLeftToTheLateThreads) {
    auto gate = std::make_shared<testing::ReadGate>();
    auto alive = std::make_shared<int>(0);
    const std::weak_ptr<int> decoder_alive = alive;
    auto started =
        file_stream::start(std::make_unique<HangingDecoder>(gate, std::move(alive)), "share.wav", false, 48000);
    ASSERT_TRUE(started.has_value()) << started.error();
    gate->wait_reading();

    std::future<void> stopped = std::async(std::launch::async, [] { file_stream::stop_decode_threads(); });
    // The wait only keeps a failing test from hanging.
    const bool went = stopped.wait_for(10s) == std::future_status::ready;
    const bool held_while_hanging = !decoder_alive.expired();
    gate->let_go();
    stopped.get();
    util::join_late_threads();

    EXPECT_TRUE(went) << "the stop waited for the read";
    EXPECT_TRUE(held_while_hanging);
    EXPECT_TRUE(decoder_alive.expired());
}

TEST_F(FileStreamTest, AStartPositionSkipsToItsFrame) {
    const auto path = counting_wav("count.wav", 8000, 48000);  // 6 s
    auto started = file_stream::start(path, 5000, false, 8000);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(started->duration_ms, 6000u);  // the whole file, not what is left
    EXPECT_EQ(drain(started->reader), std::vector<float>(counting_.begin() + 40000, counting_.end()));
}

TEST_F(FileStreamTest, ALoopRestartsAtTheBeginningWhateverTheStart) {
    const auto path = counting_wav("count.wav", 8000, 32000);  // 4 s
    auto started = file_stream::start(path, 3000, true, 8000);
    ASSERT_TRUE(started.has_value()) << started.error();
    const auto got = drain(started->reader, 8000 + 32000 * 2 + 500);
    std::vector<float> expected(counting_.begin() + 24000, counting_.end());
    for (int pass = 0; pass < 3; ++pass) expected.insert(expected.end(), counting_.begin(), counting_.end());
    expected.resize(got.size());
    ASSERT_EQ(got.size(), 8000u + 32000 * 2 + 500);
    EXPECT_EQ(got, expected);
}

// A stream opened ahead is what a matching start gets while a scope offers
// it, the file itself no longer needed; every other start opens its file.
TEST_F(FileStreamTest, AStartTakesTheStreamPreparedForItWhileAScopeOffersIt) {
    const auto path = counting_wav("count.wav", 8000, 16000);  // 2 s
    auto ahead = file_stream::start(path, 1000, false, 8000);
    ASSERT_TRUE(ahead.has_value()) << ahead.error();
    PreparedStreams prepared;
    prepared.put({path.native(), 1000, false, 8000}, std::move(*ahead));
    std::filesystem::remove(path);

    // Without a scope, and for another start, stream or rate, the file is opened.
    EXPECT_FALSE(file_stream::start(path, 1000, false, 8000).has_value());
    {
        PreparedStreamsScope scope(prepared);
        for (const PreparedStreamKey& other :
             {PreparedStreamKey{path.native(), 0, false, 8000}, PreparedStreamKey{path.native(), 1000, true, 8000},
              PreparedStreamKey{path.native(), 1000, false, 48000},
              PreparedStreamKey{path.native() + "x", 1000, false, 8000}}) {
            EXPECT_FALSE(file_stream::start(other.path, other.start_ms, other.looping, other.rate).has_value());
        }
        auto taken = file_stream::start(path, 1000, false, 8000);
        ASSERT_TRUE(taken.has_value()) << taken.error();
        EXPECT_EQ(taken->duration_ms, 2000u);
        EXPECT_EQ(drain(taken->reader), std::vector<float>(counting_.begin() + 8000, counting_.end()));
        // Taken once: the store holds it no more.
        EXPECT_TRUE(prepared.empty());
        EXPECT_FALSE(file_stream::start(path, 1000, false, 8000).has_value());

        // An open that failed ahead is the start's answer, with its reason:
        // the file, there again, is not opened.
        (void)counting_wav("count.wav", 8000, 16000);
        prepared.put_failure({path.native(), 0, false, 8000}, "Cannot open audio: Input/output error");
        EXPECT_FALSE(prepared.holds({path.native(), 0, false, 8000}));
        EXPECT_FALSE(prepared.take({path.native(), 0, false, 8000}).has_value());
        EXPECT_EQ(prepared.size(), 1u);
        auto failed = file_stream::start(path, 0, false, 8000);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), "Cannot open audio: Input/output error");
        EXPECT_TRUE(file_stream::start(path, 0, false, 8000).has_value());
    }
    EXPECT_EQ(PreparedStreamsScope::current(), nullptr);
}

TEST_F(FileStreamTest, AShortFileIsOneShortChunkOrOnePassPerLoop) {
    const auto path = counting_wav("short.wav", 8000, 300);
    auto once = file_stream::start(path, 0, false, 8000);
    ASSERT_TRUE(once.has_value()) << once.error();
    EXPECT_EQ(drain(once->reader), counting_);

    auto looping = file_stream::start(path, 0, true, 8000);
    ASSERT_TRUE(looping.has_value()) << looping.error();
    const auto got = drain(looping->reader, 300 * 5);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], counting_[i % 300]) << i;
}

TEST_F(FileStreamTest, ResampledStreamHasTheTargetRateAndLength) {
    const std::vector<float> tone = sine(96000 / 4, 440.0, 96000);
    std::vector<float> stereo;
    for (float s : tone) stereo.insert(stereo.end(), {s, s});
    const auto path = media_.wav_float("tone96.wav", 96000, 2, stereo);
    auto started = file_stream::start(path, 0, false, 48000);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(started->reader.config().sample_rate, 48000u);
    EXPECT_EQ(started->reader.config().channels, 2);
    const auto got = drain(started->reader);
    EXPECT_EQ(got, resample_all(stereo, 2, 96000, 48000));
    EXPECT_EQ(got.size(), 2u * 12000);
}

// Whatever the bytes, a stream either refuses to start or plays and ends.
TEST_F(FileStreamTest, HostileFilesEndInAnErrorOrAnEndOfStream) {
    const auto good = counting_wav("good.wav", 44100, 20000);
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::filesystem::path> files = {media_.random_wav(), media_.bytes("empty.wav", "")};
    for (std::size_t cut : {std::size_t(12), std::size_t(40), std::size_t(44), std::size_t(45), bytes.size() / 2}) {
        files.push_back(media_.bytes("cut" + std::to_string(cut) + ".wav", std::string_view(bytes).substr(0, cut)));
    }
    std::mt19937 gen(3);
    for (int i = 0; i < 8; ++i) {
        std::string damaged = bytes;
        for (int k = 0; k < 20; ++k) damaged[gen() % 64] = static_cast<char>(gen());
        files.push_back(media_.bytes("damaged" + std::to_string(i) + ".wav", damaged));
    }
    for (const auto& file : files) {
        for (std::uint64_t start : {0, 250}) {
            auto started = file_stream::start(file, start, false, 48000);
            if (!started) continue;
            // A damaged header may claim any rate or length: read a while,
            // then drop the reader, which ends the decode thread.
            drain(started->reader, 48000 * 20);
        }
    }
}

}  // namespace
}  // namespace tiberlin::audio
