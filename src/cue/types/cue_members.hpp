#pragma once
// The cue record's member table as the codec takes it; the table itself is
// in cue.hpp, beside the members.

#include "cue/types/cue.hpp"

inline auto tiberlin::json::Describe<tiberlin::cue::Cue>::members() { return table<cue::Cue>(); }
