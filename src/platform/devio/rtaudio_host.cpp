// The machine's audio through RtAudio: ALSA on Linux, CoreAudio on macOS.
//
// RtAudio reports errors by throwing, prints warnings to standard error
// unless told not to, and hands errors of an open stream to a plain function
// without user data. Standard error carries our log, so warnings are turned
// off on every RtAudio object and ALSA's own complaints are silenced; every
// call is wrapped, an RtAudio error of a stream operation counting as an
// ordinary failure and anything thrown by a query as a fault (the device
// went away between the listing and the query). Stream errors are routed by
// thread: to the call into RtAudio that is running on the thread, else to
// the stream whose audio thread it is.
//
// Each query makes its own RtAudio object and nothing is cached: the list
// is read afresh every time. A device is known by its index in the list.

#include <fmt/format.h>
#include <rtaudio/RtAudio.h>

#if !defined(__APPLE__)
#include <alsa/asoundlib.h>
#endif

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "util/utf8.hpp"
#include "platform/devio/devio.hpp"

namespace tiberlin::platform::devio {

namespace {

#if defined(__APPLE__)
constexpr RtAudio::Api kRtAudioApi = RtAudio::MACOSX_CORE;
#else
constexpr RtAudio::Api kRtAudioApi = RtAudio::LINUX_ALSA;
#endif

// Frames per callback when the caller asks for the default.
constexpr unsigned int kRtAudioDefaultBufferFrames = 512;
constexpr std::uint32_t kRtAudioPreferredRate = 48000;

#if !defined(__APPLE__)
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}
#endif

DevioResult<std::unique_ptr<RtAudio>> open_rtaudio() {
#if !defined(__APPLE__)
    static std::once_flag quiet_once;
    std::call_once(quiet_once, [] { snd_lib_error_set_handler(&quiet_alsa_errors); });
#endif
    try {
        auto rt = std::make_unique<RtAudio>(kRtAudioApi);
        rt->showWarnings(false);
        return rt;
    } catch (const std::exception& e) {
        return devio_fault(fmt::format("RtAudio could not start: {}", e.what()));
    } catch (...) {
        return devio_fault("RtAudio could not start");
    }
}

// Runs a query on a fresh RtAudio object; whatever it throws is a fault.
template <class F>
auto rtaudio_query(F&& query) -> DevioResult<typename std::invoke_result_t<F, RtAudio&>::value_type> {
    auto rt = open_rtaudio();
    if (!rt) return std::unexpected(std::move(rt.error()));
    try {
        return query(**rt);
    } catch (const std::exception& e) {
        return devio_fault(e.what());
    } catch (...) {
        return devio_fault("RtAudio failed");
    }
}

// What the audio thread of one open stream needs.
struct RtStreamState {
    std::uint32_t channels = 0;
    OutputDataCallback data;
    InputDataCallback input;
    StreamErrorCallback error;
};

// The stream whose audio thread this is (set by its data callback), and the
// error of the call into RtAudio running on this thread, if one is running.
thread_local RtStreamState* t_rtaudio_stream = nullptr;
thread_local std::optional<std::string>* t_rtaudio_call_error = nullptr;

int rtaudio_render(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void* user) {
    auto* stream = static_cast<RtStreamState*>(user);
    t_rtaudio_stream = stream;
    std::span<float> buffer(static_cast<float*>(output), static_cast<std::size_t>(frames) * stream->channels);
    try {
        stream->data(buffer);
    } catch (...) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
    }
    return 0;
}

// RtAudio converts every device's samples to f32 for us.
int rtaudio_capture(void*, void* input, unsigned int frames, double, RtAudioStreamStatus, void* user) {
    auto* stream = static_cast<RtStreamState*>(user);
    t_rtaudio_stream = stream;
    if (input == nullptr) return 0;
    try {
        stream->input(InputBuffer{SampleFormat::F32, stream->channels, frames, input});
    } catch (...) {
        // A capture callback that throws loses that buffer only.
    }
    return 0;
}

void rtaudio_stream_error(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    if (t_rtaudio_call_error) {
        if (!*t_rtaudio_call_error) *t_rtaudio_call_error = text;
        return;
    }
    if (t_rtaudio_stream && t_rtaudio_stream->error) {
        try {
            t_rtaudio_stream->error(DevioError{DevioError::Kind::failure, text});
        } catch (...) {
            // Nobody is left to tell.
        }
    }
}

// Collects the errors RtAudio reports through its callback while a call
// into it runs on this thread.
class RtAudioCall {
public:
    RtAudioCall() : outer_(std::exchange(t_rtaudio_call_error, &error_)) {}
    ~RtAudioCall() { t_rtaudio_call_error = outer_; }
    RtAudioCall(const RtAudioCall&) = delete;
    RtAudioCall& operator=(const RtAudioCall&) = delete;
    std::optional<std::string>& error() { return error_; }

private:
    std::optional<std::string> error_;
    std::optional<std::string>* outer_;
};

