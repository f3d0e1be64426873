/*
 * Wraps a libswresample context that turns packed float frames at one rate into packed float
 * frames at another. Creation builds the context, hands it to an owning pointer and sizes a float
 * buffer from the library's own bound. Converting and draining share one routine, which writes
 * into that buffer and returns a view of its filled part. The next call may overwrite or move the
 * buffer, so a view must be used before then.
 */
#include "platform/filedec/resampler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace tiberlin::platform::filedec {

namespace {

std::string swr_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

using SwrHandle = std::unique_ptr<SwrContext, void (*)(SwrContext*)>;

// swr_free wants the address of the pointer and clears it; here that is only the local copy. A
// null context is accepted.
void free_swr(SwrContext* context) { swr_free(&context); }

// A context from `input_rate` to `output_rate` on the soxr engine or swr's
// own, initialised; the error code otherwise.
std::pair<SwrContext*, int> make_context(std::uint16_t channels, std::uint32_t input_rate, std::uint32_t output_rate,
                                         bool soxr) {
    // The same layout on both sides, so no channel is remixed.
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    SwrContext* raw = nullptr;
    int code = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(output_rate), &layout,
                                   AV_SAMPLE_FMT_FLT, static_cast<int>(input_rate), 0, nullptr);
    // The options hold their own copy of the layout, so this one can go whether or not the
    // allocation succeeded.
    av_channel_layout_uninit(&layout);
    SwrHandle context(raw, free_swr);
    if (code < 0 || !context) return {nullptr, code < 0 ? code : AVERROR(ENOMEM)};
    if (soxr) {
        // The engine has to be chosen before swr_init, which is the call that fails when the
        // library lacks soxr.
        code = av_opt_set_int(context.get(), "resampler", SWR_ENGINE_SOXR, 0);
        if (code < 0) return {nullptr, code};
    }
    code = swr_init(context.get());
    if (code < 0) return {nullptr, code};
    // Ownership passes to the caller as a raw pointer; on the failure paths above, the handle
    // frees the context instead.
    return {context.release(), 0};
}

// Whether this libswresample was built with soxr: its engine is cleaner
// (stop-band beyond 130 dB) and faster than swr's own. Asked once.
bool soxr_available() {
    // Initialising a function-local static is thread-safe, so simultaneous first callers wait for
    // one probe and share its answer.
    static const bool available = [] {
        auto [context, code] = make_context(1, 44100, 48000, true);
        free_swr(context);
        return code == 0;
    }();
    return available;
}

}  // namespace

bool Resampler::uses_soxr() { return soxr_available(); }

void Resampler::ContextFree::operator()(SwrContext* context) const { swr_free(&context); }

Result<Resampler> Resampler::create(std::uint16_t channels, std::uint32_t input_rate, std::uint32_t output_rate,
                                    std::size_t max_input_frames) {
    // The rates are later cast to int, and convert() divides by the channel count, so neither zero
    // nor an oversized rate may get past here.
    if (channels == 0 || input_rate == 0 || output_rate == 0 || input_rate > INT_MAX || output_rate > INT_MAX)
        return fail("Invalid resampler format: channel count or sample rate out of range");
    auto [raw, code] = make_context(channels, input_rate, output_rate, soxr_available());
    std::unique_ptr<SwrContext, ContextFree> context(raw);
    if (!context) return fail(fmt::format("Resampler initialisation failed: {}", swr_error_text(code)));
    // An upper bound on the output of one full block, not an exact count. At 44100 to 48000 Hz,
    // 441 input frames make 480, and the bound also allows for what the resampler holds back. The
    // clamp keeps the cast to int in range.
    const int bound =
        swr_get_out_samples(context.get(), static_cast<int>(std::min<std::size_t>(max_input_frames, INT_MAX / 2)));
    if (bound < 0) return fail(fmt::format("Resampler sizing failed: {}", swr_error_text(bound)));
    return Resampler(std::move(context), channels, output_rate, static_cast<std::size_t>(bound));
}

Resampler::Resampler(std::unique_ptr<SwrContext, ContextFree> context, std::uint16_t channels,
                     std::uint32_t output_rate, std::size_t capacity_frames)
    : context_(std::move(context)),
      channels_(channels),
      output_rate_(output_rate),
      output_(capacity_frames * channels, 0.0f) {}

// The division drops a partial frame: 883 stereo floats give 441 frames, and the last float is not
// kept for the next call.
Result<std::span<const float>> Resampler::convert(std::span<const float> input) {
    return run(input.data(), input.size() / channels_);
}

Result<std::span<const float>> Resampler::flush() { return run(nullptr, 0); }

Result<std::span<const float>> Resampler::run(const float* input, std::size_t frames) {
    if (frames > INT_MAX / 2) return fail("Resampler input block too large");
    // Room for everything ready, so nothing waits inside the resampler for
    // a later call (which would only add latency).
    const int needed = swr_get_out_samples(context_.get(), static_cast<int>(frames));
    if (needed < 0) return fail(fmt::format("Resampler sizing failed: {}", swr_error_text(needed)));
    // The buffer only grows, so a block larger than the one announced at creation costs an
    // allocation once. Sizes here are in floats, that is frames times channels.
    if (static_cast<std::size_t>(needed) * channels_ > output_.size())
        output_.resize(static_cast<std::size_t>(needed) * channels_);
    // Taken after the resize, which may have moved the storage.
    auto* out = reinterpret_cast<std::uint8_t*>(output_.data());
    const auto* in = reinterpret_cast<const std::uint8_t*>(input);
    const int capacity = static_cast<int>(output_.size() / channels_);
    // Packed samples form a single plane, so the address of one pointer serves as the plane array.
    // A null input array tells swr to drain its tail.
    const int got = swr_convert(context_.get(), &out, capacity, input ? &in : nullptr, static_cast<int>(frames));
    if (got < 0) return fail(fmt::format("Resampling failed: {}", swr_error_text(got)));
    return std::span<const float>(output_).first(static_cast<std::size_t>(got) * channels_);
}

}  // namespace tiberlin::platform::filedec
