#pragma once
// Rate conversion of interleaved f32 sound with libswresample (on its soxr
// engine where the library has it), for a stream decoded on a thread of its
// own: the context is made once per stream, and
// the channel count and layout pass through unchanged. Output frames follow
// input frames times the rate ratio exactly over the whole stream (the
// resampler keeps its phase across calls); flush() gives the tail it holds
// back at the end.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "util/result.hpp"

struct SwrContext;

namespace tiberlin::platform::filedec {

class Resampler {
public:
    // A converter from `input_rate` to `output_rate` for `channels`
    // channels, its output buffer sized for input blocks of up to
    // `max_input_frames` frames; why it cannot be made otherwise.
    static Result<Resampler> create(std::uint16_t channels, std::uint32_t input_rate, std::uint32_t output_rate,
                                    std::size_t max_input_frames);

    // Converts whole frames of `input` (a trailing partial frame is ignored)
    // and returns what is ready, valid until the next call.
    Result<std::span<const float>> convert(std::span<const float> input);
    // What the resampler still holds after the last input; empty once drained.
    Result<std::span<const float>> flush();

    std::uint32_t output_rate() const { return output_rate_; }
    // Whether conversions run on libswresample's soxr engine.
    static bool uses_soxr();

private:
    struct ContextFree {
        void operator()(SwrContext* context) const;
    };

    Resampler(std::unique_ptr<SwrContext, ContextFree> context, std::uint16_t channels, std::uint32_t output_rate,
              std::size_t capacity_frames);
    Result<std::span<const float>> run(const float* input, std::size_t frames);

    std::unique_ptr<SwrContext, ContextFree> context_;
    std::uint16_t channels_;
    std::uint32_t output_rate_;
    std::vector<float> output_;
};

}  // namespace tiberlin::platform::filedec
