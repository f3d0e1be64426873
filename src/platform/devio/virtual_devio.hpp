#pragma once
// A host of made-up audio devices, for tests and for an engine run on a
// machine without sound hardware. The devices come from a JSON description:
//
//   {"devices": [{"name": "Virtual Out", "output_channels": 2,
//                 "sample_rates": [48000], "default": true}],
//    "mode": "manual"}
//
// Per device: "name"; "output_channels" (default 2; 0 makes an input-only
// device); "sample_rates" (default [48000]; the first is the default
// configuration's); "default" (the first device marked so is the default
// output; none marked, no default); "sample_format" (default "F32"; a device
// of another format builds no f32 stream); "record" (a float WAV file that
// every stream of the device appends what it renders to; a relative path
// is taken from the description file's folder); "plugged_while" (a file,
// relative as "record": the device is listed, and its streams run, only
// while the file exists; looked at on every listing); "fail", a list of injected
// failures: "description", "description_fault" (a fault, as a library that
// threw), "default_config", "build_stream", "start_stream".
// The input side of a device: "input_channels" (default 0: none);
// "input_sample_rates" (default: "sample_rates"); "input_sample_format"
// (default "F32"); what every input stream captures on its channels: a float
// WAV file "input_wav" (relative to the description's folder; once, or
// round and round with "input_loop"), else a sine of "input_tone_hz" at
// "input_level_dbfs" (default -20), else silence.
// Top level: "fail", a list of "enumerate" and "no_default"; "mode",
// "realtime" (the default: a thread per playing stream calls back once per
// buffer period) or "manual" (nothing plays until a test calls pump());
// "buffer_frames", the default buffer size (default 512).
//
// Devices, streams and the host share one state, so devices and streams may
// outlive the VirtualHost object.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devio/devio.hpp"
#include "util/result.hpp"

namespace tiberlin::platform::devio {

class VirtualHost final : public Host {
public:
    enum class Mode : std::uint8_t { manual, realtime };

    // The description as text; relative recording paths are taken from
    // `base_dir`. A malformed description is an error that says what is wrong.
    static Result<std::shared_ptr<VirtualHost>> from_json(std::string_view description,
                                                          const std::filesystem::path& base_dir = {});
    // The description file; its errors name the file.
    static Result<std::shared_ptr<VirtualHost>> from_file(const std::filesystem::path& path);

    ~VirtualHost() override;

    Mode mode() const;
    // Manual mode: calls the data callback of every playing stream once with
    // `frames` frames, on the calling thread; returns how many streams were
    // called. Does nothing in realtime mode.
    std::size_t pump(std::uint32_t frames);
    // Streams built and not yet dropped.
    std::size_t open_streams() const;
    // Pulls a device out (its streams fail and it leaves the listing) or
    // puts it back.
    void set_unplugged(std::string_view device_name, bool unplugged);
    // Fails the device's open streams with `text` through their error
    // callbacks; they are called back no more. Returns how many.
    std::size_t fail_streams(std::string_view device_name, const std::string& text);

    std::string name() const override;
    DevioResult<std::vector<std::unique_ptr<Device>>> devices() override;
    std::unique_ptr<Device> default_output_device() override;

    struct State;
    explicit VirtualHost(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

}  // namespace tiberlin::platform::devio