template <class Base>
class RtAudioStream final : public Base {
public:
    RtAudioStream(std::unique_ptr<RtAudio> rt, std::unique_ptr<RtStreamState> state)
        : state_(std::move(state)), rt_(std::move(rt)) {}

    ~RtAudioStream() override {
        RtAudioCall call;
        // Closing joins the audio thread: no callback runs after this.
        try {
            if (rt_->isStreamRunning()) rt_->abortStream();
        } catch (...) {
        }
        try {
            if (rt_->isStreamOpen()) rt_->closeStream();
        } catch (...) {
        }
        rt_.reset();
    }

    DevioResult<void> play() override {
        RtAudioCall call;
        try {
            rt_->startStream();
        } catch (const RtAudioError& e) {
            return devio_failure(e.getMessage());
        } catch (const std::exception& e) {
            return devio_fault(e.what());
        } catch (...) {
            return devio_fault("RtAudio failed to start the stream");
        }
        if (call.error()) return devio_failure(*call.error());
        return {};
    }

private:
    std::unique_ptr<RtStreamState> state_;
    std::unique_ptr<RtAudio> rt_;  // declared last: closed before the state its thread reads
};

class RtAudioDevice final : public Device {
public:
    explicit RtAudioDevice(unsigned int index) : index_(index) {}

    std::string id() const override { return std::to_string(index_); }

    DevioResult<DeviceDescription> description() override {
        auto info = device_info();
        if (!info) return std::unexpected(std::move(info.error()));
        if (info->name.empty()) return devio_failure(fmt::format("Audio device {} could not be read", index_));
        return DeviceDescription{info->name};
    }

    bool supports_output() override {
        auto info = device_info();
        return info && info->outputChannels > 0;
    }

    // RtAudio converts sample formats itself, so every device plays f32.
    DevioResult<std::vector<SupportedOutputConfigRange>> supported_output_configs() override {
        auto info = probed_info();
        if (!info) return std::unexpected(std::move(info.error()));
        std::vector<SupportedOutputConfigRange> ranges;
        if (info->outputChannels == 0) return ranges;
        for (const unsigned int rate : info->sampleRates)
            ranges.push_back({info->outputChannels, rate, rate, SampleFormat::F32});
        return ranges;
    }

    DevioResult<OutputConfig> default_output_config() override {
        auto info = probed_info();
        if (!info) return std::unexpected(std::move(info.error()));
        if (info->outputChannels == 0)
            return devio_failure(fmt::format("Audio device '{}' has no output channels", info->name));
        const auto& rates = info->sampleRates;
        const auto offers = [&](unsigned int rate) {
            return std::find(rates.begin(), rates.end(), rate) != rates.end();
        };
        std::uint32_t rate = 0;
        if (info->preferredSampleRate != 0 && (rates.empty() || offers(info->preferredSampleRate))) {
            rate = info->preferredSampleRate;
        } else if (offers(kRtAudioPreferredRate)) {
            rate = kRtAudioPreferredRate;
        } else if (!rates.empty()) {
            rate = rates.front();
        } else {
            return devio_failure(fmt::format("Audio device '{}' reports no sample rates", info->name));
        }
        return OutputConfig{info->outputChannels, rate, SampleFormat::F32};
    }

    DevioResult<std::unique_ptr<OutputStream>> build_output_stream(const OutputStreamConfig& config,
                                                                   OutputDataCallback data,
                                                                   StreamErrorCallback error) override {
        if (config.channels == 0 || config.sample_rate == 0)
            return devio_failure(fmt::format("Cannot open {} channels at {} Hz", config.channels, config.sample_rate));
        auto rt = open_rtaudio();
        if (!rt) return std::unexpected(std::move(rt.error()));
        auto state = std::make_unique<RtStreamState>();
        state->channels = config.channels;
        state->data = std::move(data);
        state->error = std::move(error);

        if (auto opened = open_stream(**rt, true, config.channels, config.sample_rate, config.buffer_frames,
                                      *state);
            !opened)
            return std::unexpected(std::move(opened.error()));
        return std::make_unique<RtAudioStream<OutputStream>>(std::move(*rt), std::move(state));
    }

    bool supports_input() override {
        auto info = device_info();
        return info && info->inputChannels > 0;
    }

    DevioResult<std::vector<SupportedInputConfigRange>> supported_input_configs() override {
        auto info = probed_info();
        if (!info) return std::unexpected(std::move(info.error()));
        std::vector<SupportedInputConfigRange> ranges;
        if (info->inputChannels == 0) return ranges;
        for (const unsigned int rate : info->sampleRates)
            ranges.push_back({info->inputChannels, rate, rate, SampleFormat::F32});
        return ranges;
    }

