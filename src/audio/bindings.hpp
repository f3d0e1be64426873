#pragma once
// The per-workstation binding of each bus to an output device and channels:
// the binding record, the bindings file beside the configuration (one per
// project), and the resolver that checks each bus's binding against the
// devices present now.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "json/describe.hpp"
#include "util/change_stamp.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

struct AudioOutputBinding {
    std::string bus_id;
    std::string device_fingerprint;  // the only key that finds the device
    std::string device_name_label;   // for messages only
    std::uint16_t first_channel = 0;
    std::uint16_t channel_count = 0;
    // When present and not empty it replaces the range.
    std::optional<std::vector<std::uint16_t>> channel_map;
    bool enabled = true;
    bool required = true;
    float delay_ms = 0.0f;

    // Bound to `device` from `first_channel` on, enabled and required; the
    // fingerprint is the device's, or computed from its name and channels.
    static AudioOutputBinding make(std::string bus_id, const OutputDeviceInfo& device, std::uint16_t first_channel,
                                   std::uint16_t channel_count);

    // An explicit map must hold exactly `channel_count` outputs, each below
    // the device's channel count when that is known; repeats are allowed.
    static Result<void> validate_explicit_map(const std::vector<std::uint16_t>& map, std::uint16_t channel_count,
                                              std::optional<std::uint16_t> device_channels);

    bool operator==(const AudioOutputBinding&) const = default;
};

using AudioBindingMap = std::map<std::string, AudioOutputBinding>;

struct AudioBindingsFile {
    std::uint32_t schema_version = 1;
    AudioBindingMap bindings;
};

inline constexpr std::uint32_t kAudioBindingsSchemaVersion = 1;

enum class AudioBindingStatus : std::uint8_t {
    unbound,
    device_missing,
    device_ambiguous,
    channel_range_invalid,
    channel_capability_changed,
    device_unavailable,  // declared; the resolver never produces it
    unsupported_format,  // declared; the resolver never produces it
    resolved
};

struct ResolvedAudioBinding {
    std::string bus_id;
    std::string bus_name;
    AudioBusRole bus_role = AudioBusRole::main;
    std::optional<AudioOutputBinding> binding;
    std::optional<OutputDeviceInfo> device;
    std::vector<std::uint16_t> channel_map;  // empty unless resolved or short of channels
    AudioBindingStatus status = AudioBindingStatus::unbound;
    std::optional<std::string> reason;
};

// The folder of the bindings files.
class AudioBindingStore {
public:
    // Creates the folder and its parents: "Cannot create audio binding dir: {}".
    static Result<AudioBindingStore> open(std::filesystem::path folder);

    // "audio-bindings.json" for an untitled project, else the project file's
    // stem with the ten characters unsafe in file names replaced by "_".
    std::filesystem::path file_path(const std::optional<std::string>& project_path) const;
    // No file: no bindings, no error.
    Result<AudioBindingMap> load(const std::optional<std::string>& project_path) const;
    // Written through a temporary file with the extension "tmp", then renamed.
    Result<void> save(const std::optional<std::string>& project_path, const AudioBindingMap& bindings) const;

private:
    explicit AudioBindingStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

// The bindings of the current project, by bus id.
class AudioBindingResolver {
public:
    void set_binding(AudioOutputBinding binding);
    void remove_binding(std::string_view bus_id);
    void replace_all(AudioBindingMap bindings) {
        bindings_ = std::move(bindings);
        stamp_.touch();
    }

    const AudioBindingMap& bindings() const { return bindings_; }
    bool empty() const { return bindings_.empty(); }
    // Moves with every change of the bindings: what is resolved from them
    // is resolved again only when it moved.
    std::uint64_t stamp() const { return stamp_.value(); }

    ResolvedAudioBinding resolve_bus(const AudioBus& bus, const std::vector<OutputDeviceInfo>& devices) const;
    // One resolved binding per bus, in bus order, against one inventory.
    std::vector<ResolvedAudioBinding> resolve_all(const std::vector<AudioBus>& buses,
                                                  const std::vector<OutputDeviceInfo>& devices) const;

private:
    AudioBindingMap bindings_;
    util::ChangeStamp stamp_;
};

}  // namespace tiberlin::audio

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(audio::AudioOutputBinding, "AudioOutputBinding",
                       member("bus_id", &T::bus_id),
                       member("device_fingerprint", &T::device_fingerprint),
                       member("device_name_label", &T::device_name_label),
                       member("first_channel", &T::first_channel),
                       member("channel_count", &T::channel_count),
                       member("channel_map", &T::channel_map).defaulted().omit_when_none(),
                       member("enabled", &T::enabled),
                       member("required", &T::required),
                       member("delay_ms", &T::delay_ms).default_to(0.0f));

TIBERLIN_JSON_DESCRIBE(audio::AudioBindingsFile, "AudioBindingsFile",
                       member("schema_version", &T::schema_version),
                       member("bindings", &T::bindings));

TIBERLIN_JSON_DESCRIBE_ENUM(audio::AudioBindingStatus, "AudioBindingStatus", "unbound", "device_missing",
                            "device_ambiguous", "channel_range_invalid", "channel_capability_changed",
                            "device_unavailable", "unsupported_format", "resolved");

TIBERLIN_JSON_DESCRIBE(audio::ResolvedAudioBinding, "ResolvedAudioBinding",
                       member("bus_id", &T::bus_id),
                       member("bus_name", &T::bus_name),
                       member("bus_role", &T::bus_role),
                       member("binding", &T::binding),
                       member("device", &T::device),
                       member("channel_map", &T::channel_map).omit_when_empty(),
                       member("status", &T::status),
                       member("reason", &T::reason));

}  // namespace tiberlin::json

// Compiled once, in bindings.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::AudioOutputBinding)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::AudioBindingsFile)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::ResolvedAudioBinding)
