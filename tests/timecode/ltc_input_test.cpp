// LTC input: the binding file, the device listing, the capture worker
// driven by hand on virtual and fake devices, and the manager's threads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "audio/device.hpp"
#include "json/json.hpp"
#include "platform/devio/float_wav.hpp"
#include "platform/devio/virtual_devio.hpp"
#include "support/call_counter.hpp"
#include "support/lock_counter.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "timecode/ltc_input/binding.hpp"
#include "timecode/ltc_input/capture.hpp"
#include "timecode/ltc_input/manager.hpp"
#include "timecode/ltc_input/worker.hpp"
#include "timecode/ltc_pcm.hpp"
#include "timecode/timecode.hpp"
#include "util/doorbell.hpp"
#include "util/wakeup.hpp"

namespace tiberlin::timecode::ltc_input {
namespace {

using namespace std::chrono_literals;
namespace devio = platform::devio;
using tiberlin::testing::ScratchDir;

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// --- the binding file ---------------------------------------------------------

TEST(LtcInputBinding, SavesLoadsAndNeverOverwritesWhatItCannotRead) {
    ScratchDir dir;
    EXPECT_EQ(config_path(std::nullopt).error(), "Lumatrel configuration directory unavailable");
    const auto path = config_path(dir.path() / "nested" / "Lumatrel").value();
    EXPECT_EQ(path.filename(), "ltc-input.json");

    // No file: the default binding.
    EXPECT_EQ(load_config_at(path).value(), LtcInputConfig{});

    LtcInputConfig config{true, "input:00ff00ff00ff00ff", "Stage rack", 5};
    ASSERT_TRUE(save_config_at(path, config));
    EXPECT_EQ(slurp(path),
              "{\n  \"schema_version\": 1,\n  \"config\": {\n    \"enabled\": true,\n"
              "    \"device_fingerprint\": \"input:00ff00ff00ff00ff\",\n    \"device_name_label\": \"Stage rack\",\n"
              "    \"channel\": 5\n  }\n}");
    EXPECT_TRUE(std::filesystem::exists(path.parent_path() / "ltc-input.lock"));
    EXPECT_FALSE(std::filesystem::exists(path.parent_path() / "ltc-input.tmp"));
    EXPECT_EQ(load_config_at(path).value(), config);
    ASSERT_TRUE(save_config_at(path, LtcInputConfig{}));
    EXPECT_EQ(load_config_at(path).value(), LtcInputConfig{});

    struct Case {
        std::string_view content;
        std::string_view error_prefix;
    };
    const Case cases[] = {
        {R"({"schema_version":2,"config":{}})", "Unsupported LTC input binding version"},
        {R"({"schema_version":0,"config":{}})", "Unsupported LTC input binding version"},
        {R"({"schema_version":1})", "Invalid LTC binding: missing field `config`"},
        {"{not json", "Invalid LTC binding: "},
        {"\x89\xff\x00garbage\x01", "Invalid LTC binding: "},
        {R"({"schema_version":1,"config":{"channel":70000}})", "Invalid LTC binding: invalid value: integer `70000`"},
    };
    for (const auto& c : cases) {
        write_file(path, c.content);
        auto loaded = load_config_at(path);
        ASSERT_FALSE(loaded) << c.content;
        EXPECT_EQ(loaded.error().substr(0, c.error_prefix.size()), c.error_prefix) << loaded.error();
        auto saved = save_config_at(path, config);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), loaded.error());
        EXPECT_EQ(slurp(path), c.content);
    }

    write_file(path, R"({"schema_version":1,"config":{}})");
    EXPECT_EQ(load_config_at(path).value(), LtcInputConfig{});
}

TEST(LtcInputBinding, AnotherHolderOfTheLockMakesTheSaveBusy) {
    ScratchDir dir;
    const auto path = dir.path() / "ltc-input.json";
    ASSERT_TRUE(save_config_at(path, LtcInputConfig{}));
    const int fd = ::open((dir.path() / "ltc-input.lock").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto saved = save_config_at(path, LtcInputConfig{true, "input:1", std::nullopt, 1});
    ::close(fd);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("LTC binding is busy: ", 0), 0u) << saved.error();
    EXPECT_EQ(load_config_at(path).value(), LtcInputConfig{});
}

// --- devices ---------------------------------------------------------------------

// A capture device: it has no outputs.
class InputOnlyDevice : public devio::Device {
public:
    bool supports_output() override { return false; }
    devio::DevioResult<std::vector<devio::SupportedOutputConfigRange>> supported_output_configs() override {
        return std::vector<devio::SupportedOutputConfigRange>{};
    }
    devio::DevioResult<devio::OutputConfig> default_output_config() override { return devio::devio_failure("none"); }
    devio::DevioResult<std::unique_ptr<devio::OutputStream>> build_output_stream(const devio::OutputStreamConfig&,
                                                                                 devio::OutputDataCallback,
                                                                                 devio::StreamErrorCallback) override {
        return devio::devio_failure("none");
    }
    bool supports_input() override { return true; }
};

// A device with the input ranges a test gives; records what it was asked
// to build.
class FakeInputDevice final : public InputOnlyDevice {
public:
    FakeInputDevice(std::string name, std::vector<devio::SupportedInputConfigRange> ranges)
        : name_(std::move(name)), ranges_(std::move(ranges)) {}

    std::optional<devio::InputStreamConfig> built;
    bool fail_name = false;

    std::string id() const override { return name_; }
    devio::DevioResult<devio::DeviceDescription> description() override {
        if (fail_name) return devio::devio_failure("name unreadable");
        return devio::DeviceDescription{name_};
    }
    devio::DevioResult<std::vector<devio::SupportedInputConfigRange>> supported_input_configs() override {
        return ranges_;
    }
    devio::DevioResult<std::unique_ptr<devio::InputStream>> build_input_stream(const devio::InputStreamConfig& config,
                                                                               devio::InputDataCallback,
                                                                               devio::StreamErrorCallback) override {
        built = config;
        struct Silent final : devio::InputStream {
            devio::DevioResult<void> play() override { return {}; }
        };
        return std::make_unique<Silent>();
    }

private:
    std::string name_;
    std::vector<devio::SupportedInputConfigRange> ranges_;
};

