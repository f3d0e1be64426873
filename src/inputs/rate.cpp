#include "inputs/rate.hpp"

#include <algorithm>
#include <chrono>

namespace tiberlin::inputs {

TriggerRateLimiter TriggerRateLimiter::with_limit(std::uint32_t max_triggers_per_second, util::MonoTime now) {
    return TriggerRateLimiter{now, std::max<std::uint32_t>(max_triggers_per_second, 1), 0};
}

bool TriggerRateLimiter::check(util::MonoTime now) {
    // Whole seconds, truncated: 999 ms after the start is still the same window.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - window_start).count() >= 1) {
        window_start = now;
        count = 0;
    }
    if (count >= max_per_window) return false;
    ++count;
    return true;
}

}  // namespace tiberlin::inputs
