// The render callbacks of the fallback backends' one stream per device: the
// device-stream voices added over the file player's mix, and the file
// player alone on a stream of its own, counted on the render thread alone
// for heap allocations, frees, locks and system calls.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/backend.hpp"
#include "audio/devio_voices.hpp"
#include "audio/player.hpp"
#include "audio/streaming.hpp"
#include "media/types.hpp"
#include "platform/devio/devio.hpp"
#include "platform/sinkio/output.hpp"
#include "platform/sinkio/source.hpp"
#include "support/alloc_counter.hpp"
#include "support/call_counter.hpp"
#include "support/capture_sink.hpp"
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

    // Buffer voices (the backend hands them over at the output's rate), one
    // mono and one with a channel map, and a stream.
    std::vector<std::unique_ptr<DevioVoice>> voices;
    voices.push_back(DevioVoice::for_buffer(constant(2 * kRate, 0.01f), kRate, 2));
    voices.push_back(DevioVoice::for_buffer(constant(kRate, 0.02f), kRate, 1));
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
    testing::CallCounts calls;
    {
        testing::ThreadAllocations allocated;
        testing::ThreadLocks locked;
        testing::ThreadCalls called;
        for (int block = 0; block < 2000; ++block) render_devio_voices(table, out);
        allocations = allocated.count();
        locks = locked.count();
        calls = {called.allocations(), called.frees(), called.system_calls()};
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
    EXPECT_EQ(calls.allocations, 0u) << "malloc and friends";
    EXPECT_EQ(calls.frees, 0u);
    EXPECT_EQ(calls.system_calls, 0u);
    EXPECT_EQ(table.passes.load(), 2u * 2001u) << "each pass counted in and out";
    table.list.store(nullptr);
}

namespace devio = platform::devio;

// The callbacks of the one stream a HandDrivenHost's device was asked for.
struct HandDrivenStream {
    devio::OutputDataCallback data;
    devio::StreamErrorCallback error;
};

// A host with one stereo 48 kHz device whose stream runs only when the test
// calls its callbacks, on the test's own thread.
class HandDrivenHost final : public devio::Host {
public:
    std::shared_ptr<HandDrivenStream> stream = std::make_shared<HandDrivenStream>();

    std::string name() const override { return "hand-driven"; }
    devio::DevioResult<std::vector<std::unique_ptr<devio::Device>>> devices() override {
        std::vector<std::unique_ptr<devio::Device>> list;
        list.push_back(default_output_device());
        return list;
    }
    std::unique_ptr<devio::Device> default_output_device() override { return std::make_unique<Device>(stream); }

private:
    class Stream final : public devio::OutputStream {
    public:
        devio::DevioResult<void> play() override { return {}; }
    };

    class Device final : public devio::Device {
    public:
        explicit Device(std::shared_ptr<HandDrivenStream> stream) : stream_(std::move(stream)) {}
        std::string id() const override { return "0"; }
        devio::DevioResult<devio::DeviceDescription> description() override { return devio::DeviceDescription{"Hand"}; }
        bool supports_output() override { return true; }
        devio::DevioResult<std::vector<devio::SupportedOutputConfigRange>> supported_output_configs() override {
            return std::vector<devio::SupportedOutputConfigRange>{{2, kRate, kRate, devio::SampleFormat::F32}};
        }
        devio::DevioResult<devio::OutputConfig> default_output_config() override {
            return devio::OutputConfig{2, kRate, devio::SampleFormat::F32};
        }
        devio::DevioResult<std::unique_ptr<devio::OutputStream>> build_output_stream(
            const devio::OutputStreamConfig&, devio::OutputDataCallback data,
            devio::StreamErrorCallback error) override {
            stream_->data = std::move(data);
            stream_->error = std::move(error);
            return std::unique_ptr<devio::OutputStream>(std::make_unique<Stream>());
        }

    private:
        std::shared_ptr<HandDrivenStream> stream_;
    };
};

// The file player as the only backend, on its own stream: the stream's
// callback mixes its voices without allocating or locking, and a failure
// the stream reports from its thread is kept there without either and
// logged once, later, by the engine thread's periodic call.
TEST(SinkioBackendCallback, RendersAndTakesStreamErrorsWithoutAllocatingOrLocking) {
    auto host = std::make_shared<HandDrivenHost>();
    auto player = AudioPlayer::new_with_device(host, std::nullopt);
    ASSERT_TRUE(player.has_value()) << player.error();
    SinkioAudioBackend backend(std::move(*player));
    HandDrivenStream& stream = *host->stream;
    ASSERT_TRUE(stream.data && stream.error);

    for (const auto& [key, level] : {std::pair{"a", 0.1f}, std::pair{"b", 0.2f}, std::pair{"c", 0.4f}})
        ASSERT_TRUE(backend.play_pcm(key, {std::vector<float>(2 * kRate, level), kRate, 2}, 0, true, std::nullopt));
    backend.set_volume("b", 0.5f);
    backend.pause("c");
    ASSERT_TRUE(backend.files().output().wait_until_buffered(5s));

    std::vector<float> out(kBlockFrames * 2);
    stream.data(out);
    EXPECT_NEAR(out[0], 0.1f + 0.1f, 1e-6f) << "a, and b at half; c paused";
    EXPECT_NEAR(out[1], 0.1f + 0.1f, 1e-6f);

    const devio::DevioError unplugged{devio::DevioError::Kind::failure, "the device went away"};
    const devio::DevioError again{devio::DevioError::Kind::failure, "and again"};
    diagnostics::ScopedCapture capture;
    std::size_t allocations = 0;
    std::size_t locks = 0;
    testing::CallCounts calls;
    {
        testing::ThreadAllocations allocated;
        testing::ThreadLocks locked;
        testing::ThreadCalls called;
        for (int block = 0; block < 10000; ++block) stream.data(out);
        stream.error(unplugged);
        stream.error(again);
        allocations = allocated.count();
        locks = locked.count();
        calls = {called.allocations(), called.frees(), called.system_calls()};
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
    EXPECT_EQ(calls.allocations, 0u) << "malloc and friends";
    EXPECT_EQ(calls.frees, 0u);
    EXPECT_EQ(calls.system_calls, 0u);
    EXPECT_TRUE(capture->records().empty()) << "nothing logged from the stream's thread";

    backend.update_meters();
    backend.update_meters();
    std::vector<std::string> logged;
    for (const auto& record : capture->records()) logged.push_back(record.message);
    EXPECT_EQ(logged, std::vector<std::string>{"Sinkio stream error: the device went away"});
}

}  // namespace
}  // namespace tiberlin::audio
