/*
 * Simulates an audio host from a JSON description, so that streams can play, record, capture and
 * fail on cue without hardware. The JSON is parsed and checked once into a shared state; device
 * objects are light handles holding that state and an index. Building a stream makes a core, owned
 * by the stream object and listed weakly in the host. The core's callbacks are driven by its own
 * thread in realtime mode, or by `pump` in manual mode. Host bookkeeping has one mutex and each
 * core another for its callbacks; the host's is released before a core's is taken.
 */
#include "platform/devio/virtual_devio.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "json/json.hpp"
#include "platform/devio/float_wav.hpp"
#include "util/file_read.hpp"

namespace tiberlin::platform::devio {

namespace {

// Points at which a device can be told to fail: a listed value makes the matching call return an
// error instead of doing its work.
enum class VirtualDeviceFailure : std::uint8_t {
    description,
    description_fault,
    default_config,
    build_stream,
    start_stream
};
enum class VirtualHostFailure : std::uint8_t { enumerate, no_default };

// One device as the JSON gives it. The members are filled by the JSON mapping further down, except
// the two parsed formats at the end, which check_description derives from the format names.
struct VirtualDeviceEntry {
    // Also the key for unplugging and for finding streams to fail, so entries with the same name
    // are unplugged and failed together.
    std::string name;
    std::uint32_t output_channels = 2;
    std::vector<std::uint32_t> sample_rates{48000};
    bool is_default = false;
    std::string sample_format = "F32";
    // A WAV file that output streams append what they play to, joined to the description's folder.
    std::optional<std::string> record;
    // A file (relative to the description's folder) the device is plugged
    // in only while it exists, looked at on every listing: how a test pulls
    // a device out of another process and puts it back.
    std::optional<std::string> plugged_while;
    std::vector<VirtualDeviceFailure> fail;
    // The input side: channels (0: none), rates (none: `sample_rates`),
    // format, and what it captures: a float WAV file (played once, or round
    // and round), else a sine tone, else silence.
    std::uint32_t input_channels = 0;
    // Absent and empty differ: absent falls back to `sample_rates`, while an empty list is
    // returned as it is, and check_description rejects it for a device with input channels.
    std::optional<std::vector<std::uint32_t>> input_sample_rates;
    std::string input_sample_format = "F32";
    std::optional<std::string> input_wav;
    bool input_loop = false;
    std::optional<float> input_tone_hz;
    float input_level_dbfs = -20.0f;

    // Filled in when the description is checked.
    SampleFormat format = SampleFormat::F32;
    // `format` and this one hold the parsed forms of the two format names. Stream building
    // compares against these, so a description has to pass check_description before a device uses
    // it.
    SampleFormat input_format = SampleFormat::F32;

    const std::vector<std::uint32_t>& input_rates() const {
        return input_sample_rates ? *input_sample_rates : sample_rates;
    }

    bool fails(VirtualDeviceFailure failure) const {
        return std::find(fail.begin(), fail.end(), failure) != fail.end();
    }
};

struct VirtualAudioDescription {
    std::vector<VirtualDeviceEntry> devices;
    std::vector<VirtualHostFailure> fail;
    VirtualHost::Mode mode = VirtualHost::Mode::realtime;
    std::uint32_t buffer_frames = 512;

    bool fails(VirtualHostFailure failure) const { return std::find(fail.begin(), fail.end(), failure) != fail.end(); }
};

}  // namespace

}  // namespace tiberlin::platform::devio

