#include "timecode/ltc_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tiberlin::timecode {

namespace {

constexpr std::array<bool, 16> kSyncWord{false, false, true, true, true, true, true,  true,
                                         true,  true,  true, true, true, true, false, true};
constexpr double kNtscRate = 30000.0 / 1001.0;

std::uint32_t field(const std::array<bool, 80>& bits, std::size_t position, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < width; ++k) value |= static_cast<std::uint32_t>(bits[position + k]) << k;
    return value;
}

}  // namespace

std::optional<std::uint32_t> LabelRateDetector::observe(std::uint32_t second_of_day, std::uint32_t frame) {
    if (last_) {
        const auto [s0, f0] = *last_;
        if (second_of_day == s0) {
            if (frame != f0 && frame_changes_ != std::numeric_limits<std::uint32_t>::max()) ++frame_changes_;
            max_frame_ = std::max(max_frame_, frame);
        } else {
            const bool valid = frame <= 2 && second_of_day == (s0 + 1) % 86400 && frame_changes_ >= 12 &&
                               max_frame_ == f0 && (f0 == 23 || f0 == 24 || f0 == 29);
            if (valid) {
                const std::uint32_t label = f0 + 1;
                bool confirmed = false;
                if (candidate_ == label) {
                    if (confirmations_ != 255) ++confirmations_;
                    confirmed = confirmations_ >= 2;
                } else {
                    candidate_ = label;
                    confirmations_ = 1;
                }
                if (detected_ && *detected_ != label) detected_.reset();
                if (confirmed) detected_ = label;
            } else {
                candidate_.reset();
                confirmations_ = 0;
            }
            max_frame_ = frame;
            frame_changes_ = 0;
        }
    } else {
        max_frame_ = frame;
    }
    last_ = Observation{second_of_day, frame};

    if (detected_) {
        if (frame < *detected_) return detected_;
        detected_.reset();
        candidate_.reset();
        confirmations_ = 0;
    }
    return std::nullopt;
}

NativeLtcDecoder::NativeLtcDecoder(std::uint32_t sample_rate)
    : sample_rate_(sample_rate), half_bit_period_(static_cast<double>(sample_rate) / 4000.0) {}

void NativeLtcDecoder::resynchronise() {
    half_bit_pending_ = false;
    last_sync_.reset();
    bit_count_ = 0;
    frame_length_sum_ = 0;
    frame_length_count_ = 0;
    rate_detector_ = LabelRateDetector{};
}

void NativeLtcDecoder::restart_levels() {
    dc_offset_ = 0.0f;
    envelope_ = 0.0f;
    resynchronise();
}

std::optional<DecodedLtcFrame> NativeLtcDecoder::on_edge(bool high) {
    level_high_ = high;
    const std::optional<std::uint64_t> previous_edge = last_edge_;
    last_edge_ = sample_index_;
    if (!previous_edge) return std::nullopt;

    const auto d = static_cast<double>(sample_index_ - *previous_edge);
    const double r = d / half_bit_period_;
    bool bit = false;
    if (r >= 0.65 && r < 1.4) {
        half_bit_period_ += (d - half_bit_period_) * 0.02;
        const bool was_pending = half_bit_pending_;
        half_bit_pending_ = !half_bit_pending_;
        if (!was_pending) return std::nullopt;
        bit = true;
    } else if (r >= 1.5 && r < 2.6) {
        half_bit_period_ += (d / 2.0 - half_bit_period_) * 0.02;
        half_bit_pending_ = false;
        bit = false;
    } else {
        resynchronise();
        half_bit_period_ = static_cast<double>(sample_rate_) / 4000.0;
        return std::nullopt;
    }
    return on_bit(bit);
}

std::optional<DecodedLtcFrame> NativeLtcDecoder::on_bit(bool bit) {
    std::copy(bits_.begin() + 1, bits_.end(), bits_.begin());
    bits_[79] = bit;
    bit_count_ = std::min<std::uint64_t>(bit_count_ + 1, 80);
    if (bit_count_ < 80) return std::nullopt;
    if (!std::equal(kSyncWord.begin(), kSyncWord.end(), bits_.begin() + 64)) return std::nullopt;

    const std::optional<std::uint64_t> previous_sync = last_sync_;
    last_sync_ = sample_index_;
    if (!previous_sync) return std::nullopt;
    const std::uint64_t length = sample_index_ - *previous_sync;
    const double q = static_cast<double>(sample_rate_) / static_cast<double>(length);
    if (!(q >= 23.0 && q < 31.0)) {
        resynchronise();
        return std::nullopt;
    }

    if (frame_length_count_ > 0 && std::fabs(q - static_cast<double>(sample_rate_) * frame_length_count_ /
                                                     static_cast<double>(frame_length_sum_)) > 0.3) {
        frame_length_sum_ = 0;
        frame_length_count_ = 0;
    }
    frame_length_sum_ += length;
    frame_length_count_ += 1;
    const std::uint32_t averaged = frame_length_count_;
    const double average_rate =
        static_cast<double>(sample_rate_) * frame_length_count_ / static_cast<double>(frame_length_sum_);
    if (frame_length_count_ >= 128) {
        frame_length_count_ >>= 1;
        frame_length_sum_ >>= 1;
    }

    const std::uint32_t frame_units = field(bits_, 0, 4);
    const std::uint32_t second_units = field(bits_, 16, 4);
    const std::uint32_t minute_units = field(bits_, 32, 4);
    const std::uint32_t hour_units = field(bits_, 48, 4);
    if (frame_units > 9 || second_units > 9 || minute_units > 9 || hour_units > 9) return std::nullopt;
    const std::uint32_t frames = frame_units + 10 * field(bits_, 8, 2);
    const std::uint32_t seconds = second_units + 10 * field(bits_, 24, 3);
    const std::uint32_t minutes = minute_units + 10 * field(bits_, 40, 3);
    const std::uint32_t hours = hour_units + 10 * field(bits_, 56, 2);
    if (frames > 29 || seconds > 59 || minutes > 59 || hours > 23) return std::nullopt;

    const std::optional<std::uint32_t> label = rate_detector_.observe((hours * 60 + minutes) * 60 + seconds, frames);
    if (!label) return std::nullopt;
    const bool drop_flag = bits_[10];
    TimecodeRate rate = TimecodeRate::fps25;
    switch (*label) {
        case 24:
            if (drop_flag) return std::nullopt;
            rate = TimecodeRate::fps24;
            break;
        case 25:
            if (drop_flag) return std::nullopt;
            rate = TimecodeRate::fps25;
            break;
        case 30:
            if (drop_flag) {
                rate = TimecodeRate::fps2997_drop;
            } else {
                if (averaged < 64) return std::nullopt;
                if (std::fabs(average_rate - kNtscRate) <= 0.01) {
                    rate = TimecodeRate::fps2997_non_drop;
                } else if (std::fabs(average_rate - 30.0) <= 0.01) {
                    rate = TimecodeRate::fps30;
                } else {
                    return std::nullopt;
                }
            }
            break;
        default:
            return std::nullopt;
    }
    if (rate == TimecodeRate::fps2997_drop && seconds == 0 && frames < 2 && minutes % 10 != 0) return std::nullopt;
    return DecodedLtcFrame{hours, minutes, seconds, frames, rate};
}

}  // namespace tiberlin::timecode
