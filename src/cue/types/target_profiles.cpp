#include "cue/types/target_profiles.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::OscTargetProfile)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::MidiOutputProfile)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::HttpEndpointProfile)
