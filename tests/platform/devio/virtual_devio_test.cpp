/*
 * Drives the virtual audio host through JSON descriptions: what it lists, how injected failures
 * surface, how streams are pumped or run on their own, what gets recorded, and how the environment
 * selects it. A test usually builds a host, takes a device from it, builds a stream and plays it,
 * since no callback is expected before play(). In manual mode the test's own pump() calls run the
 * callbacks, so counts are exact; in realtime mode they arrive from elsewhere and the test has to
 * wait for them.
 */
#include "platform/devio/virtual_devio.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/devio/float_wav.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::platform::devio {
namespace {

using namespace std::chrono_literals;

// A description that fails to parse records a test failure and yields null, so callers that use
// the result directly must pass a valid one. The base path is handed on to from_json() and is
// empty by default.
std::shared_ptr<VirtualHost> host_of(const std::string& description, const std::filesystem::path& base = {}) {
    auto host = VirtualHost::from_json(description, base);
    EXPECT_TRUE(host.has_value()) << host.error();
    return host ? *host : nullptr;
}

// Takes the value of every description, so it suits only hosts whose devices all describe
// themselves.
std::vector<std::string> names_of(Host& host) {
    std::vector<std::string> names;
    auto devices = host.devices();
    EXPECT_TRUE(devices.has_value());
    for (auto& d : *devices) names.push_back(d->description().value().name);
    return names;
}

// Hands the callbacks over by move, so the caller keeps no copy through this helper. The caller
// owns the returned stream, and destroying it is how the tests end its callbacks.
std::unique_ptr<OutputStream> build(Device& device, OutputStreamConfig config, OutputDataCallback data,
                                    StreamErrorCallback error = {}) {
    auto stream = device.build_output_stream(config, std::move(data), std::move(error));
    EXPECT_TRUE(stream.has_value()) << stream.error().message;
    return stream ? std::move(*stream) : nullptr;
}

TEST(VirtualHost, ListsDevicesInDescriptionOrderWithTheirDefaultFlag) {
    // Zero output channels make a device that is listed but cannot play. Two devices carry the
    // default flag, to show which of them wins.
    auto host = host_of(R"({"devices":[
        {"name":"Desk","output_channels":8,"sample_rates":[44100,48000]},
        {"name":"Mic","output_channels":0},
        {"name":"Virtual Out","default":true},
        {"name":"Later Default","default":true}]})");
    EXPECT_EQ(host->name(), "virtual");
    EXPECT_EQ(names_of(*host), (std::vector<std::string>{"Desk", "Mic", "Virtual Out", "Later Default"}));

    auto devices = std::move(host->devices().value());
    EXPECT_TRUE(devices[0]->supports_output());
    EXPECT_FALSE(devices[1]->supports_output());
    // Each listed rate becomes a range of its own with equal bounds, so the gap between 44100 and
    // 48000 is not offered.
    EXPECT_EQ(devices[0]->supported_output_configs().value(),
              (std::vector<SupportedOutputConfigRange>{{8, 44100, 44100, SampleFormat::F32},
                                                       {8, 48000, 48000, SampleFormat::F32}}));
    EXPECT_TRUE(devices[1]->supported_output_configs().value().empty());
    // The first listed rate is the default one. The device below names neither channels nor rates
    // and gets 2 channels at 48000.
    EXPECT_EQ(devices[0]->default_output_config().value(), (OutputConfig{8, 44100, SampleFormat::F32}));
    EXPECT_EQ(devices[2]->default_output_config().value(), (OutputConfig{2, 48000, SampleFormat::F32}));

    // Of the two flagged devices the earlier one is chosen. Without a flag there is no default at
    // all, even when the host has a single device, as the last check shows.
    auto fallback = host->default_output_device();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->description().value().name, "Virtual Out");

    EXPECT_EQ(host_of(R"({"devices":[{"name":"A"}]})")->default_output_device(), nullptr);
}

