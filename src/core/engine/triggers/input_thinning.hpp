#pragma once
// New listener settings start a fresh rate window and forget the thinning of
// continuous controls: both the first start of the listeners and every later
// change of their settings.

#include <cstdint>

#include "util/time_text.hpp"

namespace tiberlin::core {

struct TriggerIntake;

void restart_input_thinning(TriggerIntake& intake, std::uint32_t max_triggers_per_second, util::MonoTime now);

}  // namespace tiberlin::core
