#include "outputs/http/resolve_request.hpp"

#include "util/unicode.hpp"

namespace tiberlin::outputs::http {

namespace {

std::string join_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty() && !base.empty()) return std::string(base);
    std::string url;
    url.reserve(base.size() + 1 + path.size());
    url.append(base);
    url.push_back('/');
    url.append(path);
    return url;
}

}  // namespace

Result<ResolvedHttpRequest> resolve_http_request(const std::vector<cue::HttpEndpointProfile>& profiles,
                                                 const cue::Cue& cue) {
    if (!cue.http_endpoint_profile_id) return ResolvedHttpRequest{cue.http_url, cue.http_headers};
    const cue::HttpEndpointProfile* profile = cue::find_profile(profiles, *cue.http_endpoint_profile_id);
    if (profile == nullptr) return fail("Selected HTTP endpoint profile not found");

    ResolvedHttpRequest resolved{join_url(profile->base_url, cue.http_path), profile->headers};
    for (const auto& header : cue.http_headers) {
        const std::string name = util::to_lower_full(header.name);
        std::erase_if(resolved.headers,
                      [&name](const cue::HttpHeader& present) { return util::to_lower_full(present.name) == name; });
        resolved.headers.push_back(header);
    }
    return resolved;
}

}  // namespace tiberlin::outputs::http