TEST(VirtualHost, InjectedFailuresGiveErrorTextsAndOnlyTheDescriptionFaultIsAFault) {
    // Each device fails in one place only, so a check that fails points at the one call that
    // mishandled its injected error.
    auto host = host_of(R"({"devices":[
        {"name":"Describe","fail":["description"]},
        {"name":"Crash","fail":["description_fault"]},
        {"name":"Config","fail":["default_config"]},
        {"name":"Build","fail":["build_stream"]},
        {"name":"Start","fail":["start_stream"]},
        {"name":"Half","sample_format":"I16"}]})");
    auto devices = std::move(host->devices().value());

    const auto described = devices[0]->description();
    ASSERT_FALSE(described.has_value());
    EXPECT_FALSE(described.error().is_fault());
    EXPECT_NE(described.error().message.find("Describe"), std::string::npos);
    const auto crashed = devices[1]->description();
    ASSERT_FALSE(crashed.has_value());
    EXPECT_TRUE(crashed.error().is_fault());
    EXPECT_FALSE(crashed.error().message.empty());

    const auto config = devices[2]->default_output_config();
    ASSERT_FALSE(config.has_value());
    EXPECT_FALSE(config.error().is_fault());
    // The failure is limited to the default configuration; the list of supported ones still
    // answers.
    EXPECT_TRUE(devices[2]->supported_output_configs().has_value());

    const OutputStreamConfig stereo{2, 48000, std::nullopt};
    const auto built = devices[3]->build_output_stream(stereo, [](std::span<float>) {}, {});
    ASSERT_FALSE(built.has_value());
    EXPECT_FALSE(built.error().is_fault());

    // This failure shows up in play(), not while the stream is being built, so callers have to
    // check both results.
    auto start = devices[4]->build_output_stream(stereo, [](std::span<float>) {}, {});
    ASSERT_TRUE(start.has_value());
    const auto played = (*start)->play();
    ASSERT_FALSE(played.has_value());
    EXPECT_FALSE(played.error().message.empty());

    // A device of another sample format reports it and builds no f32 stream.
    EXPECT_EQ(sample_format_name(devices[5]->default_output_config().value().sample_format), "I16");
    const auto half = devices[5]->build_output_stream(stereo, [](std::span<float>) {}, {});
    ASSERT_FALSE(half.has_value());
    EXPECT_NE(half.error().message.find("I16"), std::string::npos);

    // The host-level no_default wins over the device's own default flag, and enumerate makes the
    // listing itself fail with an ordinary error.
    auto broken = host_of(R"({"devices":[{"name":"A","default":true}],"fail":["enumerate","no_default"]})");
    const auto listed = broken->devices();
    ASSERT_FALSE(listed.has_value());
    EXPECT_FALSE(listed.error().is_fault());
    EXPECT_FALSE(listed.error().message.empty());
    EXPECT_EQ(broken->default_output_device(), nullptr);
}

TEST(VirtualHost, StreamsRefuseConfigurationsTheDeviceDoesNotHave) {
    auto host = host_of(R"({"devices":[{"name":"Desk","output_channels":4,"sample_rates":[48000]}]})");
    auto device = std::move(host->devices().value().front());
    // In turn: more channels than the device's four, no channels, a rate it does not list, and an
    // explicit zero in the third field, where nullopt leaves the choice open. Asking for fewer
    // channels than the device has is allowed, as the pump test does with 2 of 8.
    for (const OutputStreamConfig config :
         {OutputStreamConfig{5, 48000, std::nullopt}, OutputStreamConfig{0, 48000, std::nullopt},
          OutputStreamConfig{2, 44100, std::nullopt}, OutputStreamConfig{2, 48000, 0u}}) {
        const auto built = device->build_output_stream(config, [](std::span<float>) {}, {});
        EXPECT_FALSE(built.has_value()) << config.channels << " @ " << config.sample_rate;
    }
}

TEST(VirtualHost, APumpCallsEveryPlayingStreamOnceWithExactlyTheFramesAsked) {
    auto host = host_of(R"({"mode":"manual","devices":[{"name":"Out","output_channels":8}]})");
    ASSERT_EQ(host->mode(), VirtualHost::Mode::manual);
    auto device = std::move(host->devices().value().front());
    // Declared before the streams, because the callbacks hold references to these vectors and
    // locals are destroyed in reverse order.
    std::vector<std::size_t> stereo_calls, octo_calls;
    auto stereo =
        build(*device, {2, 48000, std::nullopt}, [&](std::span<float> out) { stereo_calls.push_back(out.size()); });
    auto octo =
        build(*device, {8, 48000, std::nullopt}, [&](std::span<float> out) { octo_calls.push_back(out.size()); });

    EXPECT_EQ(host->pump(256), 0u);  // silent until played
    ASSERT_TRUE(stereo->play().has_value());
    EXPECT_EQ(host->pump(256), 1u);
    ASSERT_TRUE(octo->play().has_value());
    EXPECT_EQ(host->pump(100), 2u);
    // Spans count samples, not frames: 256 frames of 2 channels make 512, and 100 frames make 200
    // here and 800 for the 8-channel stream. pump() returns the number of streams it called, which
    // is why the second pump gave 1 and the third 2.
    EXPECT_EQ(stereo_calls, (std::vector<std::size_t>{512, 200}));
    EXPECT_EQ(octo_calls, (std::vector<std::size_t>{800}));
    EXPECT_EQ(host->open_streams(), 2u);

    // Destroying the stream takes it out of both the pump and the open count, while the other one
    // keeps playing.
    stereo.reset();
    EXPECT_EQ(host->pump(10), 1u);
    EXPECT_EQ(stereo_calls.size(), 2u);
    EXPECT_EQ(host->open_streams(), 1u);
}