// A host over shared fake devices, so a test keeps hold of them.
class FakeHost final : public devio::Host {
public:
    std::vector<std::shared_ptr<FakeInputDevice>> devices_;
    std::string name() const override { return "fake"; }
    devio::DevioResult<std::vector<std::unique_ptr<devio::Device>>> devices() override {
        struct Ref final : devio::Device {
            std::shared_ptr<FakeInputDevice> d;
            explicit Ref(std::shared_ptr<FakeInputDevice> device) : d(std::move(device)) {}
            std::string id() const override { return d->id(); }
            devio::DevioResult<devio::DeviceDescription> description() override { return d->description(); }
            bool supports_output() override { return false; }
            devio::DevioResult<std::vector<devio::SupportedOutputConfigRange>> supported_output_configs() override {
                return d->supported_output_configs();
            }
            devio::DevioResult<devio::OutputConfig> default_output_config() override {
                return d->default_output_config();
            }
            devio::DevioResult<std::unique_ptr<devio::OutputStream>> build_output_stream(
                const devio::OutputStreamConfig& c, devio::OutputDataCallback o,
                devio::StreamErrorCallback e) override {
                return d->build_output_stream(c, std::move(o), std::move(e));
            }
            bool supports_input() override { return true; }
            devio::DevioResult<std::vector<devio::SupportedInputConfigRange>> supported_input_configs() override {
                return d->supported_input_configs();
            }
            devio::DevioResult<std::unique_ptr<devio::InputStream>> build_input_stream(
                const devio::InputStreamConfig& c, devio::InputDataCallback i, devio::StreamErrorCallback e) override {
                return d->build_input_stream(c, std::move(i), std::move(e));
            }
        };
        std::vector<std::unique_ptr<devio::Device>> out;
        for (const auto& d : devices_) out.push_back(std::make_unique<Ref>(d));
        return out;
    }
    std::unique_ptr<devio::Device> default_output_device() override { return nullptr; }
};

std::string fingerprint_of(std::string_view name, std::uint16_t channels) {
    return "input:" + audio::OutputDeviceInfo::compute_fingerprint(name, channels);
}

struct Harness {
    std::shared_ptr<devio::Host> host;
    std::shared_ptr<SharedSummary> shared = std::make_shared<SharedSummary>();
    std::optional<util::Receiver<LtcFrameEvent>> frames;
    std::unique_ptr<LtcInputWorker> worker;

    Harness(std::shared_ptr<devio::Host> h, LtcInputConfig config, TimecodeRate rate = TimecodeRate::fps25,
            std::size_t capacity = kFrameChannelCapacity)
        : host(std::move(h)) {
        auto [tx, rx] = util::BoundedChannel<LtcFrameEvent>::make(capacity);
        frames.emplace(std::move(rx));
        worker = std::make_unique<LtcInputWorker>(
            WorkerSetup{std::move(config), rate, [host = host] { return Result<std::shared_ptr<devio::Host>>(host); },
                        std::move(tx), shared, std::make_shared<util::SystemClock>(), nullptr, nullptr});
    }
    LtcInputSummary published() {
        std::lock_guard lock(shared->mutex);
        return shared->summary;
    }
    std::vector<LtcFrameEvent> drain() {
        std::vector<LtcFrameEvent> out;
        while (auto f = frames->try_recv()) out.push_back(std::move(*f));
        return out;
    }
};

TEST(LtcInputDevices, ListsInputsWithTheirFingerprintAndOpensTheBestRange) {
    auto host = std::make_shared<FakeHost>();
    const auto only_44 = std::make_shared<FakeInputDevice>(
        "Only 44k", std::vector<devio::SupportedInputConfigRange>{{2, 44100, 44100, devio::SampleFormat::I16}});
    const auto wide = std::make_shared<FakeInputDevice>(
        "Wide", std::vector<devio::SupportedInputConfigRange>{{8, 8000, 192000, devio::SampleFormat::F32},
                                                              {4, 8000, 44100, devio::SampleFormat::I32},
                                                              {4, 8000, 192000, devio::SampleFormat::U16}});
    const auto none = std::make_shared<FakeInputDevice>("No ranges", std::vector<devio::SupportedInputConfigRange>{});
    const auto unnamed = std::make_shared<FakeInputDevice>(
        "Unnamed", std::vector<devio::SupportedInputConfigRange>{{2, 48000, 48000, devio::SampleFormat::F32}});
    unnamed->fail_name = true;
    const auto bytes = std::make_shared<FakeInputDevice>(
        "Bytes", std::vector<devio::SupportedInputConfigRange>{{2, 48000, 48000, devio::SampleFormat::U8}});
    host->devices_ = {only_44, wide, none, unnamed, bytes};

    auto listed = devices(*host);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<LtcInputDevice>{{fingerprint_of("Only 44k", 2), "Only 44k", 2},
                                                    {fingerprint_of("Wide", 8), "Wide", 8},
                                                    {fingerprint_of("Bytes", 2), "Bytes", 2}}));
    EXPECT_EQ(listed->front().fingerprint.size(), 6u + 16u);

    struct Case {
        std::string name;
        std::uint16_t channels;
        std::uint16_t channel;
        std::optional<devio::InputStreamConfig> opened;
        std::string error;
    };
    const Case cases[] = {
        {"Only 44k", 2, 1, devio::InputStreamConfig{2, 44100, devio::SampleFormat::I16, std::nullopt}, ""},
        // Fewest channels above the index; of two, the one that offers 48 kHz.
        {"Wide", 8, 3, devio::InputStreamConfig{4, 48000, devio::SampleFormat::U16, std::nullopt}, ""},
        {"Wide", 8, 7, devio::InputStreamConfig{8, 48000, devio::SampleFormat::F32, std::nullopt}, ""},
        {"Wide", 8, 8, std::nullopt, std::string(kChannelUnavailable)},
        {"Only 44k", 2, 2, std::nullopt, std::string(kChannelUnavailable)},
        {"Bytes", 2, 0, std::nullopt, "LTC input sample format U8 is unsupported"},
        {"Missing", 2, 0, std::nullopt, std::string(kDeviceUnavailable)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " channel " + std::to_string(c.channel));
        for (const auto& d : host->devices_) d->built.reset();
        Harness h(host, {true, fingerprint_of(c.name, c.channels), std::nullopt, c.channel});
        const bool opened = h.worker->open_stream(0);
        EXPECT_EQ(opened, c.opened.has_value());
        const LtcInputSummary s = h.published();
        if (c.opened) {
            const auto& device = c.name == "Wide" ? wide : only_44;
            ASSERT_TRUE(device->built);
            EXPECT_EQ(device->built->channels, c.opened->channels);
            EXPECT_EQ(device->built->sample_rate, c.opened->sample_rate);
            EXPECT_EQ(device->built->sample_format, c.opened->sample_format);
            EXPECT_EQ(h.worker->summary().state, LtcInputState::no_signal);
            EXPECT_EQ(h.worker->summary().sample_rate, c.opened->sample_rate);
        } else {
            EXPECT_EQ(s.state, LtcInputState::device_unavailable);
            EXPECT_EQ(s.last_error, c.error);
            EXPECT_FALSE(s.capture_active);
        }
    }

    // Two devices of one name and channel count cannot be told apart.
    host->devices_.push_back(std::make_shared<FakeInputDevice>(
        "Only 44k", std::vector<devio::SupportedInputConfigRange>{{2, 48000, 48000, devio::SampleFormat::F32}}));
    Harness twins(host, {true, fingerprint_of("Only 44k", 2), std::nullopt, 0});
    EXPECT_FALSE(twins.worker->open_stream(0));
    EXPECT_EQ(twins.published().last_error, std::string(kDeviceAmbiguous));
}

