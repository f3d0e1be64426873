// The routed backend on virtual devices pumped by hand: what each device
// records is exactly what its mixer rendered.

#include "audio/routed_devio_backend.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/device.hpp"
#include "audio/diag_tap.hpp"
#include "audio/file_handle.hpp"
#include "audio/file_stream.hpp"
#include "audio/prepared_streams.hpp"
#include "audio/route_runtime.hpp"
#include "audio/streaming.hpp"
#include "json/value.hpp"
#include "media/types.hpp"
#include "platform/devio/float_wav.hpp"
#include "platform/devio/virtual_devio.hpp"
#include "support/file_looks.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::audio {
namespace {

using namespace std::chrono_literals;
namespace devio = platform::devio;

// A has no channel count here and the tests find two channels on it, while B has four. Channels 2
// and 3 therefore exist on B only, which lets a test tell from a recording which device and which
// channels a voice reached.
constexpr const char* kTwoDevices =
    R"([{"name":"A","default":true,"record":"a.wav"},{"name":"B","output_channels":4,"record":"b.wav"}])";

// One value fills each sample, so a recorded sample equals that value times the gains in force,
// whichever frame of the buffer it came from. Most callers loop a ten-frame buffer to get a steady
// level for as long as they pump.
media::PcmBuffer constant_buffer(float value, std::size_t frames, std::uint16_t channels = 1,
                                 std::uint32_t rate = 48000) {
    return media::PcmBuffer{std::vector<float>(frames * channels, value), rate, channels};
}

// Shared set-up for the tests. Each test opens a backend on a host built from a JSON device list,
// pumps that host itself and reads back the recordings from the scratch directory. The backend is
// held by the test body, so it is destroyed before the host, tap and directory held here.
class RoutedBackendTest : public ::testing::Test {
protected:
    // Manual mode means that time passes on the devices only when a test calls pump, which makes
    // sample counts exact. Record names in the list are relative to the scratch directory passed
    // along with it.
    std::shared_ptr<devio::VirtualHost> host_of(const std::string& devices) {
        auto host = devio::VirtualHost::from_json(R"({"mode":"manual","buffer_frames":480,"devices":)" + devices + "}",
                                                  dir_.path());
        // A function that returns a value cannot use the ASSERT macros, so a bad device list is
        // reported with EXPECT.
        EXPECT_TRUE(host.has_value()) << host.error();
        return *host;
    }

    Result<std::unique_ptr<RoutedDevioAudioBackend>> open(const std::string& devices,
                                                          const std::optional<std::string>& name = std::nullopt) {
        // The host is stored before the backend is built, so a test can still count its open
        // streams after a failed construction. A second call in one test replaces the host, and
        // pumping then drives the new one.
        host_ = host_of(devices);
        return RoutedDevioAudioBackend::new_with_device(host_, name, tap_);
    }

    std::unique_ptr<RoutedDevioAudioBackend> open_ok(const std::string& devices = kTwoDevices) {
        auto backend = open(devices);
        EXPECT_TRUE(backend.has_value()) << backend.error();
        // A failed open has already been reported above; the null keeps the moved-from result from
        // being touched.
        return backend ? std::move(*backend) : nullptr;
    }

    // Every sample the device has recorded, interleaved.
    std::vector<float> recorded(const std::string& file) const {
        // A recording that is missing or unreadable comes back as an empty vector, so a size check
        // in the test fails instead of an index running past the end.
        auto wav = devio::read_float_wav(dir_.path() / file);
        return wav ? wav->samples : std::vector<float>{};
    }

    // The route of bus "main" to device B's channels.
    static ResolvedAudioRoute route_to_b(std::vector<std::uint16_t> channels = {2, 3}, float delay_ms = 0) {
        ResolvedAudioRoute route;
        route.bus_id = "main";
        route.bus_name = "Main";
        route.device_name = "B";
        // The fingerprint is worked out from the name and the channel count, so the 4 must agree
        // with the output_channels of B in the device list, or the route would name another
        // device.
        route.device_fingerprint = OutputDeviceInfo::compute_fingerprint("B", 4);
        // The size has to be read before the next line moves the vector away.
        route.logical_channel_count = static_cast<std::uint16_t>(channels.size());
        route.physical_channel_map = std::move(channels);
        route.delay_ms = delay_ms;
        route.status = AudioBindingStatus::resolved;
        return route;
    }

    // The voice's entry in the census, null when no device lists it.
    static json::Value census_voice(const RoutedDevioAudioBackend& backend, std::string_view key) {
        // The census needs a name of its own: the loops below walk pointers into it, and a
        // temporary would be gone before the first pass. The entry is returned as a copy for the
        // same reason.
        const json::Value census = backend.debug_voice_census();
        for (const auto& device : *census.find("devices")->as_array()) {
            for (const auto& voice : *device.find("voices")->as_array()) {
                // The first match wins, so for a key that sounds on two devices this is the entry
                // of the device listed first.
                if (*voice.find("voice_id")->as_string() == key) return voice;
            }
        }
        return {};
    }

    // Pumps until the stream voice's read position is `target_ms` into its
    // source, waiting for the decoder where the queue ran dry, so that no
    // underrun shifts the position.
    void pump_stream_to(const RoutedDevioAudioBackend& backend, std::string_view key, std::uint64_t target_ms,
                        std::uint32_t rate) {
        // Only blocks that moved nothing count towards the limit, so a long target is no problem,
        // while a stream that is stuck fails after 2000 waits of at least a millisecond each.
        for (int stalls = 0; stalls < 2000;) {
            const std::uint64_t at = *census_voice(backend, key).find("position_ms")->as_u64();
            if (at >= target_ms) {
                // The position must land on the target exactly, because the last block is cut to
                // the frames still missing.
                ASSERT_EQ(at, target_ms);
                return;
            }
            // Blocks are capped at 2048 frames. At 8000 Hz that is 256 ms, so a target of 5000 ms
            // takes 19 full blocks to 4864 ms and then one of 136 * 8 = 1088 frames. The division
            // must come out even for the position to hit the target.
            const std::uint64_t frames = std::min<std::uint64_t>((target_ms - at) * rate / 1000, 2048);
            host_->pump(static_cast<std::uint32_t>(frames));
            // No movement means that the queue was empty for this block. The same distance is
            // asked for again after a short sleep, which gives the decoder time to refill it.
            if (*census_voice(backend, key).find("position_ms")->as_u64() == at) {
                ++stalls;
                std::this_thread::sleep_for(1ms);
            }
        }
        FAIL() << "the stream never reached " << target_ms << " ms";
    }