namespace tiberlin::json {

// No enumerator is named here: the strings stand in the order in which the enumerators are
// declared, so the two lists must change together.
TIBERLIN_JSON_DESCRIBE_ENUM(platform::devio::VirtualDeviceFailure, "VirtualDeviceFailure", "description",
                            "description_fault", "default_config", "build_stream", "start_stream");

TIBERLIN_JSON_DESCRIBE_ENUM(platform::devio::VirtualHostFailure, "VirtualHostFailure", "enumerate", "no_default");
TIBERLIN_JSON_DESCRIBE_ENUM(platform::devio::VirtualHost::Mode, "VirtualHostMode", "manual", "realtime");

// The defaults given here repeat the member initialisers of the struct, so a changed default has
// to be changed in both places.
TIBERLIN_JSON_DESCRIBE(platform::devio::VirtualDeviceEntry, "VirtualDevice",
                       member("name", &T::name),
                       member("output_channels", &T::output_channels).default_to(2),
                       member("sample_rates", &T::sample_rates).default_to({48000}),
                       member("default", &T::is_default).defaulted(),
                       member("sample_format", &T::sample_format).default_to("F32"),
                       member("record", &T::record).defaulted(),
                       member("plugged_while", &T::plugged_while).defaulted(),
                       member("fail", &T::fail).defaulted(),
                       member("input_channels", &T::input_channels).defaulted(),
                       member("input_sample_rates", &T::input_sample_rates).defaulted(),
                       member("input_sample_format", &T::input_sample_format).default_to("F32"),
                       member("input_wav", &T::input_wav).defaulted(),
                       member("input_loop", &T::input_loop).defaulted(),
                       member("input_tone_hz", &T::input_tone_hz).defaulted(),
                       member("input_level_dbfs", &T::input_level_dbfs).default_to(-20.0f));

TIBERLIN_JSON_DESCRIBE(platform::devio::VirtualAudioDescription, "VirtualAudioDescription",
                       member("devices", &T::devices),
                       member("fail", &T::fail).defaulted(),
                       member("mode", &T::mode).default_to(platform::devio::VirtualHost::Mode::realtime),
                       member("buffer_frames", &T::buffer_frames).default_to(512));

}  // namespace tiberlin::json

namespace tiberlin::platform::devio {

namespace {

// One stream, shared by its stream object, the host's list and its
// realtime thread.
struct VirtualStreamCore {
    std::string device_name;
    // The width the stream was opened with, which may be less than the device has, such as 1 on a
    // two-channel device.
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t buffer_frames = 0;

    // Held while the callbacks run, so that a dropped stream is never
    // called back once its destructor has taken it.
    std::mutex render_mutex;
    // Goes false once, in the stream's destructor. The core can outlive its stream for a moment,
    // because `live_streams` hands out owning pointers, and this flag then stops `render` and
    // `fail_with`.
    bool alive = true;
    // Set by `play`. A stream that is built but not yet played is already in the host's list, and
    // `render` skips it because of this flag.
    bool playing = false;
    bool failed = false;  // unplugged or failed: no more callbacks
    OutputDataCallback data;
    StreamErrorCallback error;
    std::optional<FloatWavWriter> recorder;
    // Interleaved float samples, frames times channels, refilled for each callback. Input streams
    // use it as the work area before conversion to their own format.
    std::vector<float> buffer;

    // An input stream: what it captures, and the buffer in its format.
    bool is_input = false;
    InputDataCallback input;
    SampleFormat input_format = SampleFormat::F32;
    std::vector<float> source;  // interleaved, `source_channels` wide
    // Zero means that no file was loaded, which is how `capture` chooses between file and tone.
    std::uint32_t source_channels = 0;
    bool source_loops = false;
    std::optional<float> tone_hz;
    float tone_amplitude = 0.0f;
    std::uint64_t position = 0;  // frames captured so far
    // Overwritten by the next capture, so the pointer given to the input callback is good only
    // during that call.
    std::vector<unsigned char> captured;

    // Guards `stopping` alone. It is released before `render` takes `render_mutex`, so the two are
    // not held together.
    std::mutex thread_mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;

    // Both callers, `render` and `fail_with`, hold `render_mutex`. The error callback therefore
    // runs under that lock, and must not call anything that takes it again for the same stream,
    // such as `pump` or `open_streams`.
    void report(DevioError failure) {
        if (!error) return;
        try {
            error(failure);
        } catch (...) {
            // A failing error callback has nobody left to tell.
        }
    }