// --- the worker on a virtual input pumped by hand ------------------------------------

// A virtual input "LTC In" (2 channels, 48 kHz) carrying `samples` on channel 1.
std::shared_ptr<devio::VirtualHost> ltc_host(const ScratchDir& dir, const std::vector<float>& mono,
                                             std::string_view format = "F32") {
    std::vector<float> stereo(mono.size() * 2, 0.0f);
    for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i + 1] = mono[i];
    auto wav = devio::FloatWavWriter::open_append(dir / "ltc.wav", 2, 48000);
    EXPECT_TRUE(wav);
    EXPECT_TRUE(wav->append(stereo));
    auto host = devio::VirtualHost::from_json(
        std::string(R"({"mode":"manual","devices":[{"name":"LTC In","output_channels":0,"input_channels":2,)") +
            R"("input_wav":"ltc.wav","input_sample_format":")" + std::string(format) + R"("}]})",
        dir.path());
    EXPECT_TRUE(host) << host.error();
    return *host;
}

std::vector<float> ltc_code(LtcTimecode start, std::uint64_t frames, float level_dbfs = -10.0f) {
    auto seq = generate_ltc_pcm_sequence(start, frames, {48000, level_dbfs, 1});
    EXPECT_TRUE(seq) << seq.error();
    return seq->samples;
}

// Pumps `frames` LTC frame lengths, one at a time, a pass after each, 40 ms
// of worker time apart.
void run_frames(devio::VirtualHost& host, Harness& h, std::uint64_t& now_ms, int frames) {
    for (int i = 0; i < frames; ++i) {
        host.pump(1920);
        now_ms += 50;
        ASSERT_TRUE(h.worker->capture_pass(now_ms));
    }
}

LtcInputConfig ltc_in_binding(std::uint16_t channel = 1) {
    return {true, fingerprint_of("LTC In", 2), "LTC In", channel};
}

