/*
 * Puts decoders, in-memory samples and two wrappers behind the one Source interface that the
 * feeding thread reads. The wrappers own their inner source and pass its rate and channel count
 * through, so they can be nested. Reads count samples, while the skip and the buffer's position
 * count frames, hence the conversions by channel count. Reads and seeks change plain members
 * without a lock, so a source must be used by one thread at a time.
 */
#include "platform/sinkio/source.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/filedec/duration.hpp"

namespace tiberlin::platform::sinkio {

namespace {

class DecoderSource final : public Source {
public:
    DecoderSource(std::unique_ptr<filedec::AudioFileDecoder> decoder, std::shared_ptr<void> keep_open)
        : keep_open_(std::move(keep_open)), decoder_(std::move(decoder)) {}

    // Raised to at least 1, as for the channels below, because readers such as SkipSource divide
    // by the channel count.
    std::uint32_t sample_rate() const override { return std::max<std::uint32_t>(decoder_->sample_rate(), 1); }
    std::uint16_t channels() const override { return std::max<std::uint16_t>(decoder_->channels(), 1); }
    Result<std::size_t> read(std::span<float> dst) override { return decoder_->read(dst); }
    Result<void> seek(std::chrono::nanoseconds position) override { return decoder_->seek(position); }

private:
    // In this order so that the decoder goes before the file it reads.
    std::shared_ptr<void> keep_open_;
    std::unique_ptr<filedec::AudioFileDecoder> decoder_;
};

class BufferSource final : public Source {
public:
    // A null `samples` is accepted and gives a source of 0 frames. The division drops a partial
    // last frame: 7 samples in 2 channels make 3 frames.
    BufferSource(std::shared_ptr<const std::vector<float>> samples, std::uint32_t rate, std::uint16_t channels)
        : samples_(std::move(samples)),
          rate_(std::max<std::uint32_t>(rate, 1)),
          channels_(std::max<std::uint16_t>(channels, 1)),
          frames_(samples_ ? samples_->size() / channels_ : 0) {}

    std::uint32_t sample_rate() const override { return rate_; }
    std::uint16_t channels() const override { return channels_; }

    Result<std::size_t> read(std::span<float> dst) override {
        const std::size_t frames = std::min(dst.size() / channels_, frames_ - frame_);
        // With no frames left the copy is skipped, which also keeps a null `samples_` from being
        // dereferenced.
        if (frames > 0) std::memcpy(dst.data(), samples_->data() + frame_ * channels_, frames * channels_ * sizeof(float));
        frame_ += frames;
        return frames * channels_;
    }

    Result<void> seek(std::chrono::nanoseconds position) override {
        // Clamped to the end, so that `frames_ - frame_` in read() cannot wrap below zero; a seek
        // past the end makes the next read return 0.
        frame_ = static_cast<std::size_t>(std::min<std::uint64_t>(filedec::duration_to_frames(position, rate_), frames_));
        return {};
    }

private:
    // The constructor computes `frames_` from `samples_` and `channels_`, so both must stay
    // declared before it.
    std::shared_ptr<const std::vector<float>> samples_;
    std::uint32_t rate_;
    std::uint16_t channels_;
    std::size_t frames_;
    std::size_t frame_ = 0;
};

class SkipSource final : public Source {
public:
    // The rate is asked of the member `inner_`, since the parameter has been moved from by then;
    // `skip_frames_` must therefore stay declared after it. `inner` must not be null.
    SkipSource(std::unique_ptr<Source> inner, std::chrono::nanoseconds skip)
        : inner_(std::move(inner)), skip_frames_(filedec::duration_to_frames(skip, inner_->sample_rate())) {}

    std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
    std::uint16_t channels() const override { return inner_->channels(); }

