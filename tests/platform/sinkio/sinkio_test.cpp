// The file player layer: its sources, the rate and channel conversion, and
// players on an output of a manual virtual device.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "platform/sinkio/converter.hpp"
#include "platform/sinkio/output.hpp"
#include "platform/sinkio/source.hpp"
#include "support/virtual_audio_rig.hpp"

namespace tiberlin::platform::sinkio {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const std::vector<float>> samples_of(std::vector<float> samples) {
    return std::make_shared<const std::vector<float>>(std::move(samples));
}

// Collects up to `most` samples (not frames), asking for at most three frames a time so that a
// source has to carry its position from one read to the next. For 10 mono samples the requests are
// 3, 3, 3 and 1 if each is filled. A read error ends the loop just as the end of the source does,
// so callers see only what came before it.
std::vector<float> read_all(Source& source, std::size_t most) {
    std::vector<float> out(most);
    std::size_t filled = 0;
    while (filled < most) {
        auto got = source.read(std::span<float>(out).subspan(filled, std::min<std::size_t>(most - filled, 3 * source.channels())));
        if (!got || *got == 0) break;
        filled += *got;
    }
    out.resize(filled);
    return out;
}

TEST(SinkioSources, SkipRepeatAndBuffersReadWhatTheySay) {
    // 1000 Hz mono, so a millisecond is a frame.
    auto buffer = [] { return buffer_source(samples_of({0, 1, 2, 3, 4}), 1000, 1); };

    // At 1000 Hz, 2 ms is two frames, so reading starts at the sample 2.
    auto skipped = skip_source(buffer(), 2ms);
    EXPECT_EQ(read_all(*skipped, 10), (std::vector<float>{2, 3, 4}));

    // The repeat goes back to where the skip left off, not to the start of the buffer: 3, 4 and
    // then 3 again, never 0.
    auto repeated = repeat_source(skip_source(buffer(), 3ms));
    EXPECT_EQ(read_all(*repeated, 7), (std::vector<float>{3, 4, 3, 4, 3, 4, 3}));
    EXPECT_FALSE(repeated->seek(0ms).has_value());

    auto seeking = buffer();
    ASSERT_TRUE(seeking->seek(3ms));
    EXPECT_EQ(read_all(*seeking, 10), (std::vector<float>{3, 4}));
    // Seeking past the end succeeds and leaves nothing to read; it is not an error.
    ASSERT_TRUE(seeking->seek(1h));
    EXPECT_TRUE(read_all(*seeking, 10).empty());

    // A partial last frame is left out; an empty buffer ends at once.
    auto stereo = buffer_source(samples_of({1, 2, 3}), 1000, 2);
    EXPECT_EQ(read_all(*stereo, 10), (std::vector<float>{1, 2}));
    // Repeating a source with no samples has to end too, or a reader would wait for a first sample
    // that never comes.
    auto empty = repeat_source(buffer_source(samples_of({}), 1000, 1));
    EXPECT_TRUE(read_all(*empty, 10).empty());
}

// One conversion with interleaved samples on both sides. The cases below all use the output's own
// rate of 2000 Hz, so the channel count is the one thing that changes.
struct ConvertCase {
    const char* what;
    std::vector<float> samples;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint16_t out_channels;
    std::vector<float> expected;  // output at 2000 Hz
};

TEST(SinkioConverter, ConvertsTheChannelCount) {
    const ConvertCase cases[] = {
        {"same format", {0.1f, 0.2f, 0.3f, 0.4f}, 2000, 2, 2, {0.1f, 0.2f, 0.3f, 0.4f}},
        {"mono on every channel", {0.5f, -0.5f}, 2000, 1, 3, {0.5f, 0.5f, 0.5f, -0.5f, -0.5f, -0.5f}},
        {"extra outputs silent", {0.1f, 0.2f}, 2000, 2, 3, {0.1f, 0.2f, 0.0f}},
        {"extra source channels dropped", {0.1f, 0.2f, 0.3f}, 2000, 3, 2, {0.1f, 0.2f}},
        {"several channels averaged onto mono", {0.2f, 0.4f}, 2000, 2, 1, {0.3f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = buffer_source(samples_of(c.samples), c.rate, c.channels);
        FormatConverter converter(2000, c.out_channels);
        converter.reset(source.get());
        std::vector<float> out(64);
        // The 64 samples of room exceed what any case yields, so one call drains the source and it
        // must report being exhausted. The result counts frames: two mono frames on three channels
        // come back as 2, which makes 6 samples.
        const std::size_t frames = converter.convert(out);
        out.resize(frames * c.out_channels);
        ASSERT_EQ(out.size(), c.expected.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << i;
        EXPECT_TRUE(converter.exhausted());
    }
}

// Another rate is converted, not stepped: a tone comes out as the same tone
// at the output's rate, for the source's duration, then the source is done.
TEST(SinkioConverter, ConvertsTheRateOfATone) {
    for (const auto& [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 22050u}}) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        std::vector<float> tone(from / 5);  // 200 ms of 440 Hz, on two channels
        for (std::size_t f = 0; f < tone.size(); ++f)
            tone[f] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * f / from));
        std::vector<float> stereo;
        for (const float x : tone) stereo.insert(stereo.end(), {x, x});
        auto source = buffer_source(samples_of(stereo), from, 2);
        FormatConverter converter(to, 2);
        converter.reset(source.get());
        std::vector<float> out;
        // Blocks of 333 frames divide neither output length (9600 and 4410 frames), so the last
        // block comes back partly filled and the converter must keep its state across calls.
        std::vector<float> block(2 * 333);
        while (const std::size_t frames = converter.convert(block))
            out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * frames));
        EXPECT_TRUE(converter.exhausted());
        // The length must match exactly: 8820 frames at 44100 Hz become 9600 at 48000 Hz, and 9600
        // at 48000 Hz become 4410 at 22050 Hz, with two samples to a frame.
        EXPECT_EQ(out.size(), 2u * (to / 5));
        double worst = 0.0;
        // Leaves out the first and last 20 ms, where the tone starts and stops abruptly, and
        // compares the left channel with the ideal sine. The bound is tight: being a single frame
        // off at 48000 Hz would already give an error of about 0.03.
        for (std::size_t f = to / 50; f + to / 50 < out.size() / 2; ++f)
            worst = std::max(worst, std::abs(out[2 * f] - 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * f / to)));
        EXPECT_LT(worst, 1e-4);
    }
}