TEST(LtcInputWorker, LocksOnTheThirdConsecutiveFrameAndSendsEachLockedFrame) {
    for (const std::string_view format : {"F32", "I16", "I32", "U16"}) {
        SCOPED_TRACE(format);
        ScratchDir dir;
        auto host = ltc_host(dir, ltc_code({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * 6), format);
        Harness h(host, ltc_in_binding());
        ASSERT_TRUE(h.worker->open_stream(0));
        std::uint64_t now = 0;
        // Decoding starts with the third second, each frame once the next
        // one begins; the first two frames decoded are locking.
        run_frames(*host, h, now, 53);
        EXPECT_EQ(h.worker->summary().state, LtcInputState::locking);
        EXPECT_TRUE(h.drain().empty());
        run_frames(*host, h, now, 1);
        EXPECT_EQ(h.worker->summary().state, LtcInputState::locked);
        run_frames(*host, h, now, 10);
        const auto sent = h.drain();
        ASSERT_EQ(sent.size(), 11u);
        EXPECT_TRUE(sent[0].first_after_lock);
        EXPECT_EQ((std::array{sent[0].hours, sent[0].minutes, sent[0].seconds, sent[0].frames}),
                  (std::array<std::uint32_t, 4>{1, 0, 2, 2}));
        for (std::size_t i = 1; i < sent.size(); ++i) {
            EXPECT_FALSE(sent[i].first_after_lock);
            EXPECT_EQ(sent[i].frames, sent[i - 1].frames + 1);
            EXPECT_EQ(sent[i].rate, TimecodeRate::fps25);
        }
        const LtcInputSummary s = h.published();
        EXPECT_EQ(s.state, LtcInputState::locked);
        EXPECT_TRUE(s.signal_present);
        EXPECT_NEAR(s.level_dbfs, -10.0f, 0.1f);
        EXPECT_EQ(s.received_timecode, "01:00:02:12");
        EXPECT_EQ(s.detected_rate, TimecodeRate::fps25);
        EXPECT_TRUE(s.capture_active);
    }
}

// Once the code's frame length is known, captured blocks wake the worker
// only when they complete the frame under way: a wake finds a frame to
// send, never half of one.
TEST(LtcInputWorker, CaptureWakesTheWorkerWhenTheFrameUnderWayIsComplete) {
    ScratchDir dir;
    auto host = ltc_host(dir, ltc_code({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * 6));
    Harness h(host, ltc_in_binding());
    ASSERT_TRUE(h.worker->open_stream(0));
    std::uint64_t now = 0;
    run_frames(*host, h, now, 60);
    ASSERT_EQ(h.worker->summary().state, LtcInputState::locked);
    h.drain();
    // Half a frame in: the frame that ended at the last block's end is sent.
    host->pump(1000);
    ASSERT_TRUE(h.worker->capture_pass(now += 20));
    ASSERT_EQ(h.drain().size(), 1u);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        // Short of the next frame's end (920 samples away): no wake.
        host->pump(880);
        EXPECT_FALSE(h.worker->has_backlog());
        // Past it: a wake, and the frame it completes.
        host->pump(160);
        EXPECT_TRUE(h.worker->has_backlog());
        ASSERT_TRUE(h.worker->capture_pass(now += 40));
        EXPECT_EQ(h.drain().size(), 1u);
        host->pump(880);  // back to half a frame in
        ASSERT_TRUE(h.worker->capture_pass(now));
        EXPECT_TRUE(h.drain().empty());
    }
}

TEST(LtcInputWorker, CodeOfAnotherRateIsAMismatchAndSendsNothing) {
    ScratchDir dir;
    auto host = ltc_host(dir, ltc_code({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * 5));
    Harness h(host, ltc_in_binding(), TimecodeRate::fps30);
    ASSERT_TRUE(h.worker->open_stream(0));
    std::uint64_t now = 0;
    run_frames(*host, h, now, 25 * 5);
    EXPECT_EQ(h.published().state, LtcInputState::frame_rate_mismatch);
    EXPECT_TRUE(h.drain().empty());
    // The code ends: never locked in this stream, so no signal.
    run_frames(*host, h, now, 10);
    EXPECT_EQ(h.published().state, LtcInputState::no_signal);
}

TEST(LtcInputWorker, JumpWhileLockedCostsOneFrameAndStartsAFreshLock) {
    ScratchDir dir;
    std::vector<float> code = ltc_code({1, 0, 3, 0, LtcFrameRate::fps25}, 25 * 3);
    std::vector<float> later = ltc_code({2, 0, 0, 0, LtcFrameRate::fps25}, 25);
    // The code jumps, the signal does not: a transition at the splice.
    if ((code.back() < 0) == (later.front() < 0)) {
        for (float& x : later) x = -x;
    }
    code.insert(code.end(), later.begin(), later.end());
    auto host = ltc_host(dir, code);
    Harness h(host, ltc_in_binding());
    ASSERT_TRUE(h.worker->open_stream(0));
    std::uint64_t now = 0;
    run_frames(*host, h, now, 25 * 3 + 10);
    const auto sent = h.drain();
    ASSERT_FALSE(sent.empty());
    std::size_t jump = 0;
    while (jump < sent.size() && sent[jump].hours == 1) ++jump;
    ASSERT_LT(jump, sent.size());
    // 02:00:00:00 itself is the jump and is not sent; the next frame is a
    // fresh lock.
    EXPECT_EQ(sent[jump].frames, 1u);
    EXPECT_TRUE(sent[jump].first_after_lock);
    EXPECT_EQ(h.worker->summary().state, LtcInputState::locked);
    for (std::size_t i = jump + 1; i < sent.size(); ++i) EXPECT_FALSE(sent[i].first_after_lock);
}

TEST(LtcInputWorker, FullChannelOverrunAndUnplugLoseTheLock) {
    ScratchDir dir;
    auto host = ltc_host(dir, ltc_code({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * 20));
    Harness h(host, ltc_in_binding(), TimecodeRate::fps25, 4);
    ASSERT_TRUE(h.worker->open_stream(0));
    std::uint64_t now = 0;
    // The engine drains nothing: the fifth frame is refused.
    run_frames(*host, h, now, 53 + 4);
    EXPECT_EQ(h.worker->summary().state, LtcInputState::locked);
    run_frames(*host, h, now, 1);
    EXPECT_EQ(h.worker->summary().state, LtcInputState::lock_lost);
    EXPECT_EQ(h.drain().size(), 4u);
    // The lock is built again from one.
    run_frames(*host, h, now, 2);
    EXPECT_EQ(h.worker->summary().state, LtcInputState::locking);
    run_frames(*host, h, now, 1);
    EXPECT_EQ(h.worker->summary().state, LtcInputState::locked);
    const auto again = h.drain();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].first_after_lock);

    // More than 200 ms waiting is an overrun.
    host->pump(48000 / 4);
    ASSERT_TRUE(h.worker->capture_pass(now += 250));
    EXPECT_EQ(h.published().state, LtcInputState::lock_lost);
    EXPECT_EQ(h.published().last_error, std::string(kCaptureOverrun));

    // Pulled out: the pass loop ends and reopening says why.
    host->set_unplugged("LTC In", true);
    EXPECT_FALSE(h.worker->capture_pass(now += 40));
    h.worker->close_stream();
    EXPECT_FALSE(h.worker->open_stream(now));
    EXPECT_EQ(h.published().state, LtcInputState::device_unavailable);
    EXPECT_EQ(h.published().last_error, std::string(kDeviceUnavailable));
    host->set_unplugged("LTC In", false);
    EXPECT_TRUE(h.worker->open_stream(now));
}

bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// The thread body on a virtual input: it sleeps until the capture callback
// rings, decodes what came, hands each locked frame over (the first with a
// ring of the engine's wake-up), and ends as soon as its stop is rung.
TEST(LtcInputWorker, TheThreadDecodesCapturedBlocksAndEndsAtItsStop) {
    ScratchDir dir;
    const auto code = ltc_code({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * 20);
    auto host = ltc_host(dir, code);
    auto [tx, rx] = util::BoundedChannel<LtcFrameEvent>::make(kFrameChannelCapacity);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto bell = std::make_shared<util::Doorbell>();
    auto on_frame = std::make_shared<util::Wakeup>();
    auto shared = std::make_shared<SharedSummary>();
    WorkerSetup setup{ltc_in_binding(),
                      TimecodeRate::fps25,
                      [host] { return Result<std::shared_ptr<devio::Host>>(host); },
                      std::move(tx),
                      shared,
                      std::make_shared<util::ManualClock>(),
                      bell,
                      on_frame};
    std::thread thread([setup = std::move(setup), stop]() mutable { worker(std::move(setup), stop); });
    // Stops and joins the thread however the test ends.
    const std::unique_ptr<std::thread, std::function<void(std::thread*)>> ending(&thread, [&](std::thread* t) {
        stop->store(true);
        bell->ring();
        t->join();
    });
    ASSERT_TRUE(wait_for([&] { return host->open_streams() == 1; }));

    // A frame's length at a time, faster than real time; but a ring is
    // answered before the code moves on, as in real time it would be long
    // before the frames it rang for overran.
    const auto pump = [&](std::uint32_t samples) {
        const util::Doorbell::Ticket rang = bell->ticket();
        host->pump(samples);
        if (bell->ticket() == rang) return;
        wait_for([&] {
            std::lock_guard steps(shared->steps);
            return shared->worker == nullptr || !shared->worker->has_backlog();
        });
    };
    std::vector<LtcFrameEvent> sent;
    for (std::size_t pumped = 0; pumped + 1920 <= code.size() && sent.size() < 5; pumped += 1920) {
        pump(1920);
        while (auto frame = rx.try_recv()) sent.push_back(*frame);
    }
    ASSERT_GE(sent.size(), 5u);
    EXPECT_TRUE(sent[0].first_after_lock);
    EXPECT_TRUE(on_frame->wait_for(0ms, std::stop_token{}));
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].frames, sent[i - 1].frames + 1);

    // Frames within the lock leave the engine to its own pace: only a fresh
    // lock rings again.
    std::vector<LtcFrameEvent> later;
    for (int block = 0; block < 10; ++block) {
        pump(1920);
        while (auto frame = rx.try_recv()) later.push_back(*frame);
    }
    // A frame is sent before its ring: one that rang is in the channel now.
    const bool rung = on_frame->wait_for(0ms, std::stop_token{});
    while (auto frame = rx.try_recv()) later.push_back(*frame);
    ASSERT_FALSE(later.empty());
    const bool relocked = std::ranges::any_of(later, [](const LtcFrameEvent& e) { return e.first_after_lock; });
    if (!relocked) {
        EXPECT_FALSE(rung);
    }
}

