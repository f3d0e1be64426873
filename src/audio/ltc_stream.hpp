#pragma once
// LTC as a live stream: the encoder makes the signal a chunk at a time on a
// feeder thread of its own, a few chunks ahead of the voice that plays it,
// so starting a run costs the same however long it lasts. The voice reads it
// like any PCM stream; the render callback never waits for the feeder.
//
//   auto started = LtcStream::start(std::move(encoder));
//   backend.play_streaming_pcm(key, std::move(started->reader), ...);
//   ... later, off the render thread:  started->stream->stop();

#include <cstddef>
#include <memory>

#include "audio/streaming.hpp"
#include "timecode/ltc_pcm.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

class LtcStream {
public:
    // Sample frames per chunk, and chunks queued ahead of the voice: about
    // 43 ms and a third of a second at 48 kHz.
    static constexpr std::size_t kChunkFrames = 2048;
    static constexpr std::size_t kQueueChunks = 8;
    // Chunks queued before the feeder starts: a feeder thread that a loaded
    // machine schedules late still finds the voice a sixth of a second
    // from running dry.
    static constexpr std::size_t kStartChunks = 4;

    struct Started {
        std::shared_ptr<LtcStream> stream;
        StreamingPcmReader reader;
    };

    // Queues the run's first chunks on the calling thread, so the voice can
    // sound at once, then starts the feeder thread for the rest.
    static Result<Started> start(timecode::LtcPcmEncoder encoder);

    // Stops the feeder (what is queued still plays) and joins it.
    ~LtcStream();
    LtcStream(const LtcStream&) = delete;
    LtcStream& operator=(const LtcStream&) = delete;

    // The same as the destructor, earlier; harmless twice.
    void stop();
    // The feeder has ended: the whole run is queued, or the stream stopped.
    bool feeder_finished() const;

private:
    struct Feeder;
    explicit LtcStream(std::unique_ptr<Feeder> feeder);
    std::unique_ptr<Feeder> feeder_;
};

}  // namespace tiberlin::audio