    testing::ScratchDir dir_;
    testing::MediaFixtures media_{"routed"};
    // Without a prefix the tap records nothing. Tests that check its files build their own tap
    // with a prefix and pass that to the backend instead.
    diag_tap::Tap tap_{std::nullopt};
    // Kept next to the backend's own share, so that a test can pump, unplug devices and count
    // streams even after the backend is gone.
    std::shared_ptr<devio::VirtualHost> host_;
};

// Each way of failing to build the backend has its own text, and none may leave a stream behind on
// the host.
TEST_F(RoutedBackendTest, ConstructionFailures) {
    struct Case {
        const char* devices;
        std::optional<std::string> name;
        const char* error;
    };
    // A failure on a device that was picked is wrapped in the mixer prefix; having no default
    // device at all is reported bare. In the last case the requested text stands in both places of
    // the message, since it may be a name or a fingerprint.
    const Case cases[] = {
        {R"([{"name":"Out","default":true,"fail":["start_stream"]}])", std::nullopt,
         "Failed to open default audio mixer: Failed to start stream: Virtual device 'Out': cannot start stream"},
        {R"([{"name":"Out","default":true,"fail":["build_stream"]}])", std::nullopt,
         "Failed to open default audio mixer: Failed to build output stream: Virtual device 'Out': cannot build "
         "stream"},
        {R"([{"name":"Out","default":true,"sample_format":"I16"}])", std::nullopt,
         "Failed to open default audio mixer: RoutedDevioAudioBackend only supports F32 output format, got I16"},
        {R"([{"name":"Out"}])", std::nullopt, "No default output device available"},
        {R"([{"name":"Out","default":true}])", "Missing",
         "Failed to open default audio mixer: Audio output device 'Missing' (fingerprint 'Missing') not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        auto backend = open(c.devices, c.name);
        ASSERT_FALSE(backend.has_value());
        EXPECT_EQ(backend.error(), c.error);
        // This matters most for the start_stream case, where the stream was already built when the
        // failure came.
        EXPECT_EQ(host_->open_streams(), 0u);
    }
}

// Found by name or by fingerprint, the device is the "default" mixer and
// `play` sounds there; the host's default device stays closed.
TEST_F(RoutedBackendTest, ANamedDeviceIsTheDefaultMixer) {
    // Two stereo frames with four different values, so that a swapped channel or a shifted frame
    // would show in the recording.
    const std::vector<float> frames = {0.25f, -0.25f, 0.5f, -0.5f};
    const auto file = media_.wav_float("short.wav", 48000, 2, frames);
    for (const std::string& name : {std::string("B"), OutputDeviceInfo::compute_fingerprint("B", 4)}) {
        SCOPED_TRACE(name);
        // Both passes record to the same file. Without the removal the second pass could read what
        // the first one left.
        std::filesystem::remove(dir_.path() / "b.wav");
        auto backend = open(kTwoDevices, name);
        ASSERT_TRUE(backend.has_value()) << backend.error();
        ASSERT_TRUE((*backend)->play("k", file.string(), 0, false).has_value());
        host_->pump(480);

        const json::Value census = (*backend)->debug_voice_census();
        const auto& devices = *census.find("devices")->as_array();
        ASSERT_EQ(devices.size(), 1u);
        // The mixer key stays "default" although the device is B; the channel count of 4 on the
        // next line is what shows that B was opened.
        EXPECT_EQ(*devices[0].find("device_fingerprint")->as_string(), "default");
        EXPECT_EQ(*devices[0].find("output_channels")->as_u64(), 4u);
        const auto b = recorded("b.wav");
        ASSERT_EQ(b.size(), 4u * 480);
        // The stereo source lands on the first two of the four channels, so each recorded frame is
        // left, right, 0, 0.
        EXPECT_EQ(std::vector<float>(b.begin(), b.begin() + 8),
                  (std::vector<float>{0.25f, -0.25f, 0, 0, 0.5f, -0.5f, 0, 0}));
        // A would have created its recording if it had been opened and pumped, so the absence of
        // the file shows that it stayed closed.
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "a.wav"));
    }
}

// A finished voice stays until stopped: it has a player, is not playing and
// has no position.
TEST_F(RoutedBackendTest, AFinishedBufferVoiceStaysUntilStopped) {
    auto backend = open_ok();
    // The buffer holds 24000 frames at 24000 Hz, which is one second, or 48000 frames on the
    // device.
    ASSERT_TRUE(backend->play_pcm("k", constant_buffer(0.5f, 24000, 2, 24000), 0, false, std::nullopt).has_value());
    // 99 blocks of 480 are 47520 device frames, which is 990 ms. The voice is ten milliseconds
    // short of its end and must still count as active.
    for (int i = 0; i < 99; ++i) host_->pump(480);
    EXPECT_TRUE(backend->is_playing("k"));
    EXPECT_EQ(backend->get_position("k"), 990u);
    EXPECT_EQ(backend->resource_snapshot().active_voices, 1u);
    // The hundredth block uses up the last frames, and with it the voice stops playing and drops
    // out of the active count, though its key stays taken.
    host_->pump(480);
    EXPECT_TRUE(backend->has_player("k"));
    EXPECT_FALSE(backend->is_playing("k"));
    EXPECT_EQ(backend->get_position("k"), std::nullopt);
    EXPECT_EQ(backend->resource_snapshot().active_voices, 0u);
    // Converted to the device's rate when played: a second is 48000 frames.
    const auto a = recorded("a.wav");
    ASSERT_GE(a.size(), 2u * 48000);
    // The left sample half a second in, far from both ends of the buffer. The small tolerance is
    // for the rate conversion.
    EXPECT_NEAR(a[2 * 24000], 0.5f, 1e-4f);
    backend->stop("k");
    EXPECT_FALSE(backend->has_player("k"));
}