TEST(LtcInputWorker, LevelsAndSignalWithoutCode) {
    auto host = devio::VirtualHost::from_json(
        R"({"mode":"manual","devices":[{"name":"Tone","output_channels":0,"input_channels":1,"input_tone_hz":1000,"input_level_dbfs":-0.1},
            {"name":"Quiet","output_channels":0,"input_channels":1}]})");
    ASSERT_TRUE(host);
    Harness tone(*host, {true, fingerprint_of("Tone", 1), std::nullopt, 0});
    Harness quiet(*host, {true, fingerprint_of("Quiet", 1), std::nullopt, 0});
    ASSERT_TRUE(tone.worker->open_stream(0));
    ASSERT_TRUE(quiet.worker->open_stream(0));
    std::uint64_t now = 0;
    for (int i = 0; i < 10; ++i) {
        (*host)->pump(480);
        now += 40;
        tone.worker->capture_pass(now);
        quiet.worker->capture_pass(now);
    }
    // Within 250 ms of the start no stale rule applies; then the level says.
    EXPECT_EQ(tone.published().state, LtcInputState::signal_present);
    EXPECT_TRUE(tone.published().clipping);
    EXPECT_NEAR(tone.published().level_dbfs, -0.1f, 0.05f);
    EXPECT_EQ(quiet.published().state, LtcInputState::no_signal);
    EXPECT_EQ(quiet.published().level_dbfs, -120.0f);
    EXPECT_FALSE(quiet.published().signal_present);
}

// --- the capture callback and its passes ------------------------------------------

// A device whose stream hands its callbacks to the test, which calls them on
// its own thread.
class HandFedDevice final : public InputOnlyDevice {
public:
    devio::InputDataCallback data;
    devio::StreamErrorCallback error;

    std::string id() const override { return "Hand fed"; }
    devio::DevioResult<devio::DeviceDescription> description() override { return devio::DeviceDescription{"Hand fed"}; }
    devio::DevioResult<std::vector<devio::SupportedInputConfigRange>> supported_input_configs() override {
        return std::vector<devio::SupportedInputConfigRange>{{2, 48000, 48000, devio::SampleFormat::I16}};
    }
    devio::DevioResult<std::unique_ptr<devio::InputStream>> build_input_stream(const devio::InputStreamConfig&,
                                                                               devio::InputDataCallback d,
                                                                               devio::StreamErrorCallback e) override {
        data = std::move(d);
        error = std::move(e);
        struct Idle final : devio::InputStream {
            devio::DevioResult<void> play() override { return {}; }
        };
        return std::make_unique<Idle>();
    }
};