TEST(VirtualHost, NoCallbackRunsAfterARealtimeStreamIsDropped) {
    // No mode is given, so the host runs in realtime.
    auto host = host_of(R"({"buffer_frames":64,"devices":[{"name":"Out"}]})");
    ASSERT_EQ(host->mode(), VirtualHost::Mode::realtime);
    EXPECT_EQ(host->pump(64), 0u);  // realtime streams are not pumped
    auto device = std::move(host->devices().value().front());

    // Shared between the test and the thread running the callback, hence atomic. They are declared
    // ahead of the stream so that they outlive its callback.
    std::atomic<int> calls{0};
    std::atomic<bool> dropped{false};
    std::atomic<bool> called_after_drop{false};
    std::atomic<std::size_t> size{0};
    auto stream = build(*device, {2, 48000, std::nullopt}, [&](std::span<float> out) {
        if (dropped) called_after_drop = true;
        size = out.size();
        std::this_thread::sleep_for(1ms);  // a drop usually lands mid-callback
        // Counted after the sleep, so a callback still running once the drop has returned would
        // raise the count later and be noticed.
        ++calls;
    });
    ASSERT_TRUE(stream->play().has_value());
    // Waits for five callbacks but gives up after 5000 sleeps of 1 ms, so a stream that never
    // starts fails the test instead of hanging it.
    for (int i = 0; i < 5000 && calls < 5; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(calls.load(), 5) << "the realtime thread never called back";
    EXPECT_EQ(size.load(), 128u);

    // The order matters: reset() has to return before the flag is set, since callbacks may still
    // run until then. Setting the flag first would report those as late calls.
    stream.reset();
    dropped = true;
    const int at_drop = calls;
    // A period is 64 frames at 48000 Hz, about 1.3 ms, so roughly fifteen further callbacks would
    // fit in this wait.
    std::this_thread::sleep_for(20ms);  // more than ten buffer periods
    EXPECT_EQ(calls.load(), at_drop);
    EXPECT_FALSE(called_after_drop.load());
}

TEST(VirtualHost, DroppingAStreamReleasesItsCallbacks) {
    auto host = host_of(R"({"mode":"manual","devices":[{"name":"Out"}]})");
    auto device = std::move(host->devices().value().front());
    auto owned = std::make_shared<int>(1);
    auto stream = build(*device, {2, 48000, std::nullopt}, [owned](std::span<float>) {});
    // One reference is the test's own and one sits in the stored callback; a leftover copy
    // elsewhere would show up as a third.
    EXPECT_EQ(owned.use_count(), 2);
    stream.reset();
    EXPECT_EQ(owned.use_count(), 1);
}

TEST(VirtualHost, RecordsWhatItsStreamsRenderRelativeToTheDescription) {
    testing::ScratchDir dir;
    const auto description = dir / "audio.json";
    // The recording has a relative name, and the test later finds it beside the description file,
    // not in the working directory.
    std::ofstream(description) << R"({"mode":"manual","devices":[{"name":"Out","record":"out.wav"}]})";
    auto host = VirtualHost::from_file(description);
    ASSERT_TRUE(host.has_value()) << host.error();
    auto device = std::move((*host)->devices().value().front());
    // Lives outside the loop, so the second stream goes on counting where the first stopped and
    // the file shows the order of the writes.
    float next = 0.0f;
    const auto counting = [&next](std::span<float> out) {
        for (float& s : out) s = next++;
    };
    // The stream is destroyed at the end of each pass, so the second one reopens a finished
    // recording.
    for (int stream_number = 0; stream_number < 2; ++stream_number) {
        auto stream = build(*device, {2, 48000, std::nullopt}, counting);
        ASSERT_TRUE(stream->play().has_value());
        (*host)->pump(3);
    }
    // Both streams appended to the one recording.
    auto wav = read_float_wav(dir / "out.wav");
    ASSERT_TRUE(wav.has_value()) << wav.error();
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->sample_rate, 48000u);
    // Two streams of 3 frames with 2 channels give 12 samples, valued 0 to 11. Had the second
    // stream restarted the file, only 6 would remain, beginning at 6.
    ASSERT_EQ(wav->samples.size(), 12u);
    for (std::size_t i = 0; i < wav->samples.size(); ++i) EXPECT_EQ(wav->samples[i], static_cast<float>(i));
}