// Out-of-range channels are refused before anything changes: the voice
// already under the key keeps playing.
TEST_F(RoutedBackendTest, RouteRefusalsLeaveTheVoicesAsTheyWere) {
    auto backend = open_ok();
    const auto file = media_.wav_float("one.wav", 48000, 1, std::vector<float>(4800, 0.1f));
    // This looping voice is the one that each refused start below would have replaced under the
    // same key.
    ASSERT_TRUE(backend->play_pcm("k", constant_buffer(0.5f, 4800), 0, true, std::nullopt).has_value());

    ResolvedAudioRoute wide = default_route_for_mixer(2);
    // The default device has channels 0 and 1 only, so the 4 is refused while the valid 0 beside
    // it does not help.
    wide.physical_channel_map = {0, 4};
    const std::string channel_error = "Route physical channel 4 exceeds device channel count 2";
    EXPECT_EQ(backend->play_pcm_routed("k", constant_buffer(0.1f, 10), 0, false, std::nullopt, wide).error(),
              channel_error);
    EXPECT_EQ(backend->play_routed("k", file.string(), 0, false, wide).error(), channel_error);
    auto [writer, reader] = streaming_pcm_channel({48000, 1, 2}).value();
    EXPECT_EQ(backend->play_streaming_pcm_routed("k", std::move(reader), {}, std::nullopt, wide).error(),
              channel_error);
    // The reader was moved into the refused call and is dropped with it, so the writer side can
    // tell that nobody will read.
    EXPECT_TRUE(writer.is_reader_dropped());

    // A delay line that would not fit in memory is refused, not allocated.
    ResolvedAudioRoute far = default_route_for_mixer(2);
    // At 48000 Hz a billion milliseconds would need a line of 48,000,000,000 frames.
    far.delay_ms = 1e9f;
    EXPECT_EQ(backend->play_pcm_routed("k", constant_buffer(0.1f, 10), 0, false, std::nullopt, far).error(),
              "Route delay of 1000000000 ms is too long for the device");

    // A pan partner beyond the bus: refused with the voice, remembered without.
    const std::string pan_error = "Mono pan output exceeds the selected bus channel count";
    // The bus has channels 0 and 1, so partner 2 does not exist. With a voice under the key the
    // width is known and the call fails at once.
    EXPECT_EQ(backend->set_channel_mix("k", {1.0f}, {MonoPanEntry{2, 0.5f}}).error(), pan_error);
    EXPECT_TRUE(backend->set_channel_mix("new", {1.0f}, {MonoPanEntry{2, 0.5f}}).has_value());
    // The entry remembered for "new" is checked only now, when the voice gives it a bus to be
    // measured against. The start fails as a whole and leaves no voice.
    EXPECT_EQ(backend->play_pcm("new", constant_buffer(0.5f, 10), 0, false, std::nullopt).error(), pan_error);
    EXPECT_FALSE(backend->has_player("new"));

    // One block after all the refusals, the first voice still sounds at its own level: neither the
    // refused buffers of 0.1 nor the refused pan left a trace.
    host_->pump(480);
    EXPECT_TRUE(backend->is_playing("k"));
    const auto a = recorded("a.wav");
    EXPECT_EQ(a[0], 0.5f);
    EXPECT_EQ(a[1], 0.0f);  // a mono source sounds on the first channel only
}

// The limits themselves are allowed, and so are negative gains. No voice exists under the key, so
// the check has to come before the mix is remembered.
TEST_F(RoutedBackendTest, SourceChannelGainsMustBeFiniteAndWithinFour) {
    auto backend = open_ok();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float gain : {4.0f, -4.0f, 0.0f}) {
        EXPECT_TRUE(backend->set_channel_mix("k", {gain}, {}).has_value()) << gain;
        EXPECT_TRUE(backend->set_channel_mix("k", {}, {MonoPanEntry{1, gain}}).has_value()) << gain;
    }
    for (const float gain : {4.0001f, -4.0001f, inf, -inf, nan}) {
        // The bad gain stands behind a good one here, and behind an empty pan entry in the next
        // call, so the whole list has to be checked and not just its first element.
        EXPECT_EQ(backend->set_channel_mix("k", {1.0f, gain}, {}).error(), "Invalid source-channel gain") << gain;
        EXPECT_EQ(backend->set_channel_mix("k", {}, {std::nullopt, MonoPanEntry{1, gain}}).error(),
                  "Invalid source-channel gain")
            << gain;
        EXPECT_EQ(backend->set_channel_gains("k", {gain}).error(), "Invalid source-channel gain") << gain;
    }
}

// Gains given before the voice apply from its first frame; later changes
// ramp over 240 frames; set_channel_gains takes the pan sends away at once
// (without an entry there is no partner left to ramp on).
TEST_F(RoutedBackendTest, ChannelMixRemembersRampsAndClearsPans) {
    auto backend = open_ok();
    // Given before any voice exists, this gain has to be in force from frame 0, without a ramp
    // from 1.
    ASSERT_TRUE(backend->set_channel_mix("k", {0.5f}, {}).has_value());
    ASSERT_TRUE(backend->play_pcm("k", constant_buffer(1.0f, 10), 0, true, std::nullopt).has_value());
    host_->pump(480);
    // The direct gain stays at 0.5 and only the send to channel 1 is new, so in the second block
    // the left channel should hold still while the right one rises.
    ASSERT_TRUE(backend->set_channel_mix("k", {0.5f}, {MonoPanEntry{1, 1.0f}}).has_value());
    host_->pump(480);
    ASSERT_TRUE(backend->set_channel_gains("k", {0.5f}).has_value());
    host_->pump(480);

    const auto a = recorded("a.wav");
    ASSERT_EQ(a.size(), 2u * 1440);
    // Block one holds the remembered gain only: 1.0 * 0.5 on the left and nothing on the right.
    for (std::size_t f = 0; f < 480; ++f) {
        ASSERT_EQ(a[2 * f], 0.5f) << f;
        ASSERT_EQ(a[2 * f + 1], 0.0f) << f;
    }
    // The send climbs by 1/240 per frame and the first frame already has one step: frame 480 is at
    // about 0.0042, frame 600 at 121/240, and frame 719 reaches 1.
    for (std::size_t f = 0; f < 240; ++f)
        ASSERT_NEAR(a[2 * (480 + f) + 1], static_cast<float>(f + 1) / 240.0f, 1e-5f) << f;
    // The last frame before the pan is cleared is still at full level, so the silence that follows
    // is a cut and not the tail of a ramp.
    EXPECT_EQ(a[2 * 959 + 1], 1.0f);
    for (std::size_t f = 960; f < 1440; ++f) {
        ASSERT_EQ(a[2 * f], 0.5f) << f;
        ASSERT_EQ(a[2 * f + 1], 0.0f) << f;
    }
}

