#include "cue/types/control_protocol.hpp"

#include "json/json.hpp"

namespace tiberlin::cue {

std::string default_osc_host() { return std::string(kDefaultOscHost); }

std::string default_osc_address() { return std::string(kDefaultOscAddress); }

std::string default_http_url() { return std::string(kDefaultHttpUrl); }

std::string_view http_method_verb(HttpMethod method) {
    switch (method) {
        case HttpMethod::get:
            return "GET";
        case HttpMethod::post:
            return "POST";
        case HttpMethod::put:
            return "PUT";
        case HttpMethod::patch:
            return "PATCH";
        case HttpMethod::delete_:
            return "DELETE";
    }
    return "GET";
}

}  // namespace tiberlin::cue

// The family's codec is instantiated here once.
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::cue::OscArgument)

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::OscArgument::Int)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::OscArgument::Float)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::OscArgument::String)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::OscArgument::Bool)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::HttpHeader)
