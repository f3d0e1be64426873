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
    started_ = false;
    last_reached_ = false;
    exhausted_ = source == nullptr;
    phase_ = 0.0;
    block_at_ = 0;
    block_filled_ = 0;
    if (!source) return;
    channels_ = std::max<std::uint16_t>(source->channels(), 1);
    step_ = static_cast<double>(std::max<std::uint32_t>(source->sample_rate(), 1)) / output_rate_;
    block_.assign(kConverterBlockFrames * channels_, 0.0f);
    current_.assign(channels_, 0.0f);
    next_.assign(channels_, 0.0f);
}

bool FormatConverter::next_frame(std::vector<float>& frame) {
    if (block_at_ >= block_filled_) {
        auto got = source_->read(block_);
        // A failing source ends like one that ran out.
        if (!got || *got < channels_) return false;
        block_filled_ = *got / channels_ * channels_;
        block_at_ = 0;
    }
    std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(block_at_), channels_, frame.begin());
    block_at_ += channels_;
    return true;
}

void FormatConverter::write_frame(float* out) const {
    const auto t = static_cast<float>(phase_);
    auto sample = [&](std::size_t c) { return current_[c] + (next_[c] - current_[c]) * t; };
    if (channels_ == 1) {
        std::fill_n(out, output_channels_, sample(0));
    } else if (output_channels_ == 1) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels_; ++c) sum += sample(c);
        out[0] = sum / static_cast<float>(channels_);
    } else {
        for (std::size_t c = 0; c < output_channels_; ++c) out[c] = c < channels_ ? sample(c) : 0.0f;
    }
}

std::size_t FormatConverter::convert(std::span<float> dst) {
    if (exhausted_) return 0;
    if (!started_) {
        started_ = true;
        if (!next_frame(current_)) {
            exhausted_ = true;
            return 0;
        }
        if (!next_frame(next_)) {
            next_ = current_;
            last_reached_ = true;
        }
    }
    const std::size_t frames = dst.size() / output_channels_;
    std::size_t written = 0;
    while (written < frames) {
        write_frame(dst.data() + written * output_channels_);
        ++written;
        phase_ += step_;
        while (phase_ >= 1.0) {
            phase_ -= 1.0;
            if (last_reached_) {
                exhausted_ = true;
                return written;
            }
            current_.swap(next_);
            if (!next_frame(next_)) {
                next_ = current_;
                last_reached_ = true;
            }
        }
    }
    return written;
}

}  // namespace tiberlin::platform::sinkio
