#include "timecode/mtc.hpp"

#include <string_view>

namespace tiberlin::timecode {

namespace {

// Indexed by the rate's code.
TimecodeRate timecode_rate_of(MtcFrameRate rate) {
    constexpr TimecodeRate kRates[] = {TimecodeRate::fps24, TimecodeRate::fps25, TimecodeRate::fps2997_drop,
                                       TimecodeRate::fps30};
    return kRates[static_cast<int>(rate)];
}

// The code sent for a rate, in the rates' order; both 29.97 rates share the
// drop-frame code.
MtcFrameRate mtc_frame_rate_of(TimecodeRate rate) {
    constexpr MtcFrameRate kCodes[] = {MtcFrameRate::fps24, MtcFrameRate::fps25, MtcFrameRate::fps30_drop,
                                       MtcFrameRate::fps30_drop, MtcFrameRate::fps30};
    static_assert(std::size(kCodes) == static_cast<std::size_t>(TimecodeRate::fps30) + 1);
    return kCodes[static_cast<int>(rate)];
}

std::string_view mtc_input_state_label(MtcInputState state) {
    // In the enumeration's order.
    constexpr std::string_view kLabels[] = {"Disabled", "Waiting for signal", "Receiving", "Stable", "Signal lost",
                                            "Invalid",  "Device unavailable"};
    static_assert(std::size(kLabels) == static_cast<std::size_t>(MtcInputState::device_unavailable) + 1);
    return kLabels[static_cast<int>(state)];
}

std::uint32_t mtc_highest_frame(MtcFrameRate rate) {
    return rate == MtcFrameRate::fps24 ? 23 : rate == MtcFrameRate::fps25 ? 24 : 29;
}

bool mtc_fields_valid(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds, std::uint32_t frames,
                  MtcFrameRate rate) {
    return hours <= 23 && minutes <= 59 && seconds <= 59 && frames <= mtc_highest_frame(rate);
}

struct MtcSplit {
    std::uint8_t hours, minutes, seconds, frames, rate_code;
};

// The fields as the timecode is labelled; hours travel modulo 32 and the
// other fields always fit their bits (minutes and seconds below 60, frames
// below 30).
MtcSplit mtc_split(const Timecode& timecode) {
    const Timecode::Labels f = timecode.labels();
    return MtcSplit{static_cast<std::uint8_t>(f.hours % 32), static_cast<std::uint8_t>(f.minutes),
                 static_cast<std::uint8_t>(f.seconds), static_cast<std::uint8_t>(f.frames),
                 static_cast<std::uint8_t>(mtc_frame_rate_of(timecode.rate))};
}

}  // namespace

std::vector<MtcMessage> parse_mtc_bytes(std::span<const std::uint8_t> bytes) {
    std::vector<MtcMessage> out;
    scan_mtc_bytes(bytes, [&](const MtcMessage& m) { out.push_back(m); });
    return out;
}

MtcQuarterFrameBuffer::FeedResult MtcQuarterFrameBuffer::feed(std::uint8_t piece, std::uint8_t value) {
    if (piece > 7) return Invalid{};
    if (last_piece_ && ((piece == 0 && *last_piece_ == 7) || (piece == 7 && *last_piece_ == 0))) present_.fill(false);
    last_piece_ = piece;
    ascending_ = piece == 0 ? 1 : ascending_ == piece ? static_cast<std::uint8_t>(ascending_ + 1) : 0;
    present_[piece] = true;
    values_[piece] = value % 16;
    for (bool p : present_) {
        if (!p) return Incomplete{};
    }
    const auto& x = values_;
    const std::uint32_t frames = x[0] + 16u * (x[1] % 4);
    const std::uint32_t seconds = x[2] + 16u * (x[3] % 8);
    const std::uint32_t minutes = x[4] + 16u * (x[5] % 8);
    const std::uint32_t hours = x[6] + 16u * (x[7] % 2);
    const auto rate = static_cast<MtcFrameRate>((x[7] / 2) % 4);
    const bool forward = ascending_ == 8;
    present_.fill(false);
    ascending_ = 0;
    if (!mtc_fields_valid(hours, minutes, seconds, frames, rate)) return Invalid{};
    return Complete{Timecode::from_hmsf(hours, minutes, seconds, frames, timecode_rate_of(rate)), forward};
}

namespace {

// Frames in a day at the rate: the source's clock wraps at midnight.
std::uint64_t mtc_day_frames(TimecodeRate rate) { return Timecode::from_hmsf(24, 0, 0, 0, rate).frame_count; }

}  // namespace

void MtcReceiver::process_message(const MtcMessage& message, std::uint64_t now_ms) {
    if (!enabled) return;
    last_message_at_ms = now_ms;
    if (const auto* quarter = std::get_if<MtcQuarterFrame>(&message)) {
        ++quarter_frame_count;
        const bool next_in_order = quarter->piece == (last_quarter_piece + 1) % 8;
        last_quarter_piece = quarter->piece;
        const MtcQuarterFrameBuffer::FeedResult fed = buffer.feed(quarter->piece, quarter->value);
        if (const auto* complete = std::get_if<MtcQuarterFrameBuffer::Complete>(&fed)) {
            Timecode timecode = complete->timecode;
            if (complete->forward) {
                const std::uint64_t day = mtc_day_frames(timecode.rate);
                timecode.frame_count = (timecode.frame_count + 2) % day;
                running_quarter_frames = timecode.frame_count * 4;
            } else {
                running_quarter_frames.reset();
            }
            last_timecode = timecode;
            frame_rate = timecode.rate;
            ++full_frame_count;
            state = MtcInputState::stable;
        } else if (std::holds_alternative<MtcQuarterFrameBuffer::Invalid>(fed)) {
            running_quarter_frames.reset();
            ++invalid_message_count;
            state = MtcInputState::invalid;
        } else {
            if (running_quarter_frames && next_in_order && state == MtcInputState::stable && last_timecode) {
                const std::uint64_t day_quarters = mtc_day_frames(last_timecode->rate) * 4;
                running_quarter_frames = (*running_quarter_frames + 1) % day_quarters;
                last_timecode->frame_count = *running_quarter_frames / 4;
            } else {
                // Out of order, or after a loss: hold until the next full set.
                running_quarter_frames.reset();
            }
            if (state == MtcInputState::waiting_for_signal) state = MtcInputState::receiving;
        }
        return;
    }
    const auto& full = std::get<MtcFullFrame>(message);
    ++full_frame_count;
    // A full frame locates the source; quarter frames resume with a new set.
    running_quarter_frames.reset();
    buffer.clear();
    if (!mtc_fields_valid(full.hours, full.minutes, full.seconds, full.frames, full.rate)) {
        ++invalid_message_count;
        state = MtcInputState::invalid;
        return;
    }
    const TimecodeRate rate = timecode_rate_of(full.rate);
    last_timecode = Timecode::from_hmsf(full.hours, full.minutes, full.seconds, full.frames, rate);
    frame_rate = rate;
    state = MtcInputState::stable;
}

void MtcReceiver::clear_reception() {
    buffer.clear();
    running_quarter_frames.reset();
    last_quarter_piece = 0;
    last_timecode.reset();
    frame_rate.reset();
    quarter_frame_count = 0;
    full_frame_count = 0;
    invalid_message_count = 0;
    lost_signal_count = 0;
    last_error.reset();
}

MtcInputSummary MtcReceiver::to_summary() const {
    MtcInputSummary s;
    s.enabled = enabled;
    s.state = state;
    s.state_label = std::string(mtc_input_state_label(state));
    if (last_timecode) s.last_timecode = last_timecode->format();
    if (frame_rate) s.frame_rate = std::string(rate_label(*frame_rate));
    s.last_message_at_ms = last_message_at_ms;
    s.quarter_frame_count = quarter_frame_count;
    s.full_frame_count = full_frame_count;
    s.invalid_message_count = invalid_message_count;
    s.lost_signal_count = lost_signal_count;
    s.last_error = last_error;
    return s;
}

std::array<std::uint8_t, 10> build_mtc_full_frame_bytes(const Timecode& timecode) {
    const MtcSplit s = mtc_split(timecode);
    return {0xF0, 0x7F, 0x7F, 0x01, 0x01, static_cast<std::uint8_t>(s.hours + 32 * s.rate_code),
            s.minutes, s.seconds, s.frames, 0xF7};
}

std::array<std::uint8_t, 16> build_mtc_quarter_frame_bytes(const Timecode& timecode) {
    const MtcSplit s = mtc_split(timecode);
    const std::array<std::uint8_t, 8> data{
        static_cast<std::uint8_t>(0x00 + s.frames % 16),
        static_cast<std::uint8_t>(0x10 + s.frames / 16),
        static_cast<std::uint8_t>(0x20 + s.seconds % 16),
        static_cast<std::uint8_t>(0x30 + (s.seconds / 16) % 8),
        static_cast<std::uint8_t>(0x40 + s.minutes % 16),
        static_cast<std::uint8_t>(0x50 + s.minutes / 16),
        static_cast<std::uint8_t>(0x60 + s.hours % 16),
        static_cast<std::uint8_t>(0x70 + 2 * s.rate_code + (s.hours / 16) % 2),
    };
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = 0xF1;
        out[2 * i + 1] = data[i];
    }
    return out;
}

}  // namespace tiberlin::timecode
