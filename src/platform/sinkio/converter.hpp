#pragma once
// Turns a source's frames into frames at the output's rate and channel
// count: linear interpolation between neighbouring source frames; a mono
// source on every output channel, extra source channels dropped, missing
// ones silent, several channels averaged onto a mono output.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
    // The next source frame into `frame`; false at the end.
    bool next_frame(std::vector<float>& frame);
    void write_frame(float* out) const;

    std::uint32_t output_rate_;
    std::uint16_t output_channels_;
    Source* source_ = nullptr;
    std::uint16_t channels_ = 1;
    double step_ = 1.0;
    double phase_ = 0.0;
    bool started_ = false;
    bool last_reached_ = false;
    bool exhausted_ = true;
    std::vector<float> block_;
    std::size_t block_at_ = 0;
    std::size_t block_filled_ = 0;
    std::vector<float> current_;
    std::vector<float> next_;
};

}  // namespace tiberlin::platform::sinkio
