#pragma once
// Turns a source's frames into frames at the output's rate and channel
// count: the rate converted by libswresample (configured once per source),
// then a mono source on every output channel, extra source channels dropped,
// missing ones silent, several channels averaged onto a mono output. Runs
// on the feeding thread, never on the audio callback.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/filedec/resampler.hpp"
#include "platform/sinkio/source.hpp"

namespace tiberlin::platform::sinkio {

class FormatConverter {
public:
    FormatConverter(std::uint32_t output_rate, std::uint16_t output_channels);

    // Starts converting `source` from its current position.
    void reset(Source* source);
    // Fills `dst` (whole output frames) and returns the frames written;
    // fewer only once the source has ended.
    std::size_t convert(std::span<float> dst);
    bool exhausted() const { return exhausted_; }

private:
    // Frames at the output's rate into `pending_`; false at the end.
    bool refill();
    void write_frame(const float* frame, float* out) const;

    std::uint32_t output_rate_;
    std::uint16_t output_channels_;
    Source* source_ = nullptr;
    std::uint16_t channels_ = 1;
    // Present when the source's rate is not the output's.
    std::optional<filedec::Resampler> resampler_;
    bool source_ended_ = false;
    bool exhausted_ = true;
    std::vector<float> block_;
    // Source frames at the output's rate not written out yet.
    std::span<const float> pending_;
};

}  // namespace tiberlin::platform::sinkio
