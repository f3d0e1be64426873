#include "util/time_text.hpp"

#include <fmt/format.h>

#include "util/saturating_time.hpp"

namespace tiberlin::util {

std::string format_time_text(WallTime time) {
    using namespace std::chrono;
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<nanoseconds> clock_time{time - day};
    const long long ns = clock_time.subseconds().count();

    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()),
                                   unsigned(date.month()), unsigned(date.day()),
                                   clock_time.hours().count(), clock_time.minutes().count(),
                                   clock_time.seconds().count());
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

WallTime SystemClock::now_wall() const {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

MonoTime SystemClock::now_mono() const { return std::chrono::steady_clock::now(); }

WallTime ManualClock::now_wall() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

MonoTime ManualClock::now_mono() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

void ManualClock::set_wall(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

void ManualClock::set_mono(MonoTime mono) {
    std::lock_guard lock(mutex_);
    mono_ = mono;
}

void ManualClock::advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(mutex_);
    wall_ = saturating_add(wall_, step);
    mono_ = saturating_add(mono_, step);
}

std::string now_time_text(const Clock& clock) { return format_time_text(clock.now_wall()); }

}  // namespace tiberlin::util