// Opens an output on the rig's default device for each test. The device is a manual one, so the
// tests decide through pump how many frames it takes and can name the exact samples they expect.
class SinkioOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto device = rig.host()->default_output_device();
        ASSERT_TRUE(device);
        auto opened = Output::open(*device);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        output = std::move(*opened);
    }

    // Waits for the output to be buffered before taking frames, so that the samples compared do
    // not depend on how fast another thread runs. The wait is an EXPECT because an ASSERT cannot
    // be used in a function that returns a value.
    std::vector<float> pump(std::uint32_t frames) {
        EXPECT_TRUE(output->wait_until_buffered(5s));
        return rig.pump(frames);
    }

    // Declared before the output so that it is destroyed after it: the output must not outlive the
    // device it was opened on.
    tiberlin::testing::VirtualAudioRig rig;
    std::unique_ptr<Output> output;
};

TEST_F(SinkioOutputTest, PlayersAreSummedAtTheirVolumes) {
    EXPECT_EQ(output->sample_rate(), 48000u);
    EXPECT_EQ(output->channels(), 2u);
    auto a = output->connect_new();
    auto b = output->connect_new();
    // 960 samples are 960 frames for the mono source but 480 for the stereo one, so b runs out
    // halfway through a's first source.
    a->append(buffer_source(samples_of(std::vector<float>(960, 0.25f)), 48000, 1));
    b->append(buffer_source(samples_of(std::vector<float>(960, 0.5f)), 48000, 2));
    b->set_volume(0.5f);
    // 0.25 from a plus 0.5 * 0.5 from b gives 0.5, with a's mono signal on both channels.
    EXPECT_EQ(pump(4), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));

    // Appended sources play one after the other.
    a->append(buffer_source(samples_of(std::vector<float>(10, -0.25f)), 48000, 1));
    // With the 4 frames above this makes 960, the whole of a's first source. The second is still
    // queued, so a is not empty, and the next frame is its first.
    pump(956);
    EXPECT_FALSE(a->empty());
    const auto tail = pump(8);
    EXPECT_FLOAT_EQ(tail[0], -0.25f);
    pump(16);
    EXPECT_TRUE(a->empty());
    EXPECT_TRUE(b->empty());
}

