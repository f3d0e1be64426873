#pragma once
// The file player layer: an output on one device of the audio device layer
// whose mixer sums its players, and players that each play a queue of
// sources one after the other, with their own volume, pause, stop, seek and
// position.
//
// Sources are decoded and converted to the output's rate and channel count
// on the output's feeding thread ("sinkio-feed"), ahead of time, into a
// ring per player; the audio callback only copies from the rings, scaled by
// each player's volume, and adds. A seek is carried out by the feeding
// thread, and the caller waits for its answer, for a bounded time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/devio/devio.hpp"
#include "platform/sinkio/source.hpp"
#include "util/result.hpp"

namespace tiberlin::platform::sinkio {

struct PlayerCore;
struct MixerCore;

// How long a seek waits for the feeding thread's answer.
inline constexpr std::chrono::milliseconds kSeekAnswerTimeout{3000};

// One voice of an output. Dropping the handle stops it.
class Player {
public:
    explicit Player(std::shared_ptr<PlayerCore> core);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Plays `source` after whatever is queued.
    void append(std::unique_ptr<Source> source);
    void pause();
    // Lets a paused player go on.
    void play();
    bool is_paused() const;
    // Ends the sound for good; queued sources are dropped.
    void stop();
    // Linear gain, ramped to from the next callback on over 5 ms; a
    // non-number counts as 0.
    void set_volume(float volume);
    // Moves the current source to `position` of its media; the answer of the
    // feeding thread, or a timeout failure.
    Result<void> try_seek(std::chrono::nanoseconds position);
    // Where the player is in its current source: the position of its last
    // seek (0 at first) plus what the output has played since.
    std::chrono::nanoseconds get_pos() const;
    // No sound left: nothing queued, nothing buffered, or stopped.
    bool empty() const;

private:
    std::shared_ptr<PlayerCore> core_;
};

class Output {
public:
    // An output on `device`: 32-bit float samples, 48000 Hz where the device
    // offers it, its most channels; else the device's default configuration.
    // `on_error` hears of failures of the running stream.
    static Result<std::unique_ptr<Output>> open(devio::Device& device, devio::StreamErrorCallback on_error = {});
    // An output without a stream of its own, for a device whose one stream
    // another mixer owns: that stream's callback calls render().
    static Result<std::unique_ptr<Output>> open_mixed_in(std::uint32_t sample_rate, std::uint32_t channels);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    std::uint32_t sample_rate() const;
    std::uint16_t channels() const;

    // A new player on this output's mixer, silent until a source is appended.
    std::unique_ptr<Player> connect_new();
    // Players not yet dropped.
    std::size_t player_count() const;
    // Waits until every player's buffer is full or its sources are used up
    // (for callers that drive the device by hand); false on timeout.
    bool wait_until_buffered(std::chrono::milliseconds timeout) const;

    // What the audio callback of an output opened with open_mixed_in calls:
    // writes the players' sum into `out` (interleaved, this output's
    // channels), not yet finished: the stream that mixes it in adds its own
    // voices and then finishes the block (devio::finish_block). It stays
    // valid after the output is dropped (its players are then silent).
    std::function<void(std::span<float>)> renderer() const;

private:
    Output() = default;

    std::shared_ptr<MixerCore> mixer_;
    std::unique_ptr<devio::OutputStream> stream_;
};

}  // namespace tiberlin::platform::sinkio
