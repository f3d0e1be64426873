#pragma once
// The one replaceable playback object all of the engine's sound goes
// through, with voices keyed by text (a cue's id, "_preview_{}", "{}#{}" for
// an actor voice track), and the record that tells the front end whether the
// engine has one.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio/meter_reading.hpp"
#include "json/describe.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

// The operations the engine needs so far; the playback operations join
// them with the implementations.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    virtual std::string backend_name() const = 0;
    // Ends the voice and forgets it; nothing happens for a key without one.
    virtual void stop(std::string_view key) = 0;
    // Where the voice is in its media, in milliseconds; none when the
    // backend has no position for the key.
    virtual std::optional<std::uint64_t> get_position(std::string_view key) const = 0;
    // The readings of the last meter update, by voice key.
    virtual std::map<std::string, MeterReading> get_meter_readings() const = 0;
    // The energy of every voice of the last meter update.
    virtual std::map<std::string, float> get_energy_readings() const = 0;
};

// Chooses and builds a backend for the named output device (none: the
// default device), or says why none could be built.
using AudioBackendFactory =
    std::function<Result<std::unique_ptr<AudioBackend>>(const std::optional<std::string>& device_name)>;

// Whether the engine has a working backend, as the front end sees it:
// {"state":"ready"} or {"state":"failed","reason":"..."}.
struct AudioBackendStatus {
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct Failed {
        std::string reason;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Ready, Failed> state;

    static AudioBackendStatus ready() { return {Ready{}}; }
    static AudioBackendStatus failed(std::string reason) { return {Failed{std::move(reason)}}; }
    bool is_ready() const { return std::holds_alternative<Ready>(state); }

    bool operator==(const AudioBackendStatus&) const = default;
};

}  // namespace tiberlin::audio

namespace tiberlin::json {

template <>
struct Describe<audio::AudioBackendStatus::Ready> {
    static constexpr std::string_view name = "AudioBackendStatus::Ready";
    static constexpr std::string_view tag_value = "ready";
    template <class = void>
    static auto members() { return json::members(); }
};

template <>
struct Describe<audio::AudioBackendStatus::Failed> {
    using T = audio::AudioBackendStatus::Failed;
    static constexpr std::string_view name = "AudioBackendStatus::Failed";
    static constexpr std::string_view tag_value = "failed";
    template <class = void>
    static auto members() { return json::members(member("reason", &T::reason)); }
};

template <>
struct Describe<audio::AudioBackendStatus> {
    static constexpr std::string_view name = "AudioBackendStatus";
    static constexpr std::string_view tag = "state";
    static constexpr auto variant = &audio::AudioBackendStatus::state;
};

}  // namespace tiberlin::json