// Every callback, through a lock, its loss, a forced and a conditional
// reset and a failure, decodes without allocating, freeing, locking or a
// system call; the doorbell it rings (for the lock and for frames left
// waiting) has nobody asleep on it here, which would cost a futex wake.
TEST(LtcCapture, TheCallbackNeverAllocatesLocksOrCallsTheSystem) {
    HandFedDevice device;
    auto bell = std::make_shared<util::Doorbell>();
    auto capture_state =
        std::make_shared<LtcCapture>(48000, TimecodeRate::fps25, std::make_shared<util::SystemClock>(), bell, 7200);
    auto stream = capture(device, {2, 48000, devio::SampleFormat::I16, std::nullopt}, 1, capture_state);
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(device.data);

    const std::vector<float> code = ltc_code({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * 8);
    std::vector<std::int16_t> stereo(code.size() * 2, 0);
    for (std::size_t i = 0; i < code.size(); ++i) stereo[2 * i + 1] = static_cast<std::int16_t>(code[i] * 32767.0f);

    std::size_t allocations = 0;
    std::size_t frees = 0;
    std::size_t system_calls = 0;
    std::size_t locks = 0;
    const auto counted = [&](const std::function<void()>& call) {
        const testing::ThreadCalls calls;
        const testing::ThreadLocks locked;
        call();
        allocations += calls.allocations();
        frees += calls.frees();
        system_calls += calls.system_calls();
        locks += locked.count();
    };
    const auto feed = [&](std::size_t from, std::size_t frames) {
        const devio::InputBuffer buffer{devio::SampleFormat::I16, 2, frames, stereo.data() + 2 * from};
        counted([&] { device.data(buffer); });
    };
    const auto take_all = [&] {
        std::vector<LtcCapture::Queued> taken;
        while (const auto* queued = capture_state->front()) {
            taken.push_back(*queued);
            capture_state->pop();
        }
        return taken;
    };

    std::size_t at = 0;
    const std::uint32_t rings_before = bell->ticket();
    // Three seconds: the rate is confirmed and the lock complete.
    for (; at < 48000 * 3; at += 512) feed(at, 512);
    EXPECT_EQ(capture_state->status().state, LtcInputState::locked);
    EXPECT_NE(bell->ticket(), rings_before);
    const auto locked = take_all();
    ASSERT_FALSE(locked.empty());
    EXPECT_TRUE(locked.front().event.first_after_lock);

    // A forced reset ends the lock: frames decoded before it is taken up
    // keep the old epoch, those after carry the new one.
    const std::uint32_t epoch = capture_state->request_reset(LtcInputState::lock_lost, std::nullopt);
    EXPECT_NE(epoch, locked.front().epoch);
    feed(at, 512);
    at += 512;
    EXPECT_EQ(capture_state->status().state, LtcInputState::lock_lost);
    for (; at < 48000 * 4; at += 512) feed(at, 512);
    const auto relocked = take_all();
    ASSERT_FALSE(relocked.empty());
    EXPECT_TRUE(relocked.front().event.first_after_lock);
    for (const auto& q : relocked) EXPECT_EQ(q.epoch, epoch);

    // A conditional reset taken up at once, and a whole buffer in one go.
    capture_state->request_reset(LtcInputState::lock_lost, capture_state->status().version);
    feed(at, 4800);
    at += 4800;
    const devio::DevioError lost{};
    counted([&] { device.error(lost); });
    EXPECT_TRUE(capture_state->failed());

    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(system_calls, 0u);
    EXPECT_EQ(locks, 0u);
}

// What a pass asks of the callback is taken up before the callback's next
// buffer, unless it was conditional on a status version that a decoded
// frame has since moved; a forced request waiting is never replaced by a
// conditional one.
TEST(LtcCapture, RequestsAreTakenUpAtTheNextBufferUnlessTheCodeMovedOn) {
    const std::vector<float> code = ltc_code({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * 4);
    struct Case {
        std::string_view name;
        bool forced;
        bool frame_decoded_since;  // between the pass's look and the request
        bool conditional_after;    // a conditional request follows before the buffer
        bool taken_up;
    };
    const Case cases[] = {
        {"conditional, nothing decoded since", false, false, false, true},
        {"conditional, a frame decoded since", false, true, false, false},
        {"forced, a frame decoded since", true, true, false, true},
        {"forced, then a conditional one", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LtcCapture capture_state(48000, TimecodeRate::fps25, std::make_shared<util::SystemClock>(), nullptr, 7200);
        const auto feed = [&](std::size_t from, std::size_t count) {
            capture_state.begin_buffer();
            for (std::size_t i = from; i < from + count; ++i) capture_state.push_sample(code[i]);
            capture_state.end_buffer();
        };
        // Into the third second: frames decode, and the lock is built.
        std::size_t at = 0;
        for (; at < 48000 * 2 + 4800; at += 480) feed(at, 480);
        ASSERT_NE(capture_state.status().state, LtcInputState::no_signal);
        const LtcCapture::Status looked = capture_state.status();
        if (c.frame_decoded_since) {
            for (std::size_t end = at + 1920; at < end; at += 480) feed(at, 480);
            ASSERT_NE(capture_state.status().version, looked.version);
        }
        capture_state.request_reset(LtcInputState::signal_present,
                                    c.forced ? std::nullopt : std::optional<std::uint32_t>(looked.version));
        if (c.conditional_after) capture_state.request_reset(LtcInputState::no_signal, looked.version);
        EXPECT_EQ(capture_state.requested_state(), LtcInputState::signal_present);
        const LtcCapture::Status before = capture_state.status();
        // A buffer too short to complete a frame.
        feed(at, 1);
        EXPECT_FALSE(capture_state.requested_state());
        const LtcCapture::Status after = capture_state.status();
        if (c.taken_up) {
            EXPECT_EQ(after.state, LtcInputState::signal_present);
            EXPECT_NE(after.version, before.version);
        } else {
            EXPECT_EQ(after.state, before.state);
            EXPECT_EQ(after.version, before.version);
        }
    }
}

// The worker's thread is rung for the first frame of a lock (to wake the
// engine) and when a frame has waited 150 ms of signal for a pass, once
// for each oldest frame; a pass at the tick's pace leaves it asleep.
TEST(LtcCapture, TheWorkerIsRungForANewLockAndForFramesLeftWaiting) {
    ScratchDir dir;
    auto host = ltc_host(dir, ltc_code({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * 12));
    auto [tx, rx] = util::BoundedChannel<LtcFrameEvent>::make(kFrameChannelCapacity);
    auto bell = std::make_shared<util::Doorbell>();
    LtcInputWorker worker(WorkerSetup{
        ltc_in_binding(), TimecodeRate::fps25, [host] { return Result<std::shared_ptr<devio::Host>>(host); },
        std::move(tx), std::make_shared<SharedSummary>(), std::make_shared<util::SystemClock>(), bell, nullptr});
    ASSERT_TRUE(worker.open_stream(0));
    std::uint64_t now = 0;
    auto rings = [&, last = bell->ticket()]() mutable {
        const std::uint32_t count = bell->ticket() - last;
        last = bell->ticket();
        return count;
    };
    // Locking, a pass every frame: no ring until the frame that locks.
    for (int i = 0; i < 53; ++i) {
        host->pump(1920);
        ASSERT_TRUE(worker.capture_pass(now += 40));
    }
    EXPECT_EQ(rings(), 0u);
    host->pump(1920);
    EXPECT_EQ(rings(), 1u);
    ASSERT_TRUE(worker.capture_pass(now += 40));
    ASSERT_EQ(rx.try_recv().value().first_after_lock, true);

    // Passes every 100 ms: frames wait less than 150 ms.
    for (int i = 0; i < 10; ++i) {
        host->pump(4800);
        ASSERT_TRUE(worker.capture_pass(now += 100));
    }
    EXPECT_EQ(rings(), 0u);
    while (rx.try_recv()) {
    }

    // No pass: one ring once the oldest frame has waited 150 ms (7200
    // samples), none more for it.
    host->pump(480);
    ASSERT_TRUE(worker.has_backlog());
    host->pump(7200 - 960);
    EXPECT_EQ(rings(), 0u);
    host->pump(960);
    EXPECT_EQ(rings(), 1u);
    // Short of an overrun (200 ms), which would drop them.
    for (int i = 0; i < 2; ++i) host->pump(480);
    EXPECT_EQ(rings(), 0u);
    ASSERT_TRUE(worker.capture_pass(now += 100));
    EXPECT_FALSE(worker.has_backlog());
    std::vector<LtcFrameEvent> sent;
    while (auto frame = rx.try_recv()) sent.push_back(*frame);
    ASSERT_GE(sent.size(), 5u);
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_FALSE(sent[i].first_after_lock);
    // The next frame left waiting rings again.
    host->pump(7200 + 1920);
    EXPECT_EQ(rings(), 1u);

    // A failed stream rings too.
    host->set_unplugged("LTC In", true);
    EXPECT_GE(rings(), 1u);
    EXPECT_TRUE(worker.has_backlog());
    EXPECT_FALSE(worker.capture_pass(now += 40));
}

// The engine's tick runs the worker's passes: the frames reach the channel
// with the thread asleep, and a tick that finds the thread in a step of its
// own goes on without waiting.
TEST(LtcCapture, TheTickTakesTheFramesAndNeverWaitsForTheWorker) {
    ScratchDir dir;
    const auto code = ltc_code({1, 0, 0, 0, LtcFrameRate::fps25}, 25 * 12);
    auto host = ltc_host(dir, code);
    auto [tx, rx] = util::BoundedChannel<LtcFrameEvent>::make(kFrameChannelCapacity);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto bell = std::make_shared<util::Doorbell>();
    auto shared = std::make_shared<SharedSummary>();
    // Time moves with the code pumped, so a loaded machine's stalls never
    // look like code that stopped.
    auto clock = std::make_shared<util::ManualClock>();
    std::thread thread(
        [setup = WorkerSetup{ltc_in_binding(), TimecodeRate::fps25,
                             [host] { return Result<std::shared_ptr<devio::Host>>(host); }, std::move(tx), shared,
                             clock, bell, nullptr},
         stop]() mutable { worker(std::move(setup), stop); });
    const std::unique_ptr<std::thread, std::function<void(std::thread*)>> ending(&thread, [&](std::thread* t) {
        stop->store(true);
        bell->ring();
        t->join();
    });
    ASSERT_TRUE(wait_for([&] { return host->open_streams() == 1; }));

    // The code arrives at the tick's pace, and a pass follows each step, as
    // the tick comes again 20 ms later: a pass that meets the thread at its
    // own pass leaves the frames to the next one. (Letting frames wait more
    // than 200 ms of signal would drop them as an overrun, which a loaded
    // machine must not cause here.)
    std::vector<LtcFrameEvent> sent;
    const auto step = [&](std::uint32_t samples) {
        host->pump(samples);
        clock->advance(std::chrono::milliseconds(samples / 48));
        ASSERT_TRUE(wait_for([&] { return tick_pass(*shared); }));
        while (auto frame = rx.try_recv()) sent.push_back(*frame);
    };
    // Locked, and the first frame handed on.
    for (std::size_t pumped = 0; sent.empty() && pumped < 48000 * 4; pumped += 1920) step(1920);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.front().first_after_lock);
    sent.clear();

    // Two frames a pass, taken by the tick, in order.
    for (std::size_t pass = 0; pass < 10; ++pass) step(3840);
    ASSERT_GE(sent.size(), 19u);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(Timecode::from_hmsf(sent[i].hours, sent[i].minutes, sent[i].seconds, sent[i].frames, sent[i].rate)
                      .frame_count,
                  Timecode::from_hmsf(sent[i - 1].hours, sent[i - 1].minutes, sent[i - 1].seconds, sent[i - 1].frames,
                                      sent[i - 1].rate)
                          .frame_count +
                      1);
        EXPECT_FALSE(sent[i].first_after_lock);
    }
    // The tick publishes the status too.
    EXPECT_TRUE(wait_for([&] {
        tick_pass(*shared);
        std::lock_guard lock(shared->mutex);
        return shared->summary.state == LtcInputState::locked;
    }));

    // The thread is in a step of its own: the tick passes nothing and goes on.
    std::mutex gate;
    std::unique_lock hold(gate);
    std::atomic<bool> held{false};
    std::thread holder([&] {
        std::lock_guard steps(shared->steps);
        held.store(true);
        std::lock_guard wait(gate);
    });
    const std::unique_ptr<std::thread, std::function<void(std::thread*)>> ending_holder(&holder, [&](std::thread* t) {
        if (hold.owns_lock()) hold.unlock();
        if (t->joinable()) t->join();
    });
    ASSERT_TRUE(wait_for([&] { return held.load(); }));
    host->pump(3840);
    tick_pass(*shared);
    EXPECT_FALSE(rx.try_recv().has_value());
    hold.unlock();
    holder.join();
    tick_pass(*shared);
    EXPECT_TRUE(rx.try_recv().has_value());
}

// --- the manager -------------------------------------------------------------------

// A worker body the test releases by hand; it publishes once it starts.
// A new binding as the engine takes one: the file it goes to, written,
// then taken.
Result<void> configure(LtcInput& input, const LtcInputConfig& config) {
    auto path = input.binding_file(config);
    if (!path) return fail(std::move(path.error()));
    if (auto saved = save_config_at(*path, config); !saved) return saved;
    input.take_binding(config);
    return {};
}

struct ScriptedWorkers {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int running = 0;
    int most_running = 0;
    bool release = false;
    std::vector<TimecodeRate> rates;

    auto body() {
        return [this](WorkerSetup setup, std::shared_ptr<const std::atomic<bool>> stop) {
            {
                std::lock_guard lock(mutex);
                ++started;
                ++running;
                most_running = std::max(most_running, running);
                rates.push_back(setup.configured_rate);
            }
            changed.notify_all();
            {
                std::lock_guard lock(setup.shared->mutex);
                setup.shared->summary.state = LtcInputState::no_signal;
            }
            std::unique_lock lock(mutex);
            // The stop flag is set without a notification: look again often.
            while (!(release && stop->load())) changed.wait_for(lock, 1ms);
            --running;
        };
    }
    void let_stopped_end() {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
    }
    bool wait_started(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return started >= n; });
    }
};