    // One callback of `frames` frames; false when the stream is not playing.
    bool render(std::uint32_t frames) {
        std::lock_guard lock(render_mutex);
        // Checked under the lock, so a stream that is destroyed or unplugged meanwhile is either
        // finished with its callback or never enters it.
        if (!alive || !playing || failed) return false;
        if (is_input) {
            capture(frames);
            return true;
        }
        // Starts as silence, so samples the callback leaves unwritten are played and recorded as
        // zeros.
        buffer.assign(static_cast<std::size_t>(frames) * channels, 0.0f);
        try {
            data(buffer);
        } catch (const std::exception& e) {
            // The callback may have thrown halfway through, so its partial output is wiped and the
            // recording gets a full period of silence in its place. `failed` stays false: the
            // stream is called again next period.
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            report({DevioError::Kind::fault, fmt::format("Virtual stream callback failed: {}", e.what())});
        } catch (...) {
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            report({DevioError::Kind::fault, "Virtual stream callback failed"});
        }
        if (recorder) {
            if (auto written = recorder->append(buffer); !written) {
                // The recorder is dropped at the first write error, so the error is reported once
                // and not on every period. Playback goes on without recording.
                recorder.reset();
                report({DevioError::Kind::failure, written.error()});
            }
        }
        return true;
    }

    // The next `frames` frames of the source, in the stream's format.
    void capture(std::uint32_t frames) {
        buffer.assign(static_cast<std::size_t>(frames) * channels, 0.0f);
        // `position` advances in the loop header, so it also counts frames skipped by `continue`.
        // It carries on across calls, which keeps file and tone seamless from one buffer to the
        // next.
        for (std::uint32_t f = 0; f < frames; ++f, ++position) {
            float* frame = buffer.data() + static_cast<std::size_t>(f) * channels;
            if (source_channels > 0) {
                const std::uint64_t length = source.size() / source_channels;
                // An empty file, or one played once and now finished, leaves the zeros from the
                // assign above. Testing for length 0 first also protects the modulo below.
                if (length == 0 || (!source_loops && position >= length)) continue;
                // Index of the frame's first sample. With a looping stereo file of 1000 frames and
                // position 1500, the frame is 500 and the index 1000.
                const std::uint64_t at = (position % length) * source_channels;
                // Channels are matched by number. Extra file channels are ignored, and stream
                // channels beyond those of the file stay silent: a mono file fills only channel 0.
                for (std::uint32_t c = 0; c < channels && c < source_channels; ++c) frame[c] = source[at + c];
            } else if (tone_hz) {
                // Time comes from the running frame count, not from adding up steps, so rounding
                // errors do not build up and the phase continues between buffers.
                const double t = static_cast<double>(position) / sample_rate;
                const auto v = static_cast<float>(std::sin(2.0 * std::numbers::pi * *tone_hz * t) * tone_amplitude);
                for (std::uint32_t c = 0; c < channels; ++c) frame[c] = v;
            }
        }
        const std::size_t width = sample_format_bytes(input_format);
        // Zero bytes are laid down first because encode_sample writes nothing for the formats it
        // does not convert.
        captured.assign(buffer.size() * width, 0);
        for (std::size_t i = 0; i < buffer.size(); ++i) encode_sample(buffer[i], captured.data() + i * width);
        try {
            input(InputBuffer{input_format, channels, frames, captured.data()});
        } catch (...) {
            report({DevioError::Kind::fault, "Virtual input callback failed"});
        }
    }

    // Writes one sample in the stream's format at `out`, which must have room for that format's
    // width.
    void encode_sample(float x, unsigned char* out) const {
        const double v = std::clamp(static_cast<double>(x), -1.0, 1.0);
        // Copies bytes instead of storing through a typed pointer, since `out` points into a plain
        // byte buffer.
        const auto put = [out](auto value) { std::memcpy(out, &value, sizeof value); };
        switch (input_format) {
            case SampleFormat::F32:
                // The float formats take the sample unclamped, so 1.5 passes through as 1.5; the
                // integer formats use the clamped `v`.
                put(x);
                break;
            case SampleFormat::F64:
                put(static_cast<double>(x));
                break;
            case SampleFormat::I16:
                // -1.0 gives -32768 and 0.5 gives 16384. 1.0 would give 32768, one more than the
                // type holds, so it is clamped to 32767 before the cast.
                put(static_cast<std::int16_t>(std::clamp(v * 32768.0, -32768.0, 32767.0)));
                break;
            case SampleFormat::U16:
                // The same scale moved up by half the range: -1.0 becomes 0, 0.0 becomes 32768,
                // and 1.0 is clamped from 65536 to 65535.
                put(static_cast<std::uint16_t>(std::clamp(v * 32768.0 + 32768.0, 0.0, 65535.0)));
                break;
            case SampleFormat::I32:
                // Done in double, which holds 2147483647 exactly; a float would round it up to
                // 2147483648, outside the type's range.
                put(static_cast<std::int32_t>(std::clamp(v * 2147483648.0, -2147483648.0, 2147483647.0)));
                break;
            default:
                break;  // other formats capture silence
        }
    }