TEST_F(RoutedBackendTest, VolumeIsClampedAndNonNumbersCountAsSilence) {
    auto backend = open_ok();
    struct Case {
        float gain;
        float level;
    };
    // Infinity counts as a non-number and gives silence; it is not clamped to 1 as the finite 1.5
    // is.
    const Case cases[] = {{1.5f, 1.0f},
                          {-0.2f, 0.0f},
                          {0.25f, 0.25f},
                          {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                          {std::numeric_limits<float>::infinity(), 0.0f}};
    // With a source of 1.0 the recorded sample is the applied gain itself, so the meter's level
    // and the sound can be compared with the same number.
    ASSERT_TRUE(backend->play_pcm("k", constant_buffer(1.0f, 10), 0, true, std::nullopt).has_value());
    for (const Case& c : cases) {
        backend->set_volume("k", c.gain);
        host_->pump(480);
        backend->update_meters();
        EXPECT_EQ(backend->get_meter_readings().at("k").gain_level, c.level) << c.gain;
        // The left sample of the last recorded frame is read, which leaves the whole block for the
        // new level to settle.
        const auto a = recorded("a.wav");
        EXPECT_EQ(a[a.size() - 2], c.level) << c.gain;
    }
    // Nothing is remembered for a key without a voice.
    backend->set_volume("later", 0.3f);
    ASSERT_TRUE(backend->play_pcm("later", constant_buffer(1.0f, 10), 0, true, std::nullopt).has_value());
    backend->update_meters();
    EXPECT_EQ(backend->get_meter_readings().at("later").gain_level, 1.0f);
}

// The file stream a start on a route or a seek of a file voice would open
// is told ahead, for opening off the engine lock: only on a device that is
// open and streaming (one the start would open or reopen may come at
// another rate), and only for a file voice. Offered, those streams are the
// ones the start and the seek take: neither opens the file.
TEST_F(RoutedBackendTest, TheStreamOfAStartOrSeekIsToldAheadOnlyOnAnOpenDevice) {
    // B runs at 44100 Hz only while the file has 48000, so a key that carried the file's rate or
    // A's rate would not match.
    auto backend = open_ok(R"([{"name":"A","default":true,"record":"a.wav"},)"
                           R"({"name":"B","output_channels":4,"sample_rates":[44100],"record":"b.wav"}])");
    const std::string file = media_.wav_float("ahead.wav", 48000, 1, std::vector<float>(4800, 0.1f)).string();
    EXPECT_EQ(backend->routed_file_stream(file, 20, true, route_to_b()), std::nullopt) << "B is not open yet";
    // A buffer voice is used to open B. From here on its rate is known, and the same question gets
    // an answer.
    ASSERT_TRUE(
        backend->play_pcm_routed("pcm", constant_buffer(0.5f, 10), 0, true, std::nullopt, route_to_b()).has_value());
    // A prepared stream is matched by path, offset, looping and device rate together, so one made
    // for another offset is not taken by mistake.
    const PreparedStreamKey start{file, 20, true, 44100};
    EXPECT_EQ(backend->routed_file_stream(file, 20, true, route_to_b()), start);

    PreparedStreams ahead;
    ahead.put(start, file_stream::start(file, 20, true, 44100).value());
    std::vector<std::string> opened;
    // The watch on file opens and the offer of prepared streams both last only as long as the
    // operation. The streams are prepared outside it, so their own opening of the file is not
    // counted.
    const auto offered = [&](auto operation) {
        const testing::FileLooks looks([&](std::string_view path) { opened.emplace_back(path); });
        const PreparedStreamsScope scope(ahead);
        operation();
    };
    offered([&] { ASSERT_TRUE(backend->play_routed("k", file, 20, true, route_to_b()).has_value()); });
    const PreparedStreamKey seek{file, 40, true, 44100};
    EXPECT_EQ(backend->seek_file_stream("k", 40), seek);
    ahead.put(seek, file_stream::start(file, 40, true, 44100).value());
    offered([&] { ASSERT_TRUE(backend->seek("k", 40).has_value()); });
    // No path was noted during the start or the seek, and the store is empty, so both prepared
    // streams were really taken and not merely ignored.
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(ahead.empty());
    EXPECT_EQ(backend->get_position("k"), 40u);
    EXPECT_EQ(backend->seek_file_stream("pcm", 0), std::nullopt) << "a buffer voice";
    EXPECT_EQ(backend->seek_file_stream("nobody", 0), std::nullopt);

    // After the unplugging and one more block, B no longer streams, so a start would have to
    // reopen it and no rate can be promised.
    host_->set_unplugged("B", true);
    host_->pump(480);
    EXPECT_EQ(backend->routed_file_stream(file, 20, true, route_to_b()), std::nullopt) << "B is lost";
}

TEST_F(RoutedBackendTest, SeekKeepsAPausedFileVoicePausedAndPlaysABufferVoice) {
    auto backend = open_ok();
    const auto file = media_.wav_float("seek.wav", 48000, 1, std::vector<float>(48000, 0.1f));
    ASSERT_TRUE(backend->play("file", file.string(), 0, false).has_value());
    ASSERT_TRUE(backend->play_pcm("pcm", constant_buffer(0.2f, 48000), 0, false, std::nullopt).has_value());
    // The writer is held to the end of the test, so the stream voice is not ended by its source
    // going away before the seek is tried.
    auto [writer, reader] = streaming_pcm_channel({48000, 1, 2}).value();
    ASSERT_TRUE(backend->play_streaming_pcm("stream", std::move(reader), {}, std::nullopt).has_value());
    backend->pause("file");
    backend->pause("pcm");

    // The new position is reported at once, with no block pumped since the seek.
    ASSERT_TRUE(backend->seek("file", 500).has_value());
    EXPECT_FALSE(backend->is_playing("file"));
    EXPECT_EQ(backend->get_position("file"), 500u);
    // The same call on the paused buffer voice starts it again, so a caller that wants it to stay
    // paused has to pause it after seeking.
    ASSERT_TRUE(backend->seek("pcm", 250).has_value());
    EXPECT_TRUE(backend->is_playing("pcm"));
    EXPECT_EQ(backend->get_position("pcm"), 250u);
    EXPECT_EQ(backend->seek("stream", 0).error(), "Seek not supported for streaming PCM");
    EXPECT_EQ(backend->seek("nobody", 0).error(), "No active player for cue");

    // A buffer seek is held inside the buffer.
    ASSERT_TRUE(backend->seek("pcm", 5000).has_value());
    EXPECT_EQ(backend->get_position("pcm"), 1000u);
    backend->resume("file");
    // One block is 10 ms, which takes the file voice from 500 to 510 ms. The buffer voice has no
    // frames left and finishes in the same block.
    host_->pump(480);
    EXPECT_EQ(backend->get_position("file"), 510u);
    EXPECT_FALSE(backend->is_playing("pcm"));
}

// The file's own position goes on through the loop: 30 s into a 40 s file,
// 5 s later it is at 35 s, 15 s later at 5 s.
TEST_F(RoutedBackendTest, ALoopingFileVoiceReportsItsPositionModuloTheFile) {
    // File and device share this rate, so nothing is converted and a millisecond is exactly 8
    // frames, which keeps the positions whole.
    constexpr std::uint32_t kRate = 8000;
    std::vector<std::int16_t> samples(40 * kRate);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 1000);
    const auto file = media_.wav_s16("forty.wav", kRate, 1, samples);
    auto backend = open_ok(R"([{"name":"Slow","default":true,"sample_rates":[8000]}])");
    ASSERT_TRUE(backend->play("k", file.string(), 30000, true).has_value());
    // The census counts from where the stream began, not from the start of the file, so 5000 there
    // means 30000 + 5000 = 35000 ms in the file.
    pump_stream_to(*backend, "k", 5000, kRate);
    EXPECT_EQ(backend->get_position("k"), 35000u);
    // 30000 + 15000 = 45000 ms is past the end of the 40000 ms file, so the reported position
    // wraps to 5000.
    pump_stream_to(*backend, "k", 15000, kRate);
    EXPECT_EQ(backend->get_position("k"), 5000u);
    const json::Value file_entry = *census_voice(*backend, "k").find("file");
    EXPECT_EQ(json::dump(file_entry),
              R"({"duration_ms":40000,"looping":true,"offset_ms":30000,"path":")" + file.string() + R"("})");
}