TEST(VirtualHost, AMalformedOrMissingDescriptionFileIsAnErrorNamingIt) {
    testing::ScratchDir dir;
    struct Case {
        const char* text;
        const char* says;
    };
    // Each text breaks one rule and is paired with a fragment the message must contain: a position
    // for the syntax error, otherwise the offending value or key.
    const Case cases[] = {
        {R"({"devices":[{"name":"A",}]})", "line 1"},
        {R"({"devices":[{"name":"A","output_channels":"two"}]})", "\"two\""},
        {R"({"devices":[{"name":"A","fail":["melt"]}]})", "melt"},
        {R"({"devices":[{"name":"A","sample_format":"F16"}]})", "F16"},
        {R"({"devices":[{"name":"A","sample_rates":[]}]})", "sample_rates"},
        {R"({"mode":"manual"})", "devices"},
    };
    for (const auto& c : cases) {
        const auto path = dir / "audio.json";
        // Opening the stream truncates the file, so every case replaces the one before it.
        std::ofstream(path) << c.text;
        const auto host = VirtualHost::from_file(path);
        ASSERT_FALSE(host.has_value()) << c.text;
        EXPECT_NE(host.error().find(path.string()), std::string::npos) << host.error();
        EXPECT_NE(host.error().find(c.says), std::string::npos) << host.error();
    }
    const auto missing = VirtualHost::from_file(dir / "none.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find((dir / "none.json").string()), std::string::npos) << missing.error();
}

// Sets an environment variable for one test.
class ScopedDevioVariable {
public:
    // A value of nullopt removes the variable for the object's lifetime. The old value is copied
    // into a string because setenv() may invalidate the pointer that getenv() returned.
    ScopedDevioVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Distinguishes a variable that was unset from one that held a value, and puts back whichever
    // it was.
    ~ScopedDevioVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name has to outlive this object.
    const char* name_;
    std::optional<std::string> old_;
};

// The selection the process environment makes, read as the engine reads it.
HostSelection host_selection_from_environment() {
    return host_selection_from([](std::string_view name) -> std::optional<std::string> {
        // A string_view need not end in a null character, which getenv() requires, so the name is
        // copied first.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
}

// Reads the environment anew on every call, so the test can change the variable between calls.
Result<std::shared_ptr<Host>> default_host() { return host_for(host_selection_from_environment()); }

TEST(DevioHostSelection, TheEnvironmentNamesTheVirtualHostsDescription) {
    testing::ScratchDir dir;
    const auto description = dir / "audio.json";
    std::ofstream(description) << R"({"devices":[{"name":"From File","default":true}]})";
    {
        ScopedDevioVariable variable(kVirtualAudioVariable, description.string());
        const HostSelection selection = host_selection_from_environment();
        EXPECT_EQ(selection.kind, HostKind::virtual_host);
        EXPECT_EQ(selection.description_path, description.string());
        auto host = default_host();
        ASSERT_TRUE(host.has_value()) << host.error();
        EXPECT_EQ((*host)->name(), "virtual");
        EXPECT_EQ(names_of(**host), (std::vector<std::string>{"From File"}));
        // Compares pointers: a second request with the same selection yields the very same host
        // object.
        EXPECT_EQ(default_host().value(), *host);  // one per process
    }
    {
        ScopedDevioVariable variable(kVirtualAudioVariable, (dir / "none.json").string());
        // A description that cannot be read is an error; the selection does not fall back to the
        // system host.
        EXPECT_FALSE(default_host().has_value());
    }
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedDevioVariable variable(kVirtualAudioVariable, value);
        EXPECT_EQ(host_selection_from_environment().kind, HostKind::system);
        EXPECT_EQ(default_host().value(), system_host());
    }
}

}  // namespace
}  // namespace tiberlin::platform::devio