    // The device went away or the stream broke: no more callbacks, and the
    // error callback says so once.
    void fail_with(const std::string& text) {
        std::lock_guard lock(render_mutex);
        if (!alive || failed) return;
        // Set before reporting and never reset, so a second failure is silent. A device plugged in
        // again does not revive its old streams; new ones have to be built.
        failed = true;
        report({DevioError::Kind::failure, text});
    }

    // Calls back once per buffer period until stopped; late wake-ups catch
    // up, a long stall (a debugger) does not make a burst.
    void run_realtime() {
        // Linux allows 15 characters for a thread name, and this one has 13.
        pthread_setname_np(pthread_self(), "devio-virtual");
        using Clock = std::chrono::steady_clock;
        // The time one buffer lasts: 512 frames at 48000 Hz give about 10.67 ms. A zero buffer
        // size or rate would break this, and both are refused before a stream is built.
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(buffer_frames) / sample_rate));
        auto next = Clock::now();
        while (true) {
            // The deadline moves on from the previous deadline, not from the current time, so
            // small delays do not add up to drift.
            next += period;
            // More than ten periods behind, about 107 ms at 512 frames and 48000 Hz, the missed
            // periods are dropped and the schedule restarts from now.
            if (Clock::now() - next > 10 * period) next = Clock::now();
            {
                std::unique_lock lock(thread_mutex);
                // Returns true only when stopping. For a deadline already past it returns at once,
                // and that is how missed periods are caught up.
                if (wake.wait_until(lock, next, [this] { return stopping; })) return;
            }
            render(buffer_frames);
        }
    }
};

}  // namespace

// Shared by the host, its devices and its streams, so it lives as long as the last of them. After
// from_json the description is only read, so it needs no lock; `mutex` guards the stream list and
// the unplugged names.
struct VirtualHost::State {
    VirtualAudioDescription description;
    std::filesystem::path base_dir;

    mutable std::mutex mutex;
    // Weak, so the list does not keep a destroyed stream's core alive.
    std::vector<std::weak_ptr<VirtualStreamCore>> streams;
    // The transparent comparison lets a string_view be looked up without building a string.
    std::set<std::string, std::less<>> unplugged;

    bool is_unplugged(std::string_view name) const {
        std::lock_guard lock(mutex);
        return unplugged.contains(name);
    }

    // Drops expired entries, then returns owning pointers to the rest. The lock covers only this
    // snapshot: callers render or fail the cores after it is released, so a callback can query or
    // change the host without blocking on its own thread.
    std::vector<std::shared_ptr<VirtualStreamCore>> live_streams() {
        std::lock_guard lock(mutex);
        std::erase_if(streams, [](const std::weak_ptr<VirtualStreamCore>& weak) { return weak.expired(); });
        std::vector<std::shared_ptr<VirtualStreamCore>> live;
        for (const auto& weak : streams) {
            // A core can still expire between the clean-up above and this point, hence the test.
            if (auto core = weak.lock()) live.push_back(std::move(core));
        }
        return live;
    }
};

namespace {

// Serves both directions with one body. Whether it plays or captures is recorded in the core, and
// `Base` only selects the interface.
template <class Base>
class VirtualStream final : public Base {
public:
    VirtualStream(std::shared_ptr<VirtualHost::State> host, std::shared_ptr<VirtualStreamCore> core, bool fail_start)
        : host_(std::move(host)), core_(std::move(core)), fail_start_(fail_start) {}

