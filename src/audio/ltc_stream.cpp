#include "audio/ltc_stream.hpp"

#include <pthread.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tiberlin::audio {

namespace {

// The next chunk of the run; empty at its end.
std::vector<float> next_ltc_chunk(timecode::LtcPcmEncoder& encoder) {
    std::vector<float> chunk(LtcStream::kChunkFrames * encoder.channels());
    chunk.resize(encoder.render(chunk));
    return chunk;
}

}  // namespace

struct LtcStream::Feeder {
    timecode::LtcPcmEncoder encoder;
    StreamingPcmWriter writer;
    StreamingPcmWriter canceller;
    std::atomic<bool> finished{false};
    std::thread thread;

    Feeder(timecode::LtcPcmEncoder e, StreamingPcmWriter w)
        : encoder(std::move(e)), writer(std::move(w)), canceller(writer.duplicate()) {}

    bool push(std::vector<float> samples) {
        return writer.push(PcmChunk{std::move(samples), encoder.sample_rate(), encoder.channels()}).has_value();
    }

    void run() {
        pthread_setname_np(pthread_self(), "ltc-stream");
        try {
            // Ends at the run's end, a stop, or the voice gone.
            while (!encoder.finished()) {
                if (!push(next_ltc_chunk(encoder))) break;
            }
        } catch (const std::bad_alloc&) {
            // Out of memory: the voice plays what is queued and ends.
        }
        writer.close();
        finished.store(true, std::memory_order_release);
    }
};

LtcStream::LtcStream(std::unique_ptr<Feeder> feeder) : feeder_(std::move(feeder)) {}

LtcStream::~LtcStream() { stop(); }

void LtcStream::stop() {
    // Cancelled first, so a feeder waiting on a full queue wakes.
    feeder_->canceller.cancel();
    if (feeder_->thread.joinable()) feeder_->thread.join();
}

bool LtcStream::feeder_finished() const { return feeder_->finished.load(std::memory_order_acquire); }

static_assert(LtcStream::kStartChunks >= 1 && LtcStream::kStartChunks < LtcStream::kQueueChunks,
              "the start never waits on a full queue");

Result<LtcStream::Started> LtcStream::start(timecode::LtcPcmEncoder encoder) {
    auto queue = streaming_pcm_channel(StreamingPcmConfig{encoder.sample_rate(), encoder.channels(), kQueueChunks});
    if (!queue) return fail(std::move(queue.error()));
    auto feeder = std::make_unique<Feeder>(std::move(encoder), std::move(queue->first));
    if (!feeder->push(next_ltc_chunk(feeder->encoder))) return fail("LTC stream closed before it started");
    for (std::size_t queued = 1; queued < kStartChunks && !feeder->encoder.finished(); ++queued) {
        if (!feeder->push(next_ltc_chunk(feeder->encoder))) return fail("LTC stream closed before it started");
    }
    // Owned before the thread exists, so that nothing can leave it unjoined.
    std::shared_ptr<LtcStream> stream(new LtcStream(std::move(feeder)));
    Feeder& running = *stream->feeder_;
    try {
        running.thread = std::thread([&running] { running.run(); });
    } catch (const std::system_error& e) {
        return fail("Cannot start LTC stream: " + e.code().message());
    }
    return Started{std::move(stream), std::move(queue->second)};
}

}  // namespace tiberlin::audio