TEST_F(SinkioOutputTest, PauseStopAndDropSilenceAPlayer) {
    auto player = output->connect_new();
    player->append(buffer_source(samples_of(std::vector<float>(4800, 0.25f)), 48000, 1));
    pump(4);
    player->pause();
    EXPECT_TRUE(player->is_paused());
    // A paused player gives silence but keeps its source, so it is not empty and can go on
    // playing.
    EXPECT_EQ(pump(4), std::vector<float>(8, 0.0f));
    EXPECT_FALSE(player->empty());
    player->play();
    EXPECT_EQ(pump(1)[0], 0.25f);
    player->stop();
    EXPECT_TRUE(player->empty());
    EXPECT_EQ(pump(4), std::vector<float>(8, 0.0f));

    auto dropped = output->connect_new();
    dropped->append(buffer_source(samples_of(std::vector<float>(4800, 0.25f)), 48000, 1));
    // The count is 1 although the stopped player is still held: it no longer counts.
    EXPECT_EQ(output->player_count(), 1u);
    dropped.reset();
    EXPECT_EQ(output->player_count(), 0u);
    EXPECT_EQ(pump(4), std::vector<float>(8, 0.0f));
}

TEST_F(SinkioOutputTest, SeekMovesThePlayerAndItsPosition) {
    std::vector<float> ramp(48000);
    // Each sample has its own value, so a single output sample shows which frame is playing.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) * 1e-5f;
    auto player = output->connect_new();
    EXPECT_FALSE(player->try_seek(0ms).has_value()) << "nothing is queued";
    player->append(buffer_source(samples_of(ramp), 48000, 1));
    pump(480);
    // 480 frames at 48000 Hz are 10 ms.
    EXPECT_EQ(player->get_pos(), 10ms);
    ASSERT_TRUE(player->try_seek(500ms));
    EXPECT_EQ(player->get_pos(), 500ms);
    // 500 ms is frame 24000, and the output follows the seek at once, with nothing left over from
    // the old position.
    EXPECT_EQ(pump(1)[0], ramp[24000]);

    auto looping = output->connect_new();
    looping->append(repeat_source(buffer_source(samples_of(ramp), 48000, 1)));
    // The source's own refusal reaches the caller as the error of the seek.
    EXPECT_EQ(looping->try_seek(10ms), std::unexpected<std::string>("a repeating source cannot seek"));
}

// A source whose seek does not come back until released.
class StuckSource final : public Source {
public:
    std::uint32_t sample_rate() const override { return 48000; }
    std::uint16_t channels() const override { return 1; }
    Result<std::size_t> read(std::span<float> dst) override {
        std::fill(dst.begin(), dst.end(), 0.0f);
        return dst.size();
    }
    Result<void> seek(std::chrono::nanoseconds) override {
        std::unique_lock lock(mutex);
        // The condition is checked under the lock, so a release that comes before the wait is not
        // missed and a spurious wakeup does not end it.
        released.wait(lock, [this] { return release; });
        return {};
    }
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
};

TEST_F(SinkioOutputTest, ASeekThatGetsNoAnswerGivesUpWithAReason) {
    auto source = std::make_unique<StuckSource>();
    // The player takes the source over, so a plain pointer is kept to release it later.
    StuckSource* stuck = source.get();
    auto player = output->connect_new();
    player->append(std::move(source));
    // The 1 s is the position asked for, not the time limit. The call gives up after 3000 ms, so
    // this test takes about that long.
    const auto answer = player->try_seek(1s);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "the player's audio thread did not answer the seek within 3000 ms");
    {
        // Lets the blocked seek return; otherwise the thread inside it would wait forever.
        std::lock_guard lock(stuck->mutex);
        stuck->release = true;
    }
    stuck->released.notify_all();
}

}  // namespace
}  // namespace tiberlin::platform::sinkio