    // The order matters: the thread is stopped and joined first, and only then is the core closed
    // under `render_mutex`. Joining with that mutex held would deadlock, since the thread may need
    // it to finish its last `render`.
    ~VirtualStream() override {
        {
            std::lock_guard lock(core_->thread_mutex);
            // Set under `thread_mutex`, so the thread cannot test the flag, miss the wake-up and
            // then sleep out the rest of its period.
            core_->stopping = true;
        }
        core_->wake.notify_all();
        if (core_->thread.joinable()) core_->thread.join();
        OutputDataCallback data;
        InputDataCallback input;
        StreamErrorCallback error;
        {
            std::lock_guard lock(core_->render_mutex);
            core_->alive = false;
            core_->playing = false;
            data = std::move(core_->data);
            input = std::move(core_->input);
            error = std::move(core_->error);
            core_->recorder.reset();
        }
        // The callbacks (and whatever they own) go here, outside the lock.
    }

    // Enables callbacks and, in realtime mode, starts the thread. Calling it again keeps the
    // running thread; in manual mode nothing is called until `pump`.
    DevioResult<void> play() override {
        if (fail_start_)
            return devio_failure(fmt::format("Virtual device '{}': cannot start stream", core_->device_name));
        {
            std::lock_guard lock(core_->render_mutex);
            core_->playing = true;
        }
        if (host_->description.mode == VirtualHost::Mode::realtime && !core_->thread.joinable()) {
            try {
                // The thread holds its own share of the core, not a pointer to this stream object.
                core_->thread = std::thread([core = core_] { core->run_realtime(); });
            } catch (const std::system_error& e) {
                return devio_failure(
                    fmt::format("Virtual device '{}': cannot start stream thread: {}", core_->device_name, e.what()));
            }
        }
        return {};
    }

private:
    std::shared_ptr<VirtualHost::State> host_;
    std::shared_ptr<VirtualStreamCore> core_;
    bool fail_start_;
};

// A handle to one entry of the description. It keeps no copy of the unplugged state but asks the
// host, so a handle obtained earlier notices a later unplugging.
class VirtualDevice final : public Device {
public:
    VirtualDevice(std::shared_ptr<VirtualHost::State> host, std::size_t index)
        : host_(std::move(host)), index_(index) {}

    // The place in the description, not in the listing, so ids do not shift: with the second of
    // three devices unplugged, the others are still \"0\" and \"2\".
    std::string id() const override { return std::to_string(index_); }

    DevioResult<DeviceDescription> description() override {
        if (entry().fails(VirtualDeviceFailure::description_fault))
            return devio_fault(fmt::format("Virtual device '{}': description query crashed", entry().name));
        if (entry().fails(VirtualDeviceFailure::description))
            return devio_failure(fmt::format("Virtual device '{}': description unavailable", entry().name));
        return DeviceDescription{entry().name};
    }

    bool supports_output() override { return entry().output_channels > 0; }

    DevioResult<std::vector<SupportedOutputConfigRange>> supported_output_configs() override {
        return one_range_per_rate(entry().output_channels, entry().sample_rates, entry().format);
    }

    DevioResult<OutputConfig> default_output_config() override {
        if (entry().fails(VirtualDeviceFailure::default_config))
            return devio_failure(
                fmt::format("Virtual device '{}': default output configuration unavailable", entry().name));
        if (entry().output_channels == 0)
            return devio_failure(fmt::format("Virtual device '{}' has no output channels", entry().name));
        // The first listed rate is the default one. check_description rejects an empty list, so
        // `front` has an element.
        return OutputConfig{entry().output_channels, entry().sample_rates.front(), entry().format};
    }