// A file voice moves to the device of its latest start; buffer voices of one
// key may sound on two devices at once.
TEST_F(RoutedBackendTest, AFileSoundsOnOneDeviceOnly) {
    auto backend = open_ok();
    const auto file = media_.wav_float("loop.wav", 48000, 1, std::vector<float>(4800, 0.5f));
    ASSERT_TRUE(backend->play("k", file.string(), 0, true).has_value());
    // The second start uses the same key on B, and the looping file voice on A has to go. The two
    // buffer starts below follow the same pattern but keep both voices.
    ASSERT_TRUE(backend->play_routed("k", file.string(), 0, true, route_to_b()).has_value());
    ASSERT_TRUE(backend->play_pcm("pcm", constant_buffer(0.25f, 10), 0, true, std::nullopt).has_value());
    ASSERT_TRUE(
        backend->play_pcm_routed("pcm", constant_buffer(0.125f, 10), 0, true, std::nullopt, route_to_b()).has_value());
    host_->pump(480);

    const auto a = recorded("a.wav");
    const auto b = recorded("b.wav");
    // Only the buffer voice is left on A; had the file stayed there, this would be 0.75.
    EXPECT_EQ(a[0], 0.25f);
    // The route maps to channels 2 and 3, and a mono source takes the first of them. Channel 0 of
    // B stays silent, as the next line checks.
    EXPECT_EQ(b[2], 0.5f + 0.125f);
    EXPECT_EQ(b[0], 0.0f);
    const json::Value census = backend->debug_voice_census();
    const auto& devices = *census.find("devices")->as_array();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(*devices[1].find("device_fingerprint")->as_string(), OutputDeviceInfo::compute_fingerprint("B", 4));
    EXPECT_EQ(devices[0].find("voices")->as_array()->size(), 1u);
    EXPECT_EQ(devices[1].find("voices")->as_array()->size(), 2u);
}

// The default device opened as "default" is the same device a bus route
// names by fingerprint or by name: one stream, one mixer, one recording
// that holds every voice on it.
TEST_F(RoutedBackendTest, ADeviceHasOneStreamWhateverNameReachesIt) {
    struct Case {
        const char* what;
        std::string fingerprint;
    };
    const Case cases[] = {
        {"by fingerprint", OutputDeviceInfo::compute_fingerprint("A", 2)},
        {"by name", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir_.path() / "a.wav");
        auto backend = open_ok();
        ASSERT_EQ(host_->open_streams(), 1u);
        // The route starts out as the one for B and has both its device name and its fingerprint
        // replaced, so only the channel map and the bus remain.
        ResolvedAudioRoute route = route_to_b({0, 1});
        route.device_name = "A";
        route.device_fingerprint = c.fingerprint;
        ASSERT_TRUE(backend->play_pcm("cue", constant_buffer(0.25f, 10), 0, true, std::nullopt).has_value());
        ASSERT_TRUE(
            backend->play_pcm_routed("bus", constant_buffer(0.125f, 10), 0, true, std::nullopt, route).has_value());
        EXPECT_EQ(backend->streaming_sample_rate(route), 48000u);
        EXPECT_EQ(host_->open_streams(), 1u);
        host_->pump(480);
        const auto a = recorded("a.wav");
        ASSERT_EQ(a.size(), 480u * 2);
        // Both voices add up in one recording. With a second stream on A the open count above
        // would be 2 and the voices would be mixed apart.
        EXPECT_EQ(a[0], 0.25f + 0.125f);
        EXPECT_EQ(backend->debug_voice_census().find("devices")->as_array()->size(), 1u);
    }
}

// A device pulled out stops; once it is listed again its mixer gets a new
// stream and the voices it held sound on.
TEST_F(RoutedBackendTest, ADeviceThatComesBackIsReopenedWithItsVoices) {
    auto backend = open_ok();
    ASSERT_TRUE(
        backend->play_pcm_routed("k", constant_buffer(0.5f, 10), 0, true, std::nullopt, route_to_b()).has_value());
    host_->pump(480);
    ASSERT_EQ(recorded("b.wav").size(), 480u * 4);
    EXPECT_EQ(backend->reopen_lost_outputs(), 0u) << "nothing was lost";

    // Unplugging leaves the voice in its mixer. The next block finds the device gone, and while it
    // is away a reopen attempt returns 0 without dropping the voice.
    host_->set_unplugged("B", true);
    host_->pump(480);
    EXPECT_EQ(recorded("b.wav").size(), 480u * 4) << "an unplugged device records nothing";
    EXPECT_EQ(backend->reopen_lost_outputs(), 0u) << "still away";

    host_->set_unplugged("B", false);
    // The return value counts the devices that were reopened. With A untouched, the host is back
    // to two streams, and an immediate second call finds nothing more to do.
    EXPECT_EQ(backend->reopen_lost_outputs(), 1u);
    EXPECT_EQ(host_->open_streams(), 2u);
    EXPECT_EQ(backend->reopen_lost_outputs(), 0u) << "reopened once";
    host_->pump(480);
    const auto b = recorded("b.wav");
    // Two blocks, not three: the one pumped while B was unplugged left no gap, and the new stream
    // carried on in the same file.
    ASSERT_EQ(b.size(), 2u * 480 * 4);
    // Channel 2 of the first frame after the return, so the voice sounds from the start of the new
    // stream.
    EXPECT_EQ(b[480 * 4 + 2], 0.5f);
    EXPECT_TRUE(backend->is_playing("k"));
}

TEST_F(RoutedBackendTest, RouteDevicesThatCannotBeOpened) {
    auto backend = open_ok();
    ResolvedAudioRoute route = route_to_b();
    route.device_name = "Gone";
    route.device_fingerprint = "0123456789abcdef";
    const std::string open_error = "Audio output device 'Gone' (fingerprint '0123456789abcdef') not found";
    // The buffer start wraps the error with the device and the route name, while the file start
    // returns it bare. Callers that show these texts see the difference.
    EXPECT_EQ(backend->play_pcm_routed("k", constant_buffer(0.5f, 10), 0, false, std::nullopt, route).error(),
              "Failed to open audio device 'Gone' for route 'Main': " + open_error);
    // The path does not exist either, yet the device error is the one returned, so the device is
    // looked up before a missing file is reported.
    EXPECT_EQ(backend->play_routed("k", "/nowhere.wav", 0, false, route).error(), open_error);
    // Only the default mixer is listed: a device that failed to open leaves no entry behind.
    EXPECT_EQ(backend->debug_voice_census().find("devices")->as_array()->size(), 1u);
}

