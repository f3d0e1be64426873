#pragma once

// Wall-clock time as text, and the clock that code reading "now" takes so
// that tests can fix or step time.
//
// Time text is UTC in RFC 3339 form with the offset "+00:00" (never "Z") and
// the shortest of these fractions that loses nothing:
//   2025-03-01T10:20:30+00:00             no sub-second part
//   2025-03-01T10:20:30.123+00:00         whole milliseconds
//   2025-03-01T10:20:30.123456+00:00      whole microseconds
//   2025-03-01T10:20:30.123456789+00:00   otherwise
// so 25, 29, 32 or 35 characters. (WallTime spans the years 1677 to 2262.)

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/mono_time.hpp"

namespace tiberlin::util {

using WallTime = std::chrono::sys_time<std::chrono::nanoseconds>;

std::string format_time_text(WallTime time);
// RFC 3339 text ("2025-03-01T10:20:30.5+01:00", "…Z") as a UTC instant;
// none for any other text. Reads what format_time_text writes.
std::optional<WallTime> parse_time_text(std::string_view text);

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime now_wall() const = 0;  // for times shown or stored
    virtual MonoTime now_mono() const = 0;  // for measuring intervals
};

// The real clocks. Stateless and thread-safe.
class SystemClock final : public Clock {
public:
    WallTime now_wall() const override;
    MonoTime now_mono() const override;
};

// format_time_text(clock.now_wall()).
std::string now_time_text(const Clock& clock);

}  // namespace tiberlin::util