    // Uses the caller's `dst` as scratch space for the frames to drop, then overwrites it with the
    // first wanted ones. With 1000 frames to skip and room for 512, it discards 512, then 488, and
    // the last read starts at frame 1000. A failure leaves the remaining skip pending for the next
    // call.
    Result<std::size_t> read(std::span<float> dst) override {
        const std::size_t channels = inner_->channels();
        while (skip_frames_ > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(skip_frames_, dst.size() / channels));
            if (want == 0) break;
            auto got = inner_->read(dst.first(want * channels));
            if (!got) return got;
            // The inner source ended inside the skip, so there is nothing to play.
            if (*got == 0) {
                skip_frames_ = 0;
                return std::size_t{0};
            }
            skip_frames_ -= *got / channels;
        }
        return inner_->read(dst);
    }

    // A seek goes to a position of the media: nothing is left to skip.
    Result<void> seek(std::chrono::nanoseconds position) override {
        auto moved = inner_->seek(position);
        // Cleared only on success: after a failed seek the rest of the skip still applies.
        if (moved) skip_frames_ = 0;
        return moved;
    }

private:
    std::unique_ptr<Source> inner_;
    std::uint64_t skip_frames_;
};

class RepeatSource final : public Source {
public:
    explicit RepeatSource(std::unique_ptr<Source> inner) : inner_(std::move(inner)) {}

    std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
    std::uint16_t channels() const override { return inner_->channels(); }

    // The first pass hands on what `inner_` gives and keeps a copy; later reads come from the copy
    // alone. The call that meets the end goes straight on to replay, so the caller sees no 0
    // between the passes.
    Result<std::size_t> read(std::span<float> dst) override {
        const std::size_t channels = inner_->channels();
        // Whole frames only, so that `at_` stays on a frame boundary and the channels do not
        // shift.
        dst = dst.first(dst.size() / channels * channels);
        if (!replaying_) {
            auto got = inner_->read(dst);
            if (got && *got > 0) {
                kept_.insert(kept_.end(), dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(*got));
                return got;
            }
            // The end (or a failure, which ends the first pass alike).
            replaying_ = true;
            at_ = 0;
        }
        // Without this check an empty `kept_` would make `n` 0 on each turn and the loop below
        // would not end.
        if (kept_.empty() || dst.empty()) return std::size_t{0};
        std::size_t filled = 0;
        // Wraps as often as needed: with 6 kept samples and room for 8, it copies 6, returns to
        // the start, copies 2 and leaves `at_` at 2.
        while (filled < dst.size()) {
            const std::size_t n = std::min(dst.size() - filled, kept_.size() - at_);
            std::memcpy(dst.data() + filled, kept_.data() + at_, n * sizeof(float));
            filled += n;
            at_ += n;
            if (at_ == kept_.size()) at_ = 0;
        }
        return filled;
    }

    Result<void> seek(std::chrono::nanoseconds) override { return fail("a repeating source cannot seek"); }

private:
    std::unique_ptr<Source> inner_;
    // Samples of the whole first pass, held in memory for as long as the source lives.
    std::vector<float> kept_;
    bool replaying_ = false;
    std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<Source> decoder_source(std::unique_ptr<filedec::AudioFileDecoder> decoder,
                                       std::shared_ptr<void> keep_open) {
    return std::make_unique<DecoderSource>(std::move(decoder), std::move(keep_open));
}

std::unique_ptr<Source> buffer_source(std::shared_ptr<const std::vector<float>> samples, std::uint32_t sample_rate,
                                      std::uint16_t channels) {
    return std::make_unique<BufferSource>(std::move(samples), sample_rate, channels);
}

std::unique_ptr<Source> skip_source(std::unique_ptr<Source> inner, std::chrono::nanoseconds skip) {
    return std::make_unique<SkipSource>(std::move(inner), skip);
}

std::unique_ptr<Source> repeat_source(std::unique_ptr<Source> inner) {
    return std::make_unique<RepeatSource>(std::move(inner));
}

}  // namespace tiberlin::platform::sinkio