TEST_F(RoutedBackendTest, StopAllKeepsMixersAndPreloadsAndForgetsTheMix) {
    auto backend = open_ok();
    const auto file = media_.wav_float("pre.wav", 48000, 1, std::vector<float>(10, 0.5f));
    ASSERT_TRUE(backend->preload(file.string()).has_value());
    // This mix would halve the next voice and add a send to channel 1, so the last two checks of
    // the test can tell whether stop_all forgot it.
    ASSERT_TRUE(backend->set_channel_mix("k", {0.5f}, {MonoPanEntry{1, 0.5f}}).has_value());
    ASSERT_TRUE(
        backend->play_pcm_routed("k", constant_buffer(1.0f, 10), 0, true, std::nullopt, route_to_b()).has_value());
    backend->stop_all();
    EXPECT_FALSE(backend->has_player("k"));
    EXPECT_TRUE(backend->has_preload(file.string()));
    // Both devices stay open with no voices on them, so the next start needs no new stream.
    EXPECT_EQ(backend->debug_voice_census().find("devices")->as_array()->size(), 2u);
    EXPECT_EQ(host_->open_streams(), 2u);

    // The same key again, now at full level on the left and silent on the right, as if no mix had
    // ever been set.
    ASSERT_TRUE(backend->play_pcm("k", constant_buffer(1.0f, 10), 0, true, std::nullopt).has_value());
    host_->pump(480);
    const auto a = recorded("a.wav");
    EXPECT_EQ(a[0], 1.0f);
    EXPECT_EQ(a[1], 0.0f);
}

TEST_F(RoutedBackendTest, PreloadsProveTheFileExists) {
    auto backend = open_ok();
    const auto file = media_.wav_float("p.wav", 48000, 1, std::vector<float>(10, 0.5f));
    const auto fifo = dir_.path() / "fifo.wav";
    // A FIFO does exist, but opening one for reading blocks until a writer comes. It has to be
    // refused by its type, together with the directory, or preload would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {(dir_.path() / "missing.wav").string(), fifo.string(), dir_.path().string()}) {
        EXPECT_EQ(backend->preload(path).error(), "Audio file does not exist: " + path);
        EXPECT_FALSE(backend->has_preload(path));
    }
    ASSERT_TRUE(backend->preload(file.string()).has_value());
    // A handle given directly is kept under its path without looking at the file system; only
    // preload makes that check.
    backend->insert_preload("/elsewhere.wav", AudioFileHandle{});
    EXPECT_TRUE(backend->has_preload(file.string()));
    EXPECT_TRUE(backend->has_preload("/elsewhere.wav"));
    backend->clear_preload(file.string());
    EXPECT_FALSE(backend->has_preload(file.string()));
    backend->clear_all_preloads();
    EXPECT_FALSE(backend->has_preload("/elsewhere.wav"));
}

// Paused voices keep a reading; finished ones drop out; channel holds fall
// by 0.98 per update once the peak is gone.
TEST_F(RoutedBackendTest, MetersFollowLiveVoicesPerChannel) {
    auto backend = open_ok();
    // One stereo frame, looped, gives each channel its own constant peak.
    media::PcmBuffer stereo{{0.5f, 0.25f}, 48000, 2};
    ASSERT_TRUE(backend->play_pcm("paused", std::move(stereo), 0, true, std::nullopt).has_value());
    // 960 frames are exactly two blocks: the voice is metered after the first pump and finished
    // after the second.
    ASSERT_TRUE(backend->play_pcm("short", constant_buffer(0.1f, 960), 0, false, std::nullopt).has_value());
    host_->pump(480);
    backend->update_meters();
    auto readings = backend->get_meter_readings();
    ASSERT_EQ(readings.size(), 2u);
    const auto& first = *readings.at("paused").channels;
    ASSERT_EQ(first.size(), 2u);
    // The third value is 0.6 times the peak here: 0.5 gives 0.3, and 0.25 gives 0.15 on the other
    // channel.
    EXPECT_EQ(first[0], (ChannelMeter{0.5f, 0.5f, 0.3f}));
    EXPECT_EQ(first[1], (ChannelMeter{0.25f, 0.25f, 0.15f}));
    EXPECT_FLOAT_EQ(backend->get_energy_readings().at("paused"), 0.6f);

    backend->pause("paused");
    host_->pump(480);
    backend->update_meters();
    // The assignment replaces the map that the earlier reference points into, so that reference
    // must not be used below this line.
    readings = backend->get_meter_readings();
    ASSERT_EQ(readings.size(), 1u);
    const auto& second = *readings.at("paused").channels;
    EXPECT_EQ(second[0].peak, 0.0f);
    // The paused voice has no peak, and its hold falls in one update from 0.5 to 0.49 and on the
    // other channel from 0.25 to 0.245.
    EXPECT_FLOAT_EQ(second[0].hold, 0.5f * 0.98f);
    EXPECT_FLOAT_EQ(second[1].hold, 0.25f * 0.98f);
    EXPECT_EQ(backend->get_energy_readings().count("short"), 0u);
}

TEST_F(RoutedBackendTest, TheCensusListsEveryMixer) {
    auto backend = open_ok();
    ASSERT_TRUE(
        backend->play_pcm_routed("k", constant_buffer(0.5f, 4800), 1000, false, std::nullopt, route_to_b({3}, 2.5f))
            .has_value());
    // The voice on B is stopped, but B's mixer stays, so the census has to show it with an empty
    // voice list.
    backend->stop("k");
    ASSERT_TRUE(backend->play_pcm("k", constant_buffer(0.5f, 4800), 50, false, std::nullopt).has_value());
    // Compared as one text, so a renamed, added or reordered member fails here. No block was
    // pumped: the consumed count is 0 while the position already shows the 50 ms offset.
    EXPECT_EQ(json::dump(backend->debug_voice_census()),
              R"({"backend":"routed-devio","devices":[)"
              R"({"device_fingerprint":"default","output_channels":2,"output_sample_rate":48000,"voices":[)"
              R"({"channels":1,"consumed_src_frames":0,"delay_ms":0.0,"file":null,"finished":false,)"
              R"("physical_channel_map":[0,1],"playing":true,"position_ms":50,"sample_rate":48000,)"
              R"("source_kind":"static","voice_id":"k"}]},)"
              R"({"device_fingerprint":")" +
                  OutputDeviceInfo::compute_fingerprint("B", 4) +
                  R"(","output_channels":4,"output_sample_rate":48000,"voices":[]}],"tap_active":false})");
}

