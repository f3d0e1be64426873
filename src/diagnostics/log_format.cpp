#include "diagnostics/log_format.hpp"

#include <fmt/format.h>

namespace tiberlin::diagnostics {

namespace {

// `value` as exactly `width` decimal digits.
char* put_digits(char* out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

void append(spdlog::memory_buf_t& dest, std::string_view text) { dest.append(text.data(), text.data() + text.size()); }

}  // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(msg.time);
    const auto second = floor<seconds>(micros);
    if (!second_written_ || second != second_) {
        const auto day = floor<days>(second);
        const year_month_day date{day};
        const hh_mm_ss<seconds> clock_time{second - day};
        char* out = second_text_;
        out = put_digits(out, unsigned(int(date.year())), 4);
        *out++ = '-';
        out = put_digits(out, unsigned(date.month()), 2);
        *out++ = '-';
        out = put_digits(out, unsigned(date.day()), 2);
        *out++ = 'T';
        out = put_digits(out, unsigned(clock_time.hours().count()), 2);
        *out++ = ':';
        out = put_digits(out, unsigned(clock_time.minutes().count()), 2);
        *out++ = ':';
        out = put_digits(out, unsigned(clock_time.seconds().count()), 2);
        *out = '.';
        second_ = second;
        second_written_ = true;
    }
    append(dest, std::string_view(second_text_, sizeof second_text_));
    char fraction[8];
    put_digits(fraction, unsigned((micros - second).count()), 6);
    fraction[6] = 'Z';
    fraction[7] = ' ';
    append(dest, std::string_view(fraction, sizeof fraction));

    // The level right-aligned in five characters.
    const std::string_view level = level_name(msg.level);
    for (std::size_t i = level.size(); i < 5; ++i) dest.push_back(' ');
    msg.color_range_start = dest.size();
    append(dest, level);
    msg.color_range_end = dest.size();
    dest.push_back(' ');
    const fmt::format_int thread_id(msg.thread_id);
    append(dest, std::string_view(thread_id.data(), thread_id.size()));
    dest.push_back(' ');
    append(dest, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    append(dest, ": ");
    append(dest, std::string_view(msg.payload.data(), msg.payload.size()));
    dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
    return std::make_unique<LineFormatter>();
}

}  // namespace tiberlin::diagnostics