    // Checks the request against the entry, prepares the core completely, and registers it last.
    // An early return therefore leaves nothing in the host's list.
    DevioResult<std::unique_ptr<OutputStream>> build_output_stream(const OutputStreamConfig& config,
                                                                   OutputDataCallback data,
                                                                   StreamErrorCallback error) override {
        const VirtualDeviceEntry& d = entry();
        if (d.fails(VirtualDeviceFailure::build_stream))
            return devio_failure(fmt::format("Virtual device '{}': cannot build stream", d.name));
        // The core renders float samples only, so a device described with another format can be
        // listed but not opened for output.
        if (d.format != SampleFormat::F32)
            return devio_failure(
                fmt::format("Virtual device '{}' offers {} samples, not F32", d.name, sample_format_name(d.format)));
        if (config.channels == 0 || config.channels > d.output_channels)
            return devio_failure(fmt::format("Virtual device '{}' cannot play {} channels (it has {})", d.name,
                                             config.channels, d.output_channels));
        if (std::find(d.sample_rates.begin(), d.sample_rates.end(), config.sample_rate) == d.sample_rates.end())
            return devio_failure(fmt::format("Virtual device '{}' does not play at {} Hz", d.name, config.sample_rate));
        auto made = new_core(config.channels, config.sample_rate, config.buffer_frames);
        if (!made) return std::unexpected(std::move(made.error()));
        std::shared_ptr<VirtualStreamCore> core = std::move(*made);
        core->data = std::move(data);
        core->error = std::move(error);
        if (d.record) {
            // The WAV writer takes a 16-bit channel count. Without this test the cast would wrap,
            // and 65537 channels would become 1.
            if (config.channels > 0xFFFF)
                return devio_failure(
                    fmt::format("Virtual device '{}' cannot record {} channels", d.name, config.channels));
            auto recorder = FloatWavWriter::open_append(
                host_->base_dir / *d.record, static_cast<std::uint16_t>(config.channels), config.sample_rate);
            if (!recorder) return devio_failure(recorder.error());
            core->recorder.emplace(std::move(*recorder));
        }
        {
            std::lock_guard lock(host_->mutex);
            host_->streams.push_back(core);
        }
        return std::make_unique<VirtualStream<OutputStream>>(host_, std::move(core),
                                                             d.fails(VirtualDeviceFailure::start_stream));
    }

    bool supports_input() override { return entry().input_channels > 0 && !host_->is_unplugged(entry().name); }

    DevioResult<std::vector<SupportedInputConfigRange>> supported_input_configs() override {
        if (host_->is_unplugged(entry().name))
            return devio_failure(fmt::format("Virtual device '{}' is unplugged", entry().name));
        return one_range_per_rate(entry().input_channels, entry().input_rates(), entry().input_format);
    }

    DevioResult<std::unique_ptr<InputStream>> build_input_stream(const InputStreamConfig& config,
                                                                 InputDataCallback data,
                                                                 StreamErrorCallback error) override {
        const VirtualDeviceEntry& d = entry();
        if (host_->is_unplugged(d.name)) return devio_failure(fmt::format("Virtual device '{}' is unplugged", d.name));
        if (d.fails(VirtualDeviceFailure::build_stream))
            return devio_failure(fmt::format("Virtual device '{}': cannot build stream", d.name));
        // The format must match exactly, because the callback receives the device's own format and
        // no conversion is offered.
        if (config.sample_format != d.input_format)
            return devio_failure(fmt::format("Virtual device '{}' captures {} samples, not {}", d.name,
                                             sample_format_name(d.input_format),
                                             sample_format_name(config.sample_format)));
        if (config.channels == 0 || config.channels > d.input_channels)
            return devio_failure(fmt::format("Virtual device '{}' cannot capture {} channels (it has {})", d.name,
                                             config.channels, d.input_channels));
        const auto& rates = d.input_rates();
        if (std::find(rates.begin(), rates.end(), config.sample_rate) == rates.end())
            return devio_failure(
                fmt::format("Virtual device '{}' does not capture at {} Hz", d.name, config.sample_rate));
        auto made = new_core(config.channels, config.sample_rate, config.buffer_frames);
        if (!made) return std::unexpected(std::move(made.error()));
        std::shared_ptr<VirtualStreamCore> core = std::move(*made);
        core->is_input = true;
        core->input = std::move(data);
        core->error = std::move(error);
        core->input_format = d.input_format;
        // A file takes precedence over a tone. With neither, the source stays empty and the stream
        // captures silence.
        if (d.input_wav) {
            auto wav = read_float_wav(host_->base_dir / *d.input_wav);
            if (!wav) return devio_failure(wav.error());
            core->source = std::move(wav->samples);
            core->source_channels = wav->channels;
            // File frames are delivered one per stream frame, without resampling.
            core->source_loops = d.input_loop;
        } else if (d.input_tone_hz) {
            core->tone_hz = d.input_tone_hz;
            // Decibels to peak amplitude: -20 gives 0.1 and 0 gives 1.0.
            core->tone_amplitude = std::pow(10.0f, d.input_level_dbfs / 20.0f);
        }
        {
            std::lock_guard lock(host_->mutex);
            host_->streams.push_back(core);
        }
        return std::make_unique<VirtualStream<InputStream>>(host_, std::move(core),
                                                            d.fails(VirtualDeviceFailure::start_stream));
    }

private:
    const VirtualDeviceEntry& entry() const { return host_->description.devices[index_]; }