// Whatever the bytes, a file start either fails with a text or plays to an
// end of its own.
TEST_F(RoutedBackendTest, HostileFilesEndInAnErrorOrAnEndOfStream) {
    auto backend = open_ok();
    std::vector<float> good_samples(2 * 4800);
    for (std::size_t i = 0; i < good_samples.size(); ++i) good_samples[i] = std::sin(static_cast<float>(i)) * 0.5f;
    const auto good = media_.wav_float("good.wav", 44100, 2, good_samples);
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::filesystem::path> files = {media_.random_wav(), media_.bytes("empty.wav", "")};
    // The cuts run from the first bytes of the header to the middle of the samples, so both a
    // broken header and a file that ends too early are covered.
    for (const std::size_t cut : {std::size_t(12), std::size_t(44), std::size_t(58), bytes.size() / 2})
        files.push_back(media_.bytes("cut" + std::to_string(cut) + ".wav", std::string_view(bytes).substr(0, cut)));
    // The fixed seed gives the same damaged files on each run, so a failure can be repeated.
    std::mt19937 gen(11);
    for (int i = 0; i < 8; ++i) {
        std::string damaged = bytes;
        // The changes stay within the first 80 bytes, so they strike the header and whatever
        // follows it closely, and most of the samples remain intact.
        for (int k = 0; k < 16; ++k) damaged[gen() % 80] = static_cast<char>(gen());
        files.push_back(media_.bytes("damaged" + std::to_string(i) + ".wav", damaged));
    }
    ResolvedAudioRoute route = route_to_b({0, 1});
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto played = backend->play_routed("k", file.string(), 0, false, route);
        if (!played) {
            EXPECT_FALSE(played.error().empty());
            continue;
        }
        // The bound of 200 blocks, or 409600 frames, keeps the test finite even when a damaged
        // header makes a file sound longer than it is.
        for (int i = 0; i < 200 && backend->is_playing("k"); ++i) host_->pump(2048);
        backend->stop("k");
    }
    // Both comparisons are false for a value that is not a number, so such a sample fails here as
    // well as one that is too loud.
    for (const float s : recorded("b.wav")) ASSERT_TRUE(s >= -1.0f && s <= 1.0f);
}

// The whole path with the tap on: the tap's recording of the device holds,
// after the silence before the start, exactly the streaming source's output
// for the file, under a header that tells its real size once the backend
// has gone.
TEST_F(RoutedBackendTest, TheTapRecordsExactlyWhatTheFileStreamDelivers) {
    constexpr std::size_t kSourceFrames = 2 * 44100;
    std::vector<float> source(2 * kSourceFrames);
    // The channels carry different tones at different levels, so swapped or mixed channels could
    // not pass the exact comparison at the end.
    for (std::size_t i = 0; i < kSourceFrames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        source[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
        source[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1000 * t));
    }
    const auto file = media_.wav_float("whole.wav", 44100, 2, source);

    std::vector<float> expected;
    {
        // The reference is read straight from the streaming source, with the same offset and the
        // device's rate, so the backend should deliver these very samples.
        auto started = file_stream::start(file, 0, false, 48000);
        ASSERT_TRUE(started.has_value()) << started.error();
        std::vector<float> block(4096);
        while (true) {
            const std::size_t got = started->reader.read_samples(block);
            expected.insert(expected.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
            // A short read has two meanings: the decoder is behind, or the file is over. Only the
            // stream's own end flag ends the loop; otherwise the reference would be cut off.
            if (got < block.size()) {
                if (started->reader.is_end_of_stream()) break;
                std::this_thread::sleep_for(1ms);
            }
        }
    }
    // Two seconds at 48000 Hz are about 96000 stereo frames. This guards against comparing with a
    // reference that is empty or much too short.
    ASSERT_GT(expected.size(), 2u * 95000);

    const std::string prefix = (dir_.path() / "P").string();
    std::size_t pumped = 0;
    constexpr std::size_t kLead = 3 * 512;
    {
        // The backend is declared after the tap and so is destroyed first. Both are gone at the
        // closing brace, before the file is read.
        diag_tap::Tap tap(prefix);
        host_ = host_of(R"([{"name":"A","default":true}])");
        auto backend = RoutedDevioAudioBackend::new_with_device(host_, std::nullopt, tap);
        ASSERT_TRUE(backend.has_value()) << backend.error();
        // Three blocks of silence before the start, which must appear in the recording as 1536
        // empty frames.
        for (int i = 0; i < 3; ++i) pumped += 512 * host_->pump(512);
        ASSERT_TRUE((*backend)->play("k", file.string(), 0, false).has_value());
        // Gives the decoder a head start, since an underrun would put silence into the recording
        // that the reference does not have.
        std::this_thread::sleep_for(50ms);
        while ((*backend)->is_playing("k")) {
            const std::uint64_t before = *census_voice(**backend, "k").find("consumed_src_frames")->as_u64();
            host_->pump(1024);
            pumped += 1024;
            const std::uint64_t after = *census_voice(**backend, "k").find("consumed_src_frames")->as_u64();
            const bool ended = !(*backend)->is_playing("k");
            // Each block must consume its full 1024 frames, except the one in which the voice
            // ends. The count can still be read then, because a finished voice stays listed until
            // it is stopped.
            ASSERT_TRUE(ended || after - before == 1024) << "the decoder fell behind";
            std::this_thread::sleep_for(10ms);
        }
    }

    std::ifstream wav(prefix + ".default.wav", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    // A header of 44 bytes, then 8 bytes for each pumped frame: two channels of 4 bytes.
    ASSERT_EQ(bytes.size(), 44 + pumped * 8);
    // Copied byte by byte because a header field need not lie on an aligned address. The values
    // match only on a little-endian machine, as WAV stores them that way.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        std::uint16_t v = 0;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The size fields leave out what comes before them: 8 bytes for the whole file here, 44 for
    // the samples further down.
    EXPECT_EQ(u32(4), bytes.size() - 8);
    // Format 3 is floating-point PCM, so the samples below can be copied straight into floats.
    EXPECT_EQ(u16(20), 3);
    EXPECT_EQ(u16(22), 2);
    EXPECT_EQ(u32(24), 48000u);
    EXPECT_EQ(u16(34), 32);
    EXPECT_EQ(u32(40), bytes.size() - 44);

    std::vector<float> tapped((bytes.size() - 44) / 4);
    std::memcpy(tapped.data(), bytes.data() + 44, tapped.size() * 4);
    ASSERT_GE(tapped.size(), 2 * kLead + expected.size());
    for (std::size_t i = 0; i < 2 * kLead; ++i) ASSERT_EQ(tapped[i], 0.0f) << i;
    // Compared for equality, without a tolerance: at full volume the path from the stream to the
    // device must not alter a sample.
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(tapped[2 * kLead + i], expected[i]) << i;
    // The voice usually ends inside a block, and the rest of that block must be silence.
    for (std::size_t i = 2 * kLead + expected.size(); i < tapped.size(); ++i) ASSERT_EQ(tapped[i], 0.0f) << i;
}

TEST_F(RoutedBackendTest, AChannelMapMovesAPlayingVoice) {
    auto backend = open_ok();
    backend->set_channel_map("k", SourceChannelMap{1});  // no voice: nothing is kept
    ASSERT_TRUE(backend->play_pcm("k", constant_buffer(0.5f, 10), 0, true, std::nullopt).has_value());
    host_->pump(480);
    // The mono source is sent to channel 1 instead of channel 0; the nullopt further down returns
    // it to its usual place.
    backend->set_channel_map("k", SourceChannelMap{1});
    host_->pump(480);
    backend->set_channel_map("k", std::nullopt);
    host_->pump(480);
    const auto a = recorded("a.wav");
    ASSERT_EQ(a.size(), 2u * 1440);
    // These are the first frames of the three blocks, at frames 0, 480 and 960. Each change is
    // complete in the first frame after it, with no fade between the channels.
    EXPECT_EQ((std::vector<float>{a[0], a[1], a[960], a[961], a[1920], a[1921]}),
              (std::vector<float>{0.5f, 0, 0, 0.5f, 0.5f, 0}));
}

// Every voice event reaches the tap's events file, in order, with the
// mixer key of the device it concerns.
TEST_F(RoutedBackendTest, VoiceEventsGoToTheTap) {
    const auto file = media_.wav_float("events.wav", 48000, 1, std::vector<float>(4800, 0.1f));
    const std::string prefix = (dir_.path() / "P").string();
    {
        diag_tap::Tap tap(prefix);
        host_ = host_of(kTwoDevices);
        auto backend = RoutedDevioAudioBackend::new_with_device(host_, std::nullopt, tap);
        ASSERT_TRUE(backend.has_value()) << backend.error();
        RoutedDevioAudioBackend& b = **backend;
        ASSERT_TRUE(b.play_routed("k", file.string(), 20, true, route_to_b({2}, 1.5f)).has_value());
        b.pause("k");
        b.resume("k");
        ASSERT_TRUE(b.seek("k", 40).has_value());
        b.stop("k");
        // The voice is already stopped by now, and the clearing is still logged as an event of its
        // own.
        b.stop_all();
        EXPECT_EQ(*b.debug_voice_census().find("tap_active")->as_bool(), true);
    }
    // Read only after the block above has closed the backend and the tap.
    std::ifstream in(prefix + ".events.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The wall-clock time differs from run to run.
        const std::regex time_member(R"(,"t":[0-9]+)");
        // Each event must carry a time, and only then is it cut out, so a line without one fails
        // instead of slipping through.
        ASSERT_TRUE(std::regex_search(line, time_member)) << line;
        lines.push_back(std::regex_replace(line, time_member, ""));
    }
    const std::string fp = OutputDeviceInfo::compute_fingerprint("B", 4);
    // The start and the seek name the device; pause, resume and stop carry the key alone.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"bus_id":"main","delay_ms":1.5,"device_fp":")" + fp +
                             R"(","key":"k","kind":"voice_start","loop":true,"offset_ms":20,"path":")" + file.string() +
                             R"("})",
                         R"({"key":"k","kind":"voice_pause"})",
                         R"({"key":"k","kind":"voice_resume"})",
                         R"({"device_fp":")" + fp + R"(","key":"k","kind":"voice_seek_swap","target_ms":40})",
                         R"({"key":"k","kind":"voice_stop"})",
                         R"({"kind":"voices_clear_all"})",
                     }));
}

