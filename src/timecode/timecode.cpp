#include "timecode/timecode.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <optional>

#include "util/ascii.hpp"
#include "util/unicode.hpp"

namespace tiberlin::timecode {

namespace {

struct RateTable {
    std::uint32_t labels_per_second;
    std::uint64_t ms_multiplier;
    std::uint64_t ms_divisor;
    std::string_view label;
};

constexpr RateTable kRates[] = {
    {24, 24, 1000, "24 fps"},
    {25, 25, 1000, "25 fps"},
    {30, 30000, 1001000, "29.97 DF"},
    {30, 30000, 1001000, "29.97 NDF"},
    {30, 30, 1000, "30 fps"},
};

const RateTable& table(TimecodeRate rate) {
    const auto at = static_cast<std::size_t>(rate);
    return kRates[at < std::size(kRates) ? at : 1];
}

// Drop-frame counting: 17982 frames per ten minutes, 1798 per minute after
// the first of each ten.
constexpr std::uint64_t kDropBlock = 17982;
constexpr std::uint64_t kDropMinute = 1798;

// The fields of a timecode text, hours first; `given` is how many the text
// had (2 to 4).
struct Fields {
    std::array<std::string_view, 4> text{};
    std::size_t given = 0;
};

std::optional<Fields> split_fields(std::string_view trimmed) {
    Fields fields;
    std::array<std::string_view, 5> found{};
    std::size_t count = 0;
    while (true) {
        const std::size_t sep = trimmed.find_first_of(":;");
        if (count == found.size()) return std::nullopt;
        found[count++] = trimmed.substr(0, sep);
        if (sep == std::string_view::npos) break;
        trimmed.remove_prefix(sep + 1);
    }
    if (count < 2 || count > 4) return std::nullopt;
    fields.given = count;
    for (std::size_t i = 0; i < count; ++i) fields.text[4 - count + i] = found[i];
    return fields;
}

// One or more ASCII digits after at most one "+", fitting 32 bits.
constexpr auto read_field = util::plus_digits<std::uint32_t>;

constexpr std::array<std::string_view, 4> kFieldNames{"hours", "minutes", "seconds", "frames"};

// The highest frame label (23, 24, 29, 29, 29).
std::uint32_t highest_frame_label(TimecodeRate rate) { return table(rate).labels_per_second - 1; }

}  // namespace

std::uint32_t labels_per_second(TimecodeRate rate) { return table(rate).labels_per_second; }

std::string_view rate_label(TimecodeRate rate) { return table(rate).label; }

Result<Timecode> Timecode::parse(std::string_view text, TimecodeRate rate) {
    const std::string_view trimmed = util::trim_white_space(text);
    if (trimmed.empty()) return fail("Empty timecode string");
    const std::optional<Fields> fields = split_fields(trimmed);
    if (!fields) return fail(fmt::format("Invalid timecode format: {}", text));

    std::array<std::uint32_t, 4> hmsf{};
    for (std::size_t i = 4 - fields->given; i < 4; ++i) {
        const std::optional<std::uint32_t> value = read_field(fields->text[i]);
        if (!value) return fail(fmt::format("Invalid {}: {}", kFieldNames[i], fields->text[i]));
        hmsf[i] = *value;
    }
    const auto [h, m, s, f] = hmsf;
    if (fields->given >= 3 && m > 59) return fail(fmt::format("Minutes out of range: {}", m));
    if (s > 59) return fail(fmt::format("Seconds out of range: {}", s));
    if (f > highest_frame_label(rate)) {
        return fail(fmt::format("Frames {} exceed max {} for {}", f, highest_frame_label(rate), rate_label(rate)));
    }
    return from_hmsf(h, m, s, f, rate);
}

Result<Timecode> Timecode::parse_strict(std::string_view text, TimecodeRate rate) {
    Result<Timecode> parsed = parse(text, rate);
    if (!parsed || rate != TimecodeRate::fps2997_drop) return parsed;
    // parse succeeded, so the text splits and every given field reads.
    const Fields fields = *split_fields(util::trim_white_space(text));
    const std::uint32_t minutes = fields.given >= 3 ? *read_field(fields.text[1]) : 0;
    const std::uint32_t seconds = *read_field(fields.text[2]);
    const std::uint32_t frames = *read_field(fields.text[3]);
    if (minutes % 10 != 0 && seconds == 0 && frames < 2) {
        return fail(fmt::format("Invalid drop-frame address: frame {:02} is dropped at minute {:02}", frames, minutes));
    }
    return parsed;
}

Timecode Timecode::from_hmsf(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds,
                             std::uint32_t frames, TimecodeRate rate) {
    const std::uint64_t h = hours;
    const std::uint64_t m = std::min<std::uint32_t>(minutes, 59);
    const std::uint64_t s = std::min<std::uint32_t>(seconds, 59);
    const std::uint64_t f = std::min(frames, highest_frame_label(rate));
    const std::uint64_t n = labels_per_second(rate);
    std::uint64_t count = n * (3600 * h + 60 * m + s) + f;
    if (rate == TimecodeRate::fps2997_drop) {
        const std::uint64_t total_minutes = 60 * h + m;
        const std::uint64_t dropped = 2 * (total_minutes - total_minutes / 10);
        count = count > dropped ? count - dropped : 0;
    }
    return Timecode{count, rate};
}

Timecode::Labels Timecode::labels() const {
    Labels out;
    if (rate == TimecodeRate::fps2997_drop) {
        const std::uint64_t blocks = frame_count / kDropBlock;
        const std::uint64_t rest = frame_count % kDropBlock;
        std::uint64_t minute_in_block = 0;
        std::uint64_t index = rest;
        if (rest >= 1800) {
            minute_in_block = (rest - 2) / kDropMinute;
            index = ((rest - 2) % kDropMinute) + 2;
        }
        const std::uint64_t total_minutes = 10 * blocks + minute_in_block;
        out.hours = total_minutes / 60;
        out.minutes = total_minutes % 60;
        out.seconds = index / 30;
        out.frames = index % 30;
        return out;
    }
    const std::uint64_t n = labels_per_second(rate);
    out.hours = frame_count / (3600 * n);
    std::uint64_t r = frame_count - 3600 * n * out.hours;
    out.minutes = r / (60 * n);
    r -= 60 * n * out.minutes;
    out.seconds = r / n;
    out.frames = r - n * out.seconds;
    return out;
}

std::string Timecode::format() const {
    // Written digit by digit: the published state formats the show's
    // timecode at every synchronisation, a GO's several among them.
    const Labels f = labels();
    std::string text;
    text.reserve(12);
    const auto put = [&text](std::uint64_t value) {
        if (value < 10) text.push_back('0');
        const fmt::format_int digits(value);
        text.append(digits.data(), digits.size());
    };
    put(f.hours);
    text.push_back(':');
    put(f.minutes);
    text.push_back(':');
    put(f.seconds);
    text.push_back(rate == TimecodeRate::fps2997_drop ? ';' : ':');
    put(f.frames);
    return text;
}

std::int64_t frames_for_ms(std::int64_t ms, TimecodeRate rate) {
    const RateTable& t = table(rate);
    const std::uint64_t magnitude =
        ms < 0 ? static_cast<std::uint64_t>(-(ms + 1)) + 1 : static_cast<std::uint64_t>(ms);
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(magnitude, t.ms_multiplier, &product)) product = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t frames = product / t.ms_divisor;
    // Even a saturated product divided by 1000 fits the signed range.
    const auto signed_frames = static_cast<std::int64_t>(frames);
    return ms < 0 ? -signed_frames : signed_frames;
}

std::uint64_t offset_frame(std::uint64_t frame, std::int64_t offset_ms, TimecodeRate rate) {
    const std::int64_t offset = frames_for_ms(offset_ms, rate);
    if (offset >= 0) {
        std::uint64_t sum = 0;
        if (__builtin_add_overflow(frame, static_cast<std::uint64_t>(offset), &sum))
            return std::numeric_limits<std::uint64_t>::max();
        return sum;
    }
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    return frame > back ? frame - back : 0;
}

}  // namespace tiberlin::timecode
