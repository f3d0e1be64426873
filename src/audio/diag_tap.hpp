#pragma once
// The diagnostic audio tap: a development aid that records what the engine
// sends to its output devices. With LUMATREL_DIAG_AUDIO_TAP set to a path
// prefix P, every rendered block goes to "P.<label>.wav" (32-bit float, one
// file per device) and playback events to "P.events.jsonl"; without it every
// call returns at once.
//
// A render callback records through a Recorder made for its device before
// the stream starts: its record() never locks, allocates or waits; it copies
// the block into a ring that the recorder's own writer thread drains, or
// drops the block when the ring is full. A WAV file's header gets its real
// sizes when the stream is finalised.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tiberlin::audio::diag_tap {

// The environment variable naming the prefix.
inline constexpr const char* kEnvironmentVariable = "LUMATREL_DIAG_AUDIO_TAP";

// The prefix a value of the variable gives: none when unset, empty or not
// UTF-8 (the tap is then off).
std::optional<std::string> prefix_from_environment_value(const char* value);

// Each character kept if it is an ASCII letter, digit or "-", else one "_"
// (one per character, also for a multi-byte one).
std::string sanitize_label(std::string_view label);

// The 44-byte header of a float WAV file holding `data_size` bytes of samples.
std::array<unsigned char, 44> write_wav_header(std::uint16_t channels, std::uint32_t sample_rate,
                                               std::uint32_t data_size);

// One device's recording, fed by its render callback.
class Recorder {
public:
    // Starts the writer of `path`; the ring holds `capacity_frames` frames.
    Recorder(std::string path, std::uint16_t channels, std::uint32_t sample_rate, std::size_t capacity_frames);
    // Finishes the file.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Render thread: copies the block into the ring, or drops it whole when
    // the ring has no room (or the recording is finished).
    void record(std::span<const float> samples) noexcept;
    // Drains the ring into the file, writes the header's sizes and ends the
    // writer; later blocks are dropped. Waits for the writer.
    void finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

class Tap {
public:
    // Disabled without a prefix.
    explicit Tap(std::optional<std::string> prefix);
    // Finalises every stream.
    ~Tap();
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    // The process's tap, reading the variable on first use; never destroyed.
    static Tap& process();

    bool enabled() const { return prefix_.has_value(); }

    // Appends {"t": wall-clock ms, ...every member of `value`} to the events
    // file, members in name order; a non-object adds nothing but "t".
    void event(const json::Value& value);
    // A recorder for a render callback's blocks under `label` (a new file),
    // finished by finalize_stream(label) or finalize(); null when the tap
    // is off.
    std::shared_ptr<Recorder> recorder(std::string_view label, std::uint16_t channels, std::uint32_t sample_rate);
    // Ends the stream of `label`: its writer drains what is queued, writes
    // the header's real sizes, syncs and ends; this waits for that. A later
    // recorder under the same label starts the file anew.
    void finalize_stream(std::string_view label);
    // The same for every stream.
    void finalize();

private:
    struct Recorders;
    struct Events;

    std::optional<std::string> prefix_;
    std::unique_ptr<Recorders> recorders_;
    std::unique_ptr<Events> events_;
};

// The process tap's operations.
void event(const json::Value& value);
void finalize();

// The record of a file voice's start.
json::Value voice_start_event(std::string_view key, std::string_view path, std::uint64_t offset_ms, bool loop,
                              std::string_view device_fp, std::string_view bus_id, float delay_ms);

}  // namespace tiberlin::audio::diag_tap
