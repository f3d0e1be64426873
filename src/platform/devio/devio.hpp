#pragma once
// The audio device layer: a host lists the machine's audio devices in order
// and names its default output device; a device describes itself (which can
// fail), says whether it offers output, lists the output configurations it
// supports and its default one, and builds output streams. Two hosts stand
// behind it: the machine's audio through RtAudio (system_host()) and a
// virtual one that tests and sound-less runs use (virtual_devio.hpp);
// host_for() takes the one the environment selects.
//
// An output stream renders interleaved f32 samples through its data callback
// on a thread of the host. It is silent until play(); dropping it stops it,
// and once its destructor has returned neither of its callbacks is called
// again. A callback must not drop its own stream.
//
// Nothing here throws to the caller. A failure is a text, marked as a fault
// when the platform library threw where it should not (a device that went
// away in the middle of a query), so that callers can guard against a broken
// device without mistaking ordinary refusals for one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tiberlin::platform::devio {

struct DevioError {
    enum class Kind : std::uint8_t { failure, fault };
    Kind kind = Kind::failure;
    std::string message;

    bool is_fault() const { return kind == Kind::fault; }
};

template <class T>
using DevioResult = std::expected<T, DevioError>;

inline std::unexpected<DevioError> devio_failure(std::string message) {
    return std::unexpected(DevioError{DevioError::Kind::failure, std::move(message)});
}
inline std::unexpected<DevioError> devio_fault(std::string message) {
    return std::unexpected(DevioError{DevioError::Kind::fault, std::move(message)});
}

// Sample formats as devices report them, named "I8", "I16", "I24", "I32",
// "F32", "F64", "U8", "U16".
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, F32, F64, U8, U16 };

// Bytes of one sample (I24 packed in three).
std::size_t sample_format_bytes(SampleFormat format);

std::string_view sample_format_name(SampleFormat format);
std::optional<SampleFormat> sample_format_from_name(std::string_view name);

struct DeviceDescription {
    std::string name;
};

// Output configurations a device supports: one channel count and sample
// format over a range of sample rates.
struct SupportedOutputConfigRange {
    std::uint32_t channels = 0;
    std::uint32_t min_sample_rate = 0;
    std::uint32_t max_sample_rate = 0;
    SampleFormat sample_format = SampleFormat::F32;

    bool contains(std::uint32_t sample_rate) const {
        return min_sample_rate <= sample_rate && sample_rate <= max_sample_rate;
    }
    bool operator==(const SupportedOutputConfigRange&) const = default;
};

struct OutputConfig {
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat sample_format = SampleFormat::F32;

    bool operator==(const OutputConfig&) const = default;
};

// What an output stream is built with. Its samples are interleaved f32.
struct OutputStreamConfig {
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
    // Frames per callback; none: the host's default buffer size.
    std::optional<std::uint32_t> buffer_frames;
};

// Fills the whole buffer (frames × channels interleaved samples) on the
// host's audio thread: no locks that the engine holds, no allocation, no I/O.
using OutputDataCallback = std::move_only_function<void(std::span<float> interleaved)>;
// Reports a failure of a running stream (the device went away), on a thread
// of the host.
using StreamErrorCallback = std::move_only_function<void(const DevioError& error)>;

class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Starts calling the data callback.
    virtual DevioResult<void> play() = 0;
};

// Input configurations a device supports, as for output.
using SupportedInputConfigRange = SupportedOutputConfigRange;

// How a device that lists single rates offers them: one range per rate, none without channels.
std::vector<SupportedOutputConfigRange> one_range_per_rate(std::uint32_t channels, std::span<const std::uint32_t> rates,
                                                           SampleFormat format);

// What an input stream is built with: its samples come in the given format.
struct InputStreamConfig {
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat sample_format = SampleFormat::F32;
    // Frames per callback; none: the host's default buffer size.
    std::optional<std::uint32_t> buffer_frames;
};

// One buffer of captured audio: `frames` frames of `channels` interleaved
// samples of `format`, valid only during the callback.
struct InputBuffer {
    SampleFormat format = SampleFormat::F32;
    std::uint32_t channels = 0;
    std::size_t frames = 0;
    const void* data = nullptr;
};

// Takes each captured buffer on the host's audio thread: no locks that the
// engine holds, no allocation, no I/O.
using InputDataCallback = std::move_only_function<void(const InputBuffer& buffer)>;

// Captures until dropped; silent until play(). Once its destructor has
// returned neither of its callbacks is called again.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual DevioResult<void> play() = 0;
};

class Device {
public:
    virtual ~Device() = default;
    // Names the device within its host: two device objects of one host with
    // the same id stand for the same device (the default output device and
    // its entry in the list, say).
    virtual std::string id() const = 0;
    virtual DevioResult<DeviceDescription> description() = 0;
    // Whether the device has output channels at all.
    virtual bool supports_output() = 0;
    virtual DevioResult<std::vector<SupportedOutputConfigRange>> supported_output_configs() = 0;
    virtual DevioResult<OutputConfig> default_output_config() = 0;
    virtual DevioResult<std::unique_ptr<OutputStream>> build_output_stream(const OutputStreamConfig& config,
                                                                           OutputDataCallback data,
                                                                           StreamErrorCallback error) = 0;

    // The input side; a device without one captures nothing.
    virtual bool supports_input() { return false; }
    virtual DevioResult<std::vector<SupportedInputConfigRange>> supported_input_configs() {
        return std::vector<SupportedInputConfigRange>{};
    }
    virtual DevioResult<std::unique_ptr<InputStream>> build_input_stream(const InputStreamConfig& config,
                                                                         InputDataCallback data,
                                                                         StreamErrorCallback error);
};

class Host {
public:
    virtual ~Host() = default;
    virtual std::string name() const = 0;
    // Every device, in the host's order (input-only devices included).
    virtual DevioResult<std::vector<std::unique_ptr<Device>>> devices() = 0;
    // None when the host has no default output device.
    virtual std::unique_ptr<Device> default_output_device() = 0;
};

// The machine's audio, through RtAudio; shared by the whole process.
std::shared_ptr<Host> system_host();

// Names a virtual host's description file; when set (and not empty) the
// process plays on that host instead of the machine's audio.
inline constexpr const char* kVirtualAudioVariable = "TIBERLIN_VIRTUAL_AUDIO";

enum class HostKind : std::uint8_t { system, virtual_host };

struct HostSelection {
    HostKind kind = HostKind::system;
    std::string description_path;  // for the virtual host
};

// Which host the environment selects, reading the variable through `lookup`.
HostSelection host_selection_from(const std::function<std::optional<std::string>(std::string_view)>& lookup);

// The host of a selection: the machine's audio, or the virtual host of the
// description file, made once per process for one file (an unreadable or
// malformed file is an error that names it; the next call tries again).
Result<std::shared_ptr<Host>> host_for(const HostSelection& selection);

// A device's output channel count: the largest channel count among its
// supported output configurations, 0 when it offers none. Whatever finds an
// output device again by its fingerprint takes its count from here, so that
// every user derives the same fingerprint for the same device.
DevioResult<std::uint32_t> output_channel_count(Device& device);

// The configuration every output stream of the engine asks a device for
// first: among its f32 ranges of 1 to 32 channels, one containing 48000 Hz
// beats one that does not, then strictly more channels wins; the rate is
// 48000 Hz when the range has it, else the range's rate nearest to it. None
// when no range fits or the ranges cannot be listed: the caller then falls
// back to the device's default configuration.
std::optional<OutputConfig> preferred_output_config(Device& device);

}  // namespace tiberlin::platform::devio
