#pragma once
// The timecode state as the front end sees it, built from the clock, the
// show's timecode settings and the LTC and MTC inputs and outputs: the state
// publishes it and the timecode transport announces it.

#include "timecode/timecode_state.hpp"

namespace tiberlin::core {

class Engine;

timecode::TimecodeState timecode_state_of(Engine& engine);

}  // namespace tiberlin::core
