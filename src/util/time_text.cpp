/*
 * Turns wall-clock instants into RFC 3339 text and back, and reads the real clocks. Formatting
 * splits an instant into a calendar day and a time of day. Parsing checks the fixed-width date and
 * time first, then an optional fraction and a required zone, and subtracts the zone's offset to
 * reach UTC.
 */
#include "util/time_text.hpp"

#include <fmt/format.h>

namespace tiberlin::util {

std::string format_time_text(WallTime time) {
    using namespace std::chrono;
    // floor rounds towards the past, so the time of day is never negative: 1 ns before 1970 is
    // 1969-12-31 at 23:59:59.999999999.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<nanoseconds> clock_time{time - day};
    const long long ns = clock_time.subseconds().count();

    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()),
                                   unsigned(date.month()), unsigned(date.day()),
                                   clock_time.hours().count(), clock_time.minutes().count(),
                                   clock_time.seconds().count());
    // The coarsest unit is tried first, and the padding keeps the place value: 120'000'000 ns
    // gives ".120", 5'000 ns gives ".000005".
    if (ns != 0) {
        if (ns % 1'000'000 == 0) {
            text += fmt::format(".{:03}", ns / 1'000'000);
        } else if (ns % 1'000 == 0) {
            text += fmt::format(".{:06}", ns / 1'000);
        } else {
            text += fmt::format(".{:09}", ns);
        }
    }
    text += "+00:00";
    return text;
}

namespace {

// The digits at `at` (exactly `count` of them) as a number; none otherwise.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<WallTime> parse_time_text(std::string_view text) {
    using namespace std::chrono;
    const auto y = digits_at(text, 0, 4);
    const auto mo = digits_at(text, 5, 2);
    const auto d = digits_at(text, 8, 2);
    const auto h = digits_at(text, 11, 2);
    const auto mi = digits_at(text, 14, 2);
    const auto sec = digits_at(text, 17, 2);
    // The digit checks must come first: seconds at 17 and 18 prove the text has 19 characters, so
    // the separators can be indexed. Second 60 is let through for leap seconds.
    if (!y || !mo || !d || !h || !mi || !sec || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' || *h > 23 || *mi > 59 ||
        *sec > 60) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                              std::chrono::day(static_cast<unsigned>(*d))};
    // Rejects days the calendar lacks, such as 30 February or month 0.
    if (!date.ok()) return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        std::size_t digits = 0;
        // Digits after the ninth are read but dropped. ".5" leaves nanos at 5 with one digit, and
        // eight multiplications by ten make it 500'000'000.
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
            if (digits < 9) nanos = nanos * 10 + (text[at] - '0');
        }
        if (digits == 0) return std::nullopt;
        for (; digits < 9; ++digits) nanos *= 10;
    }
    minutes offset{0};
    // The zone must be all that remains, so a missing zone or trailing text fails.
    const std::string_view zone = at <= text.size() ? text.substr(at) : std::string_view();
    if (zone == "Z" || zone == "z") {
        // UTC.
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const auto zone_hours = digits_at(zone, 1, 2);
        const auto zone_minutes = digits_at(zone, 4, 2);
        if (!zone_hours || !zone_minutes || *zone_minutes > 59) return std::nullopt;
        offset = hours(*zone_hours) + minutes(*zone_minutes);
        if (zone[0] == '-') offset = -offset;
    } else {
        return std::nullopt;
    }
    // Local time minus offset is UTC: 10:20 at +01:00 gives 09:20. A second of 60 rolls over into
    // the next minute.
    return WallTime(sys_days(date)) + hours(*h) + minutes(*mi) + seconds(*sec) + nanoseconds(nanos) -
           offset;
}

WallTime SystemClock::now_wall() const {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

MonoTime SystemClock::now_mono() const { return std::chrono::steady_clock::now(); }

std::string now_time_text(const Clock& clock) { return format_time_text(clock.now_wall()); }

}  // namespace tiberlin::util
