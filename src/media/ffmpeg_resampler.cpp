#include "media/ffmpeg_resampler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace tiberlin::media {

namespace {

std::string swr_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

void FfmpegResampler::ContextFree::operator()(SwrContext* context) const { swr_free(&context); }

Result<FfmpegResampler> FfmpegResampler::create(std::uint16_t channels, std::uint32_t input_rate,
                                                std::uint32_t output_rate, std::size_t max_input_frames) {
    if (channels == 0 || input_rate == 0 || output_rate == 0 || input_rate > INT_MAX || output_rate > INT_MAX)
        return fail("Invalid resampler format: channel count or sample rate out of range");
    // The same layout on both sides, so no channel is remixed.
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    SwrContext* raw = nullptr;
    const int made = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(output_rate), &layout,
                                         AV_SAMPLE_FMT_FLT, static_cast<int>(input_rate), 0, nullptr);
    av_channel_layout_uninit(&layout);
    std::unique_ptr<SwrContext, ContextFree> context(raw);
    if (made < 0 || !context) return fail(fmt::format("Resampler allocation failed: {}", swr_error_text(made)));
    if (const int initialised = swr_init(context.get()); initialised < 0)
        return fail(fmt::format("Resampler initialisation failed: {}", swr_error_text(initialised)));
    const int bound =
        swr_get_out_samples(context.get(), static_cast<int>(std::min<std::size_t>(max_input_frames, INT_MAX / 2)));
    if (bound < 0) return fail(fmt::format("Resampler sizing failed: {}", swr_error_text(bound)));
    return FfmpegResampler(std::move(context), channels, output_rate, static_cast<std::size_t>(bound));
}

FfmpegResampler::FfmpegResampler(std::unique_ptr<SwrContext, ContextFree> context, std::uint16_t channels,
                                 std::uint32_t output_rate, std::size_t capacity_frames)
    : context_(std::move(context)),
      channels_(channels),
      output_rate_(output_rate),
      output_(capacity_frames * channels, 0.0f) {}

Result<std::span<const float>> FfmpegResampler::convert(std::span<const float> input) {
    return run(input.data(), input.size() / channels_);
}

Result<std::span<const float>> FfmpegResampler::flush() { return run(nullptr, 0); }

Result<std::span<const float>> FfmpegResampler::run(const float* input, std::size_t frames) {
    if (frames > INT_MAX / 2) return fail("Resampler input block too large");
    // Room for everything ready, so nothing waits inside the resampler for
    // a later call (which would only add latency).
    const int needed = swr_get_out_samples(context_.get(), static_cast<int>(frames));
    if (needed < 0) return fail(fmt::format("Resampler sizing failed: {}", swr_error_text(needed)));
    if (static_cast<std::size_t>(needed) * channels_ > output_.size())
        output_.resize(static_cast<std::size_t>(needed) * channels_);
    auto* out = reinterpret_cast<std::uint8_t*>(output_.data());
    const auto* in = reinterpret_cast<const std::uint8_t*>(input);
    const int capacity = static_cast<int>(output_.size() / channels_);
    const int got = swr_convert(context_.get(), &out, capacity, input ? &in : nullptr, static_cast<int>(frames));
    if (got < 0) return fail(fmt::format("Resampling failed: {}", swr_error_text(got)));
    return std::span<const float>(output_).first(static_cast<std::size_t>(got) * channels_);
}

}  // namespace tiberlin::media