    // A stream of this device, before its callbacks are set.
    DevioResult<std::shared_ptr<VirtualStreamCore>> new_core(std::uint32_t channels, std::uint32_t sample_rate,
                                                             std::optional<std::uint32_t> buffer_frames) const {
        // A size asked for by the caller wins over the description's. An explicit 0 is refused
        // rather than replaced by the default.
        const std::uint32_t frames = buffer_frames.value_or(host_->description.buffer_frames);
        if (frames == 0) return devio_failure(fmt::format("Virtual device '{}': buffer of 0 frames", entry().name));
        auto core = std::make_shared<VirtualStreamCore>();
        core->device_name = entry().name;
        core->channels = channels;
        core->sample_rate = sample_rate;
        core->buffer_frames = frames;
        return core;
    }

    std::shared_ptr<VirtualHost::State> host_;
    std::size_t index_;
};

// Rejects values the streams cannot work with and fills in the parsed formats. It stops at the
// first problem, so a description that failed may be only partly filled in.
Result<void> check_description(VirtualAudioDescription& description) {
    // Zero frames would make the realtime period zero, and the thread would spin.
    if (description.buffer_frames == 0) return fail("buffer_frames must be > 0");
    for (auto& device : description.devices) {
        auto format = sample_format_from_name(device.sample_format);
        if (!format) {
            return fail(
                fmt::format("device '{}': unknown sample_format '{}' (one of I8, I16, I24, I32, F32, F64, U8, U16)",
                            device.name, device.sample_format));
        }
        device.format = *format;
        if (device.sample_rates.empty()) return fail(fmt::format("device '{}' lists no sample_rates", device.name));
        // The rate is a divisor in both the period and the tone's time.
        if (std::find(device.sample_rates.begin(), device.sample_rates.end(), 0u) != device.sample_rates.end())
            return fail(fmt::format("device '{}': a sample rate of 0", device.name));
        auto input_format = sample_format_from_name(device.input_sample_format);
        if (!input_format) {
            return fail(
                fmt::format("device '{}': unknown input_sample_format '{}'", device.name, device.input_sample_format));
        }
        device.input_format = *input_format;
        const auto& input_rates = device.input_rates();
        // Input rates matter only for a device that has input channels, so others may list none.
        if (device.input_channels > 0 &&
            (input_rates.empty() || std::find(input_rates.begin(), input_rates.end(), 0u) != input_rates.end()))
            return fail(fmt::format("device '{}': input_sample_rates must be non-zero rates", device.name));
        // The finite test is needed as well, because infinity is greater than zero.
        if (device.input_tone_hz && !(std::isfinite(*device.input_tone_hz) && *device.input_tone_hz > 0.0f))
            return fail(fmt::format("device '{}': input_tone_hz must be a positive number", device.name));
    }
    return {};
}

}  // namespace

// The host is created only after parsing and checking have both succeeded, so callers get a usable
// host or an error text.
Result<std::shared_ptr<VirtualHost>> VirtualHost::from_json(std::string_view text,
                                                            const std::filesystem::path& base_dir) {
    auto description = json::from_text<VirtualAudioDescription>(text);
    if (!description) return fail(std::move(description.error()));
    if (auto checked = check_description(*description); !checked) return fail(std::move(checked.error()));
    auto state = std::make_shared<State>();
    state->description = std::move(*description);
    state->base_dir = base_dir;
    return std::make_shared<VirtualHost>(std::move(state));
}

