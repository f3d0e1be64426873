#include "timecode/ltc_timecode.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "timecode/timecode.hpp"
#include "util/unicode.hpp"

namespace tiberlin::timecode {

namespace {

constexpr std::uint64_t kDropFramesPerTenMinutes = 17982;
constexpr std::uint64_t kDropFramesPerMinute = 1798;  // a minute that drops two labels

bool is_drop_frame(LtcFrameRate rate) { return rate == LtcFrameRate::fps2997_df; }

// Labels per second and the label come from the show's timecode rate.
struct LtcRateRow {
    LtcExactRate exact;
    TimecodeRate timecode_rate;  // the same rate as the show's timecode counts it
};

// In the enumeration's order; anything else reads as 25 fps.
constexpr LtcRateRow kLtcRates[] = {
    {{24, 1}, TimecodeRate::fps24},
    {{25, 1}, TimecodeRate::fps25},
    {{30000, 1001}, TimecodeRate::fps2997_non_drop},
    {{30000, 1001}, TimecodeRate::fps2997_drop},
    {{30, 1}, TimecodeRate::fps30},
};
static_assert(std::size(kLtcRates) == static_cast<std::size_t>(LtcFrameRate::fps30) + 1);

const LtcRateRow& ltc_rate_row(LtcFrameRate rate) {
    const auto at = static_cast<std::size_t>(rate);
    return kLtcRates[at < std::size(kLtcRates) ? at : 1];
}

std::uint64_t frame_number(const LtcTimecode& tc) {
    if (is_drop_frame(tc.rate)) {
        const std::uint64_t minutes = 60ULL * tc.hours + tc.minutes;
        return kDropFramesPerTenMinutes * (minutes / 10) + kDropFramesPerMinute * (minutes % 10) + 30ULL * tc.seconds +
               tc.frames;
    }
    const std::uint64_t n = ltc_labels_per_second(tc.rate);
    return n * (3600ULL * tc.hours + 60ULL * tc.minutes + tc.seconds) + tc.frames;
}

// The labels of the frame `number` frames after midnight, as the show's
// timecode counts them.
LtcTimecode from_frame_number(std::uint64_t number, LtcFrameRate rate) {
    const Timecode::Labels f = Timecode{number, ltc_rate_row(rate).timecode_rate}.labels();
    return LtcTimecode{static_cast<std::uint8_t>(f.hours), static_cast<std::uint8_t>(f.minutes),
                       static_cast<std::uint8_t>(f.seconds), static_cast<std::uint8_t>(f.frames), rate};
}

// Two ASCII digits, or "+" and one digit.
std::optional<std::uint8_t> two_char_number(std::string_view field) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digit(field[0]) && digit(field[1])) return static_cast<std::uint8_t>((field[0] - '0') * 10 + (field[1] - '0'));
    if (field[0] == '+' && digit(field[1])) return static_cast<std::uint8_t>(field[1] - '0');
    return std::nullopt;
}

void put_digit(LtcFrameBits& bits, std::size_t position, std::uint32_t value, std::size_t width) {
    for (std::size_t k = 0; k < width; ++k) bits[position + k] = ((value >> k) & 1U) != 0;
}

}  // namespace

std::uint32_t ltc_labels_per_second(LtcFrameRate rate) { return labels_per_second(ltc_rate_row(rate).timecode_rate); }

std::string_view ltc_rate_label(LtcFrameRate rate) { return rate_label(ltc_rate_row(rate).timecode_rate); }

std::uint64_t ltc_frames_per_day(LtcFrameRate rate) {
    return Timecode::from_hmsf(24, 0, 0, 0, ltc_rate_row(rate).timecode_rate).frame_count;
}

LtcExactRate ltc_exact_rate(LtcFrameRate rate) { return ltc_rate_row(rate).exact; }

std::string LtcTimecode::format() const {
    const char frame_separator = rate == LtcFrameRate::fps2997_df ? ';' : ':';
    return fmt::format("{:02}:{:02}:{:02}{}{:02}", hours, minutes, seconds, frame_separator, frames);
}