// Held voice starts reach their devices only when released, all in one
// block: a block that passes meanwhile plays none of them, a device opened
// meanwhile waits as well, and a voice stopped meanwhile never sounds.
TEST_F(RoutedBackendTest, HeldVoiceStartsSoundFromTheSameBlock) {
    auto backend = open_ok();
    backend->hold_voice_starts();
    ASSERT_TRUE(backend->play_pcm("first", constant_buffer(0.25f, 10), 0, true, std::nullopt).has_value());
    ASSERT_TRUE(backend->play_pcm("gone", constant_buffer(0.5f, 10), 0, true, std::nullopt).has_value());
    // First block: two starts are held, so A records silence although its mixer runs.
    host_->pump(480);
    // Stopped while still held, this voice must not turn up at the release. Its 0.5 would be plain
    // to see in the third block.
    backend->stop("gone");
    ASSERT_TRUE(backend->play_pcm("second", constant_buffer(0.125f, 10), 0, true, std::nullopt).has_value());
    // This start opens B in the middle of the hold, so B's first block has to be silent too.
    ASSERT_TRUE(
        backend->play_pcm_routed("b", constant_buffer(0.0625f, 10), 0, true, std::nullopt, route_to_b()).has_value());
    host_->pump(480);
    // The next block is the first to carry the held voices, on A and on B alike.
    backend->release_voice_starts();
    host_->pump(480);
    // Released: starts go through at once again.
    ASSERT_TRUE(backend->play_pcm("third", constant_buffer(0.5f, 10), 0, true, std::nullopt).has_value());
    host_->pump(480);

    const auto a = recorded("a.wav");
    ASSERT_EQ(a.size(), 4u * 480 * 2);
    // Two silent blocks, then one with 0.25 + 0.125 = 0.375 from its very first frame, then one
    // with the third voice on top at 0.875.
    for (std::size_t f = 0; f < 960; ++f) ASSERT_EQ(a[2 * f], 0.0f) << f;
    for (std::size_t f = 960; f < 1440; ++f) ASSERT_EQ(a[2 * f], 0.25f + 0.125f) << f;
    for (std::size_t f = 1440; f < 1920; ++f) ASSERT_EQ(a[2 * f], 0.25f + 0.125f + 0.5f) << f;
    // Device B was opened during the hold, at the second block.
    const auto b = recorded("b.wav");
    // B missed the first block because it was not open yet, so its recording is one block shorter
    // than A's.
    ASSERT_EQ(b.size(), 3u * 480 * 4);
    for (std::size_t f = 0; f < 480; ++f) ASSERT_EQ(b[4 * f + 2], 0.0f) << f;
    for (std::size_t f = 480; f < 1440; ++f) ASSERT_EQ(b[4 * f + 2], 0.0625f) << f;
}

TEST_F(RoutedBackendTest, DroppingTheBackendClosesEveryStream) {
    auto backend = open_ok();
    ASSERT_TRUE(
        backend->play_pcm_routed("k", constant_buffer(0.5f, 10), 0, true, std::nullopt, route_to_b()).has_value());
    EXPECT_EQ(host_->open_streams(), 2u);
    // The voice is still looping when the backend goes, so closing must not depend on the voices
    // being stopped first. The host outlives the backend here and can still be asked.
    backend.reset();
    EXPECT_EQ(host_->open_streams(), 0u);
}

}  // namespace
}  // namespace tiberlin::audio