Result<std::shared_ptr<VirtualHost>> VirtualHost::from_file(const std::filesystem::path& path) {
    // Reads at most 1 MiB.
    auto text = util::read_regular_file(
        path, {.max_bytes = std::uint64_t{1} << 20, .too_large_text = "Virtual audio description is too large"});
    if (!text)
        return fail(fmt::format("Cannot read virtual audio description '{}': {}", path.string(), text.error().message));
    // The file's own folder becomes the base for the recording, input and plug files it names.
    auto host = from_json(*text, path.parent_path());
    if (!host) return fail(fmt::format("Virtual audio description '{}' is malformed: {}", path.string(), host.error()));
    return host;
}

VirtualHost::VirtualHost(std::shared_ptr<State> state) : state_(std::move(state)) {}

VirtualHost::~VirtualHost() = default;

VirtualHost::Mode VirtualHost::mode() const { return state_->description.mode; }

// Runs one callback of `frames` frames on each playing stream, on the caller's thread, and returns
// how many were called. In realtime mode it does nothing, since the streams' threads already drive
// them.
std::size_t VirtualHost::pump(std::uint32_t frames) {
    if (state_->description.mode != Mode::manual) return 0;
    std::size_t called = 0;
    for (const auto& core : state_->live_streams()) {
        if (core->render(frames)) ++called;
    }
    return called;
}

// Counts streams whose objects still exist, including those not yet played and those that have
// failed.
std::size_t VirtualHost::open_streams() const {
    std::size_t open = 0;
    for (const auto& core : state_->live_streams()) {
        std::lock_guard lock(core->render_mutex);
        if (core->alive) ++open;
    }
    return open;
}

std::string VirtualHost::name() const { return "virtual"; }

DevioResult<std::vector<std::unique_ptr<Device>>> VirtualHost::devices() {
    if (state_->description.fails(VirtualHostFailure::enumerate))
        return devio_failure("Virtual audio host: device enumeration failed");
    for (const auto& device : state_->description.devices) {
        if (!device.plugged_while) continue;
        std::error_code ec;
        // With the error code form a failed lookup does not throw; it yields false, and the device
        // counts as unplugged.
        const bool present = std::filesystem::exists(state_->base_dir / *device.plugged_while, ec);
        // Acts only on a change: a missing file and a device still plugged in are both false, so
        // it is unplugged now. For these devices the file overrides an earlier `set_unplugged` at
        // the next listing.
        if (present == state_->is_unplugged(device.name)) set_unplugged(device.name, !present);
    }
    std::vector<std::unique_ptr<Device>> devices;
    for (std::size_t i = 0; i < state_->description.devices.size(); ++i) {
        if (state_->is_unplugged(state_->description.devices[i].name)) continue;
        devices.push_back(std::make_unique<VirtualDevice>(state_, i));
    }
    return devices;
}

// Unplugging also fails the device's streams; plugging in only makes it available again.
void VirtualHost::set_unplugged(std::string_view device_name, bool unplugged) {
    {
        std::lock_guard lock(state_->mutex);
        if (unplugged) {
            state_->unplugged.emplace(device_name);
        } else {
            state_->unplugged.erase(std::string(device_name));
        }
    }
    // Runs after the block above has released the mutex, because `fail_streams` takes the same one
    // through `live_streams` and it is not recursive.
    if (unplugged) fail_streams(device_name, fmt::format("Virtual device '{}' was unplugged", device_name));
}

// Fails every live stream of the named device, with the error callbacks running on the calling
// thread. The count is of matching streams, so one that had already failed is counted too.
std::size_t VirtualHost::fail_streams(std::string_view device_name, const std::string& text) {
    std::size_t failed = 0;
    for (const auto& core : state_->live_streams()) {
        if (core->device_name != device_name) continue;
        core->fail_with(text);
        ++failed;
    }
    return failed;
}

// The first entry marked as default wins when several are. Null means there is none, or that the
// description asks for that case.
std::unique_ptr<Device> VirtualHost::default_output_device() {
    if (state_->description.fails(VirtualHostFailure::no_default)) return nullptr;
    const auto& devices = state_->description.devices;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].is_default) return std::make_unique<VirtualDevice>(state_, i);
    }
    return nullptr;
}

}  // namespace tiberlin::platform::devio