TEST(LtcInputManager, FollowsModeRateAndBindingAndNeverRunsTwoWorkers) {
    ScratchDir dir;
    ScriptedWorkers scripted;
    LtcInput input({dir.path(), nullptr, nullptr, scripted.body(), nullptr});
    EXPECT_EQ(input.summary().state, LtcInputState::disabled);
    EXPECT_FALSE(input.summary().last_error);

    ASSERT_TRUE(configure(input, {true, "input:0000000000000001", "Rack", 2}));
    input.update(TimecodeMode::internal, TimecodeRate::fps25);
    EXPECT_EQ(input.summary().state, LtcInputState::disabled);
    EXPECT_EQ(input.live_workers(), 0u);

    input.update(TimecodeMode::external_ltc, TimecodeRate::fps25);
    EXPECT_EQ(input.summary().state, LtcInputState::locking);
    ASSERT_TRUE(scripted.wait_started(1));
    ASSERT_TRUE(wait_for([&] {
        input.poll();
        return input.summary().state == LtcInputState::no_signal;
    }));
    input.update(TimecodeMode::external_ltc, TimecodeRate::fps25);
    EXPECT_EQ(scripted.started, 1);

    // A new rate restarts it, but only once the old worker has ended.
    input.update(TimecodeMode::external_ltc, TimecodeRate::fps30);
    for (int i = 0; i < 5; ++i) input.update(TimecodeMode::external_ltc, TimecodeRate::fps30);
    EXPECT_EQ(scripted.started, 1);
    scripted.let_stopped_end();
    ASSERT_TRUE(wait_for([&] {
        input.update(TimecodeMode::external_ltc, TimecodeRate::fps30);
        return scripted.started == 2;
    }));
    EXPECT_EQ(scripted.most_running, 1);
    EXPECT_EQ(scripted.rates.back(), TimecodeRate::fps30);

    // Configuring stops it; a refused configuration changes nothing.
    auto refused = configure(input, {true, "input:0000000000000001", "Rack", 300});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "LTC input channel is out of range");
    EXPECT_EQ(input.live_workers(), 1u);
    ASSERT_TRUE(configure(input, {true, std::nullopt, std::nullopt, 0}));
    input.update(TimecodeMode::external_ltc, TimecodeRate::fps30);
    EXPECT_EQ(input.summary().state, LtcInputState::no_device);
    EXPECT_TRUE(input.poll().empty());
    ASSERT_TRUE(wait_for([&] {
        input.update(TimecodeMode::external_ltc, TimecodeRate::fps30);
        return input.live_workers() == 0;
    }));
}

