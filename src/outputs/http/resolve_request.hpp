#pragma once
// Where an HTTP cue sends: its own URL and headers, or, when it names one of
// the project's HTTP endpoint profiles, the profile's base URL joined with
// the cue's path and the profile's headers overridden by the cue's.

#include <string>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/target_profiles.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::http {

struct ResolvedHttpRequest {
    std::string url;
    std::vector<cue::HttpHeader> headers;
    bool operator==(const ResolvedHttpRequest&) const = default;
};

// With a profile: base without trailing '/' + "/" + path without leading
// '/' (just the base for an empty path, "/" + path for an empty base); the
// profile's headers in order minus those a cue header names (compared
// case-insensitively), then the cue's headers in order. The cue's own URL is
// not used then. A profile id that names no profile gives "Selected HTTP
// endpoint profile not found". The result is not validated here.
Result<ResolvedHttpRequest> resolve_http_request(const std::vector<cue::HttpEndpointProfile>& profiles,
                                                 const cue::Cue& cue);

}  // namespace tiberlin::outputs::http
