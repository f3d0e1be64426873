/*
 * Pulls audio on demand: convert() writes frames out of pending_, and when that runs empty
 * refill() reads another block from the source, through the resampler if the rates differ.
 * pending_ only views samples held elsewhere, in block_ or by the resampler, so it is drained
 * before the next refill. reset() has to come first, since a new converter starts out exhausted.
 */
#include "platform/sinkio/converter.hpp"

#include <algorithm>

namespace tiberlin::platform::sinkio {

namespace {
constexpr std::size_t kConverterBlockFrames = 1024;
}  // namespace

FormatConverter::FormatConverter(std::uint32_t output_rate, std::uint16_t output_channels)
    : output_rate_(std::max<std::uint32_t>(output_rate, 1)),
      output_channels_(std::max<std::uint16_t>(output_channels, 1)) {}

void FormatConverter::reset(Source* source) {
    source_ = source;
    source_ended_ = false;
    // With no source, convert() returns 0 and never reaches source_.
    exhausted_ = source == nullptr;
    pending_ = {};
    resampler_.reset();
    if (!source) return;
    channels_ = std::max<std::uint16_t>(source->channels(), 1);
    block_.assign(kConverterBlockFrames * channels_, 0.0f);
    const std::uint32_t rate = std::max<std::uint32_t>(source->sample_rate(), 1);
    if (rate != output_rate_) {
        // A source whose rate cannot be converted plays nothing.
        auto made = filedec::Resampler::create(channels_, rate, output_rate_, kConverterBlockFrames);
        if (!made) {
            exhausted_ = true;
            return;
        }
        resampler_.emplace(std::move(*made));
    }
}

bool FormatConverter::refill() {
    while (!source_ended_) {
        auto got = source_->read(block_);
        // A failing source ends like one that ran out.
        if (!got || *got < channels_) {
            source_ended_ = true;
            break;
        }
        // Cuts a trailing partial frame: 7 samples of stereo give 7 / 2 * 2 = 6.
        const std::span<const float> frames = std::span<const float>(block_).first(*got / channels_ * channels_);
        if (!resampler_) {
            pending_ = frames;
            return true;
        }
        auto converted = resampler_->convert(frames);
        if (!converted) return false;
        pending_ = *converted;
        // The resampler may take a block and give nothing back yet, which is not the end, so read
        // on.
        if (!pending_.empty()) return true;
    }
    if (!resampler_) return false;
    // Collects what the resampler still holds; later refills return here until a flush comes back
    // empty.
    auto tail = resampler_->flush();
    if (!tail || tail->empty()) return false;
    pending_ = *tail;
    return true;
}

void FormatConverter::write_frame(const float* frame, float* out) const {
    if (channels_ == 1) {
        std::fill_n(out, output_channels_, frame[0]);
    } else if (output_channels_ == 1) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels_; ++c) sum += frame[c];
        out[0] = sum / static_cast<float>(channels_);
    } else {
        for (std::size_t c = 0; c < output_channels_; ++c) out[c] = c < channels_ ? frame[c] : 0.0f;
    }
}

std::size_t FormatConverter::convert(std::span<float> dst) {
    const std::size_t frames = dst.size() / output_channels_;
    std::size_t written = 0;
    while (written < frames && !exhausted_) {
        // Exhaustion shows only when a refill fails, so a call that takes exactly the last frame
        // leaves exhausted_ false until the next one.
        if (pending_.empty() && !refill()) {
            exhausted_ = true;
            break;
        }
        write_frame(pending_.data(), dst.data() + written * output_channels_);
        pending_ = pending_.subspan(channels_);
        ++written;
    }
    return written;
}

}  // namespace tiberlin::platform::sinkio