    DevioResult<std::unique_ptr<InputStream>> build_input_stream(const InputStreamConfig& config,
                                                                 InputDataCallback data,
                                                                 StreamErrorCallback error) override {
        if (config.channels == 0 || config.sample_rate == 0 || config.sample_format != SampleFormat::F32)
            return devio_failure(fmt::format("Cannot capture {} channels of {} at {} Hz", config.channels,
                                             sample_format_name(config.sample_format), config.sample_rate));
        auto rt = open_rtaudio();
        if (!rt) return std::unexpected(std::move(rt.error()));
        auto state = std::make_unique<RtStreamState>();
        state->channels = config.channels;
        state->input = std::move(data);
        state->error = std::move(error);

        if (auto opened = open_stream(**rt, false, config.channels, config.sample_rate, config.buffer_frames,
                                      *state);
            !opened)
            return std::unexpected(std::move(opened.error()));
        return std::make_unique<RtAudioStream<InputStream>>(std::move(*rt), std::move(state));
    }

private:
    // Opens an f32 output or input stream of this device on `rt`.
    DevioResult<void> open_stream(RtAudio& rt, bool output, std::uint32_t channels, std::uint32_t sample_rate,
                                  std::optional<std::uint32_t> buffer_frames, RtStreamState& state) {
        RtAudio::StreamParameters parameters;
        parameters.deviceId = index_;
        parameters.nChannels = channels;
        parameters.firstChannel = 0;
        unsigned int frames = buffer_frames.value_or(kRtAudioDefaultBufferFrames);
        RtAudio::StreamOptions options;
        options.streamName = output ? "Tiberlin" : "Tiberlin LTC input";
        RtAudioCall call;
        try {
            rt.openStream(output ? &parameters : nullptr, output ? nullptr : &parameters, RTAUDIO_FLOAT32, sample_rate,
                          &frames, output ? &rtaudio_render : &rtaudio_capture, &state, &options,
                          &rtaudio_stream_error);
        } catch (const RtAudioError& e) {
            return devio_failure(e.getMessage());
        } catch (const std::exception& e) {
            return devio_fault(e.what());
        } catch (...) {
            return devio_fault("RtAudio failed to open the stream");
        }
        if (call.error()) return devio_failure(*call.error());
        if (!rt.isStreamOpen()) return devio_failure("The audio stream could not be opened");
        return {};
    }

    // The name is the driver's bytes: it becomes UTF-8 text here, so the
    // inventory, device choice by name and every reply use the same text.
    DevioResult<RtAudio::DeviceInfo> device_info() {
        auto info = rtaudio_query(
            [this](RtAudio& rt) -> DevioResult<RtAudio::DeviceInfo> { return rt.getDeviceInfo(index_); });
        if (info) info->name = util::lossy_utf8(info->name);
        return info;
    }
    DevioResult<RtAudio::DeviceInfo> probed_info() {
        auto info = device_info();
        if (info && !info->probed)
            return devio_failure(fmt::format("Audio device '{}' could not be probed", info->name));
        return info;
    }

    unsigned int index_;
};

class RtAudioHost final : public Host {
public:
    std::string name() const override { return "rtaudio-" + RtAudio::getApiName(kRtAudioApi); }

    DevioResult<std::vector<std::unique_ptr<Device>>> devices() override {
        auto count = device_count();
        if (!count) return std::unexpected(std::move(count.error()));
        std::vector<std::unique_ptr<Device>> devices;
        for (unsigned int i = 0; i < *count; ++i) devices.push_back(std::make_unique<RtAudioDevice>(i));
        return devices;
    }

    // RtAudio answers 0 even when there are no devices: then there is none.
    std::unique_ptr<Device> default_output_device() override {
        auto index = rtaudio_query([](RtAudio& rt) -> DevioResult<std::optional<unsigned int>> {
            const unsigned int count = rt.getDeviceCount();
            if (count == 0) return std::nullopt;
            const unsigned int index = rt.getDefaultOutputDevice();
            if (index >= count) return std::nullopt;
            return index;
        });
        if (!index || !*index) return nullptr;
        return std::make_unique<RtAudioDevice>(**index);
    }

private:
    static DevioResult<unsigned int> device_count() {
        return rtaudio_query([](RtAudio& rt) -> DevioResult<unsigned int> { return rt.getDeviceCount(); });
    }
};

}  // namespace

std::shared_ptr<Host> system_host() {
    static const std::shared_ptr<Host> host = std::make_shared<RtAudioHost>();
    return host;
}

}  // namespace tiberlin::platform::devio
