#include "diagnostics/log_format.hpp"

#include <iterator>

#include <fmt/format.h>

namespace tiberlin::diagnostics {

std::string format_log_time(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> clock_time{micros - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", int(date.year()),
                       unsigned(date.month()), unsigned(date.day()), clock_time.hours().count(),
                       clock_time.minutes().count(), clock_time.seconds().count(),
                       clock_time.subseconds().count());
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    const auto out = std::back_inserter(dest);
    const std::string_view level = level_name(msg.level);
    fmt::format_to(out, "{} {:>{}}", format_log_time(msg.time), "", 5 - level.size());
    msg.color_range_start = dest.size();
    fmt::format_to(out, "{}", level);
    msg.color_range_end = dest.size();
    fmt::format_to(out, " {} {}: {}\n", msg.thread_id,
                   std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                   std::string_view(msg.payload.data(), msg.payload.size()));
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
    return std::make_unique<LineFormatter>();
}

}  // namespace tiberlin::diagnostics
