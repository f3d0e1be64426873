// Where an HTTP cue sends: its own URL and headers, or its endpoint
// profile's base URL joined with the cue's path and the profile's headers
// overridden by the cue's.

#include "core/engine/components.hpp"
#include "outputs/http/resolve_request.hpp"

namespace tiberlin::core {

Result<std::pair<std::string, std::vector<cue::HttpHeader>>> Engine::resolve_http_request(
    const std::vector<cue::HttpEndpointProfile>& profiles, const cue::Cue& cue) {
    auto resolved = outputs::http::resolve_http_request(profiles, cue);
    if (!resolved) return fail(std::move(resolved.error()));
    return std::pair{std::move(resolved->url), std::move(resolved->headers)};
}

}  // namespace tiberlin::core
