#include "cue/types/control_protocol.hpp"

#include "json/json.hpp"

namespace tiberlin::cue {

std::string default_osc_host() { return std::string(kDefaultOscHost); }

std::string default_osc_address() { return std::string(kDefaultOscAddress); }

std::string default_http_url() { return std::string(kDefaultHttpUrl); }

}  // namespace tiberlin::cue

// The family's codec is instantiated here once.
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::cue::OscArgument)

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::OscArgument::Int)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::OscArgument::Float)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::OscArgument::String)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::OscArgument::Bool)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::HttpHeader)
