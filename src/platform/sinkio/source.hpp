#pragma once
// Sources of the file player layer: interleaved f32 frames at their own rate
// and channel count, read on the layer's feeding thread (never on the audio
// callback). A source can be an audio file's decoder, an in-memory buffer,
// or a wrapper that skips the start of another source or repeats it without
// end.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/filedec/decoder.hpp"
#include "util/result.hpp"

namespace tiberlin::platform::sinkio {

class Source {
public:
    virtual ~Source() = default;

    // Both at least 1.
    virtual std::uint32_t sample_rate() const = 0;
    virtual std::uint16_t channels() const = 0;
    // Fills `dst` with whole frames (its size rounded down), fewer only at
    // the end; 0 once the end is reached.
    virtual Result<std::size_t> read(std::span<float> dst) = 0;
    // Moves to `position` of the media; the next read starts there.
    virtual Result<void> seek(std::chrono::nanoseconds position) = 0;
};

// A decoder over a file that `keep_open` keeps open while the source lives.
std::unique_ptr<Source> decoder_source(std::unique_ptr<filedec::AudioFileDecoder> decoder,
                                       std::shared_ptr<void> keep_open);

// Interleaved samples played from their first frame; a partial last frame is
// left out. A rate or channel count of 0 counts as 1.
std::unique_ptr<Source> buffer_source(std::shared_ptr<const std::vector<float>> samples, std::uint32_t sample_rate,
                                      std::uint16_t channels);

// Decodes and discards the first `skip` of `inner` before its first frame.
std::unique_ptr<Source> skip_source(std::unique_ptr<Source> inner, std::chrono::nanoseconds skip);

// Plays `inner` once, keeping what it gave, then that again without end;
// every repeat starts where `inner` started. It cannot seek.
std::unique_ptr<Source> repeat_source(std::unique_ptr<Source> inner);

}  // namespace tiberlin::platform::sinkio
