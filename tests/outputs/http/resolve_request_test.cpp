/*
 * Checks how an HTTP cue and a list of endpoint profiles turn into one URL with one header list,
 * and which error comes back when the cue's profile cannot be found. Each test builds a cue with
 * http_cue, passes it to resolve_http_request beside a profile list and compares the outcome. One
 * case hands the resolved URL on to validate_http_config, since resolving does not itself reject a
 * URL that lacks a scheme.
 */
#include "outputs/http/resolve_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outputs/http/http_client.hpp"

namespace tiberlin::outputs::http {
namespace {

using cue::HttpEndpointProfile;
using cue::HttpHeader;

// The cue carries a URL of its own even when it names a profile, so the profile tests also show
// that this URL stays out of their result.
cue::Cue http_cue(std::optional<std::string> profile_id, std::string path, std::vector<HttpHeader> headers = {}) {
    cue::Cue c;
    c.http_url = "http://cue.test/own";
    c.http_endpoint_profile_id = std::move(profile_id);
    c.http_path = std::move(path);
    c.http_headers = std::move(headers);
    return c;
}

TEST(ResolveHttpRequest, WithoutAProfileTheCueSpeaksForItself) {
    // The path is set here although no profile is: the expected URL is the cue's own, with nothing
    // appended.
    const auto resolved = resolve_http_request({}, http_cue(std::nullopt, "/ignored", {{"X-A", "1"}}));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, (ResolvedHttpRequest{"http://cue.test/own", {{"X-A", "1"}}}));
}

TEST(ResolveHttpRequest, JoinsBaseAndPathAcrossTheirSlashes) {
    struct Case {
        std::string base;
        std::string path;
        std::string url;
    };
    // Slashes at the end of the base and at the start of the path collapse into a single one, so
    // "api///" and "///cue/1" give "api/cue/1". An empty path adds no slash and the base still
    // loses its own, yet two empty parts give "/".
    const std::vector<Case> cases = {
        {"http://desk.test/api/", "/go", "http://desk.test/api/go"},
        {"http://desk.test/api///", "///cue/1", "http://desk.test/api/cue/1"},
        {"http://desk.test/api/", "", "http://desk.test/api"},
        {"http://desk.test", "go?x=1", "http://desk.test/go?x=1"},
        {"/", "x", "/x"},
        {"", "", "/"},
    };
    for (const auto& c : cases) {
        const std::vector<HttpEndpointProfile> profiles = {{"desk", "Desk", c.base, {}}};
        const auto resolved = resolve_http_request(profiles, http_cue("desk", c.path));
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(resolved->url, c.url) << c.base << " + " << c.path;
    }
    // A joined URL that is no absolute URL fails later, in validation.
    const std::vector<HttpEndpointProfile> slash = {{"desk", "Desk", "/", {}}};
    EXPECT_EQ(validate_http_config(resolve_http_request(slash, http_cue("desk", "x"))->url, HttpMethod::get, {}, 3000)
                  .error(),
              "Invalid URL");
}

TEST(ResolveHttpRequest, CueHeadersOverrideProfileHeadersWhateverTheirCase) {
    const std::vector<HttpEndpointProfile> profiles = {
        {"other", "Other", "http://other.test", {{"X-Other", "o"}}},
        {"desk", "Desk", "http://desk.test", {{"X-Token", "profile"}, {"Accept", "a"}, {"X-TOKEN", "again"}}},
        {"desk", "Shadowed", "http://shadow.test", {}},
    };
    const auto resolved = resolve_http_request(profiles, http_cue("desk", "go", {{"x-token", "cue"}, {"X-Cue", "1"}}));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->url, "http://desk.test/go");  // the first profile with the id
    // The cue's x-token removes both X-Token and X-TOKEN of the profile. What is left of the
    // profile comes first, then the cue's headers in their own order and spelling.
    EXPECT_EQ(resolved->headers, (std::vector<HttpHeader>{{"Accept", "a"}, {"x-token", "cue"}, {"X-Cue", "1"}}));
}

TEST(ResolveHttpRequest, AMissingProfileIsAnError) {
    const std::vector<HttpEndpointProfile> profiles = {{"desk", "Desk", "http://desk.test", {}}};
    EXPECT_EQ(resolve_http_request(profiles, http_cue("deleted", "go")).error(),
              "Selected HTTP endpoint profile not found");
    EXPECT_EQ(resolve_http_request({}, http_cue("desk", "go")).error(), "Selected HTTP endpoint profile not found");
    // "Desk" is the profile's second field and differs from its id only in case; neither makes it
    // a match.
    EXPECT_EQ(resolve_http_request(profiles, http_cue("Desk", "go")).error(),
              "Selected HTTP endpoint profile not found");
}

}  // namespace
}  // namespace tiberlin::outputs::http