Result<LtcTimecode> LtcTimecode::parse(std::string_view text, LtcFrameRate rate) {
    const std::string_view trimmed = util::trim_white_space(text);
    if (trimmed.empty()) return fail("timecode string is empty");
    if (trimmed.find(';') != std::string_view::npos && !is_drop_frame(rate))
        return fail(fmt::format("semicolon separator is only valid for drop-frame rates, got '{}'", trimmed));

    std::array<std::string_view, 4> fields;
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= trimmed.size(); ++i) {
        if (i < trimmed.size() && trimmed[i] != ':' && trimmed[i] != ';') continue;
        if (count == fields.size()) return fail(fmt::format("expected HH:MM:SS:FF, got '{}'", trimmed));
        fields[count++] = trimmed.substr(start, i - start);
        start = i + 1;
    }
    if (count != fields.size()) return fail(fmt::format("expected HH:MM:SS:FF, got '{}'", trimmed));

    constexpr std::array<std::string_view, 4> names{"hours", "minutes", "seconds", "frames"};
    std::array<std::uint8_t, 4> values{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].size() != 2)
            return fail(fmt::format("{} field '{}' must be exactly two digits", names[i], fields[i]));
        auto value = two_char_number(fields[i]);
        if (!value) return fail(fmt::format("{} field '{}' is not a valid number", names[i], fields[i]));
        values[i] = *value;
    }
    const LtcTimecode tc{values[0], values[1], values[2], values[3], rate};
    if (auto valid = tc.validate(); !valid) return fail(std::move(valid.error()));
    return tc;
}

Result<void> LtcTimecode::validate() const {
    if (hours > 23) return fail(fmt::format("hours {} out of range (0-23)", hours));
    if (minutes > 59) return fail(fmt::format("minutes {} out of range (0-59)", minutes));
    if (seconds > 59) return fail(fmt::format("seconds {} out of range (0-59)", seconds));
    const std::uint32_t highest = ltc_labels_per_second(rate) - 1;
    if (frames > highest)
        return fail(fmt::format("frames {} out of range for {} (0-{})", frames, ltc_rate_label(rate), highest));
    if (is_drop_frame(rate) && seconds == 0 && frames < 2 && minutes % 10 != 0)
        return fail(fmt::format("invalid drop-frame address: frame {:02} is dropped at minute {:02}", frames, minutes));
    return {};
}

LtcTimecode LtcTimecode::add_frames(std::int64_t delta) const {
    const auto day = static_cast<std::int64_t>(ltc_frames_per_day(rate));
    // Unvalidated fields can number beyond a day: reduce first, so the sum
    // below cannot overflow.
    const auto here = static_cast<std::int64_t>(frame_number(*this) % static_cast<std::uint64_t>(day));
    std::int64_t shifted = (here + delta % day) % day;
    if (shifted < 0) shifted += day;
    return from_frame_number(static_cast<std::uint64_t>(shifted), rate);
}

Result<LtcFrameBits> encode_ltc_frame(const LtcTimecode& timecode) {
    if (auto valid = timecode.validate(); !valid) return fail(std::move(valid.error()));
    LtcFrameBits bits;
    put_digit(bits, 0, timecode.frames % 10U, 4);
    put_digit(bits, 8, timecode.frames / 10U, 2);
    bits[10] = is_drop_frame(timecode.rate);
    put_digit(bits, 16, timecode.seconds % 10U, 4);
    put_digit(bits, 24, timecode.seconds / 10U, 3);
    put_digit(bits, 32, timecode.minutes % 10U, 4);
    put_digit(bits, 40, timecode.minutes / 10U, 3);
    put_digit(bits, 48, timecode.hours % 10U, 4);
    put_digit(bits, 56, timecode.hours / 10U, 2);
    constexpr std::array<bool, 16> kSync{false, false, true, true, true, true, true,  true,
                                         true,  true,  true, true, true, true, false, true};
    for (std::size_t i = 0; i < kSync.size(); ++i) bits[64 + i] = kSync[i];
    return bits;
}

}  // namespace tiberlin::timecode

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::LtcTimecode)