TEST(LtcInputManager, ABadBindingFileShowsAsError) {
    LtcInput none({std::nullopt, nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(none.summary().state, LtcInputState::error);
    EXPECT_EQ(none.summary().last_error, "Lumatrel configuration directory unavailable");
    EXPECT_EQ(configure(none, {}).error(), "Lumatrel configuration directory unavailable");

    ScratchDir dir;
    write_file(dir / "ltc-input.json", R"({"schema_version":2,"config":{"enabled":true}})");
    LtcInput newer({dir.path(), nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(newer.summary().state, LtcInputState::error);
    EXPECT_EQ(newer.summary().last_error, "Unsupported LTC input binding version");
    EXPECT_FALSE(newer.summary().config.enabled);
    newer.update(TimecodeMode::internal, TimecodeRate::fps25);
    EXPECT_EQ(newer.summary().state, LtcInputState::disabled);
}

TEST(LtcInputManager, PollTakesAtMostSixtyFourFrames) {
    ScratchDir dir;
    LtcInput input({dir.path(), nullptr, nullptr,
                    [](WorkerSetup setup, std::shared_ptr<const std::atomic<bool>> stop) {
                        for (std::uint32_t f = 0; f < 70; ++f) {
                            while (setup.frames.try_send(LtcFrameEvent{
                                       {}, 1, 0, 0, f % 25, TimecodeRate::fps25, false}) == util::SendStatus::Full) {
                                if (stop->load()) return;
                                std::this_thread::sleep_for(1ms);
                            }
                        }
                        while (!stop->load()) std::this_thread::sleep_for(1ms);
                    },
                    nullptr});
    ASSERT_TRUE(configure(input, {true, "input:0000000000000001", std::nullopt, 0}));
    input.update(TimecodeMode::external_ltc, TimecodeRate::fps25);
    std::size_t total = 0;
    ASSERT_TRUE(wait_for([&] {
        const auto frames = input.poll();
        EXPECT_LE(frames.size(), 64u);
        total += frames.size();
        return total == 70;
    }));
    input.stop();
    EXPECT_TRUE(input.poll().empty());
}

}  // namespace
}  // namespace tiberlin::timecode::ltc_input
