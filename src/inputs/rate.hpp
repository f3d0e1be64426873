#pragma once
// Caps how many external triggers run per second: fixed one-second windows,
// each starting with the first check after the previous one ended.

#include <cstdint>

#include "util/time_text.hpp"

namespace tiberlin::inputs {

struct TriggerRateLimiter {
    util::MonoTime window_start{};
    std::uint32_t max_per_window = 1;
    std::uint32_t count = 0;

    // A fresh window opening at `now`; a limit of 0 still lets one trigger a
    // second through rather than none.
    static TriggerRateLimiter with_limit(std::uint32_t max_triggers_per_second, util::MonoTime now);

    // True when one more trigger may run at `now` (and counts it).
    bool check(util::MonoTime now);
};

}  // namespace tiberlin::inputs
