/*
 * Checks the HTTP client against expected error texts and against requests seen on a real socket.
 * The validation test walks a table of inputs and needs no server. The send tests start a loopback
 * server whose responder picks the answer, call send_http_request, then read back what the server
 * recorded. A response of whatever status counts as a result, while a refused header, a failed
 * connection or a time-out comes back as a text beginning "HTTP request failed: ". The last test
 * redirects the client through environment variables that are put back afterwards.
 */
#include "outputs/http/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "outputs/http/loopback_http_server.hpp"

namespace tiberlin::outputs::http {
namespace {

using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::Reply;
using test::response;
using M = HttpMethod;

// The first row breaks two rules at once, an empty URL and a time-out of 0, and expects the URL's
// message, which fixes the URL check as the earlier one. Error texts are compared whole, so a
// change of wording in the client has to be made here too.
TEST(ValidateHttpConfig, UrlThenTimeoutThenHeaders) {
    struct Case {
        std::string url;
        std::uint64_t timeout_ms;
        std::vector<HttpHeader> headers;
        std::string error;  // empty: valid
    };
    // Rows sit on both sides of each limit: 100 and 60000 ms pass while 99 and 60001 fail, and
    // port 65536 is one above the largest possible port. Spaces around a URL are tolerated, so a
    // URL of blanks alone counts as empty. The name and value messages repeat the offending text
    // unescaped, line breaks included.
    const std::vector<Case> cases = {
        {"", 0, {}, "URL cannot be empty"},
        {" \t\n", 3000, {}, "URL cannot be empty"},
        {"not a url", 3000, {}, "Invalid URL"},
        {"/relative/path", 3000, {}, "Invalid URL"},
        {"http://", 3000, {}, "Invalid URL"},
        {"http://exa mple.com/", 3000, {}, "Invalid URL"},
        {"http://example.com:65536/", 3000, {}, "Invalid URL"},
        {"http://example.com:8x/", 3000, {}, "Invalid URL"},
        {"http://256.0.0.1/", 3000, {}, "Invalid URL"},
        {"http://[::1/", 3000, {}, "Invalid URL"},
        {"http://user@/", 3000, {}, "Invalid URL"},
        {"ftp://example.com/file", 3000, {}, "URL scheme must be http or https"},
        {"mailto:someone@example.com", 3000, {}, "URL scheme must be http or https"},
        {"file:///etc/passwd", 3000, {}, "URL scheme must be http or https"},
        {"HTTPS://Example.COM/a?b#c", 100, {}, ""},
        {"  http://127.0.0.1:8080/go  ", 60000, {}, ""},
        {"http://[::1]:53000/", 3000, {}, ""},
        {"http://0x7f.1/", 3000, {}, ""},
        {"http://bücher.example/", 3000, {}, ""},
        {"http://user:pw@host.test:81/a b", 3000, {}, ""},
        {"http://x.test/", 99, {}, "Timeout must be at least 100ms"},
        {"http://x.test/", 60001, {}, "Timeout must be at most 60000ms"},
        {"http://x.test/", 3000, {{"X-Ok", "1"}, {"  ", "v"}}, "Header name cannot be empty"},
        {"http://x.test/", 3000, {{"X\nY", "v"}}, "Header name contains invalid characters: X\nY"},
        {"http://x.test/",
         3000,
         {{"X", "a\r\nInjected: 1"}},
         "Header value contains invalid characters: a\r\nInjected: 1"},
        // Only line breaks are looked at here; the send refuses the rest.
        {"http://x.test/", 3000, {{"X-A: b", "v"}, {"X-Empty", ""}}, ""},
    };
    // The streamed result.error() is evaluated only when the expectation fails, which is when
    // there is an error to read. In the other branch ASSERT leaves the test before error() is read
    // from a result that holds a value.
    for (const auto& c : cases) {
        const auto result = validate_http_config(c.url, M::get, c.headers, c.timeout_ms);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << c.url << ": " << result.error();
        } else {
            ASSERT_FALSE(result.has_value()) << c.url;
            EXPECT_EQ(result.error(), c.error) << c.url;
        }
    }
}

TEST(SendHttpRequest, AnyStatusIsASummary) {
    // Two statuses are enough to cover both outcomes: /fail gets 500 and everything else 204. The
    // 500 must still arrive as a value, with success set to false, and not as an error.
    LoopbackHttpServer server(
        [](const ReceivedRequest& r) { return Reply{response(r.target == "/fail" ? 500 : 204)}; });
    ASSERT_TRUE(server.ok());

    const auto failed = send_http_request(server.url("/fail"), M::get, {}, "", 3000);
    ASSERT_TRUE(failed.has_value()) << failed.error();
    // The comparison is on the dumped text, so it pins the key names, their order and the absence
    // of further keys.
    EXPECT_EQ(json::dump(json::to_value(*failed)), R"({"message":"HTTP 500 error","status":500,"success":false})");

    const auto ok = send_http_request(server.url("/ok"), M::post, {}, "", 3000);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    EXPECT_EQ(*ok, (HttpResponseSummary{204, true, "HTTP 204 OK"}));
}

TEST(SendHttpRequest, MethodsCarryABodyOnlyWhenTheyShould) {
    LoopbackHttpServer server([](const ReceivedRequest&) { return Reply{response(200)}; });
    ASSERT_TRUE(server.ok());
    struct Case {
        M method;
        std::string body;
        std::string verb;
        std::optional<std::string> content_length;  // none: header absent
    };
    // GET and DELETE are given a body that must not be sent. The lengths are byte counts of the
    // bodies, so {"go":1} gives 8 and level=5 gives 7. The last row holds that a POST with nothing
    // to send still announces a length of 0.
    const std::vector<Case> cases = {
        {M::get, "ignored", "GET", std::nullopt},
        {M::delete_, "ignored", "DELETE", std::nullopt},
        {M::post, R"({"go":1})", "POST", "8"},
        {M::put, "level=5", "PUT", "7"},
        {M::patch, "x", "PATCH", "1"},
        {M::post, "", "POST", "0"},
    };
    for (const auto& c : cases) ASSERT_TRUE(send_http_request(server.url("/m"), c.method, {}, c.body, 3000));

    const auto seen = server.requests();
    // The rows are matched to the recorded requests by index, which works because the calls above
    // run one after another. The size has to be asserted first, or seen[i] could run past the end.
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(seen[i].method, c.verb);
        const auto lengths = seen[i].values("Content-Length");
        if (c.content_length) {
            // Comparing the whole list also catches a Content-Length that was sent twice, which a
            // lookup of the first value would miss.
            EXPECT_EQ(lengths, std::vector<std::string>{*c.content_length}) << c.verb;
            EXPECT_EQ(seen[i].body, c.body) << c.verb;
        } else {
            // Without a Content-Length the server reads no body, so the body cannot be checked
            // here. The absence of both framing headers is the evidence instead: with neither of
            // them an HTTP/1.1 request has no body.
            EXPECT_TRUE(lengths.empty()) << c.verb;
            EXPECT_FALSE(seen[i].has("Transfer-Encoding")) << c.verb;
        }
        // The body goes out unlabelled; nothing waits for "100 Continue".
        EXPECT_FALSE(seen[i].has("Content-Type")) << c.verb;
        EXPECT_FALSE(seen[i].has("Expect")) << c.verb;
    }
}

TEST(SendHttpRequest, HeadersGoOutInOrderAsGiven) {
    LoopbackHttpServer server([](const ReceivedRequest&) { return Reply{response(200)}; });
    ASSERT_TRUE(server.ok());
    // X-Token appears twice and X-Empty has no value, so merging duplicates, sorting by name or
    // dropping empty headers would each change the list compared below.
    const std::vector<HttpHeader> headers = {
        {"X-Token", "a"}, {"X-Empty", ""}, {"X-Token", "b"}, {"Content-Type", "application/json"}};
    ASSERT_TRUE(send_http_request(server.url(), M::post, headers, "{}", 3000));
    ASSERT_TRUE(send_http_request(server.url(), M::get, {{"Accept", "text/plain"}}, "", 3000));

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The client adds headers of its own, such as Accept, so the recorded ones are filtered down
    // to those the test gave, keeping their order.
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& h : seen[0].headers) {
        if (h.first.starts_with("X-") || h.first == "Content-Type") ours.push_back(h);
    }
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                        {"X-Token", "a"}, {"X-Empty", ""}, {"X-Token", "b"}, {"Content-Type", "application/json"}}));
    // A default Accept goes out when the caller gives none. A caller's Accept replaces it, so the
    // second request must carry one value and not two.
    EXPECT_EQ(seen[0].values("Accept"), std::vector<std::string>{"*/*"});
    EXPECT_EQ(seen[1].values("Accept"), std::vector<std::string>{"text/plain"});
}

TEST(SendHttpRequest, HeaderTheClientRefusesFailsBeforeAnythingIsSent) {
    LoopbackHttpServer server([](const ReceivedRequest&) { return Reply{response(200)}; });
    ASSERT_TRUE(server.ok());
    struct Case {
        HttpHeader header;
        std::string error;
    };
    // None of these names or values has a line break. The explicit lengths on the strings matter
    // for the NUL row: built from the bare literal, the string would end after "a" and be a valid
    // value.
    const std::vector<Case> cases = {
        {{"X-Evil: injected", "1"}, "HTTP request failed: invalid HTTP header name 'X-Evil: injected'"},
        {{"X:", "1"}, "HTTP request failed: invalid HTTP header name 'X:'"},
        {{" X-Padded", "1"}, "HTTP request failed: invalid HTTP header name ' X-Padded'"},
        {{"X-Ctl", std::string("a\x01", 2)}, "HTTP request failed: invalid HTTP header value for 'X-Ctl'"},
        {{"X-Nul", std::string("a\0b", 3)}, "HTTP request failed: invalid HTTP header value for 'X-Nul'"},
    };
    for (const auto& c : cases) {
        const auto result = send_http_request(server.url("/refused"), M::get, {c.header}, "", 3000);
        ASSERT_FALSE(result.has_value()) << c.header.name;
        EXPECT_EQ(result.error(), c.error);
    }
    // A tab is the control character that a value may contain. This request also gives the server
    // something to record, so the count of 1 below shows that the five refused ones never arrived.
    ASSERT_TRUE(send_http_request(server.url("/after"), M::get, {{"X-Tab", "a\tb"}}, "", 3000));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);  // only the valid request reached the server
    EXPECT_EQ(seen[0].target, "/after");
    EXPECT_EQ(seen[0].values("X-Tab"), std::vector<std::string>{"a\tb"});
}

TEST(SendHttpRequest, FollowsTenRedirectsButNotEleven) {
    LoopbackHttpServer server([](const ReceivedRequest& r) {
        if (r.target.starts_with("/loop")) return Reply{response(302, "Location: /loop\r\n")};
        // "/hop/" is five characters long, so "/hop/7" yields 7 and is sent on to /hop/8. Hops 0
        // to 9 redirect and hop 10 answers 200, which makes ten redirects and eleven requests.
        const int hop = std::stoi(r.target.substr(5));  // "/hop/N"
        if (hop < 10) return Reply{response(302, "Location: /hop/" + std::to_string(hop + 1) + "\r\n")};
        return Reply{response(200)};
    });
    ASSERT_TRUE(server.ok());
    const auto followed = send_http_request(server.url("/hop/0"), M::get, {}, "", 5000);
    ASSERT_TRUE(followed.has_value()) << followed.error();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(server.requests().size(), 11u);

    const auto endless = send_http_request(server.url("/loop"), M::get, {}, "", 5000);
    ASSERT_FALSE(endless.has_value());
    EXPECT_TRUE(endless.error().starts_with("HTTP request failed: ")) << endless.error();
    // The endless loop costs the first request plus ten followed redirects, and the eleventh
    // redirect is the failure. The server keeps its record across both calls, hence the sum of 22.
    EXPECT_EQ(server.requests().size(), 11u + 11u);
}

TEST(SendHttpRequest, TheResponseBodyIsNotRead) {
    // The head promises 100 MB and only a few bytes follow on a connection
    // that stays open: waiting for the body would end in the time-out.
    LoopbackHttpServer server([](const ReceivedRequest&) {
        // Holding the connection open matters: if the server closed it, the client would see the
        // body cut short at once and the test could not tell waiting from not waiting.
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nfirst bytes", true};
    });
    ASSERT_TRUE(server.ok());
    const auto result = send_http_request(server.url(), M::get, {}, "", 10000);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, (HttpResponseSummary{200, true, "HTTP 200 OK"}));
}

TEST(SendHttpRequest, NoResponseIsAFailureText) {
    // An empty reply on a connection held open leaves the client with nothing to read and no end
    // of stream, so only its own 200 ms time-out can end the call.
    LoopbackHttpServer silent([](const ReceivedRequest&) { return Reply{"", true}; });
    ASSERT_TRUE(silent.ok());
    const auto timed_out = send_http_request(silent.url(), M::get, {}, "", 200);
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_TRUE(timed_out.error().starts_with("HTTP request failed: ")) << timed_out.error();

    // TLS against a plain HTTP server: the handshake fails.
    LoopbackHttpServer plain([](const ReceivedRequest&) { return Reply{response(200)}; });
    ASSERT_TRUE(plain.ok());
    const auto tls = send_http_request("https://127.0.0.1:" + std::to_string(plain.port()) + "/", M::get, {}, "", 2000);
    ASSERT_FALSE(tls.has_value());
    EXPECT_TRUE(tls.error().starts_with("HTTP request failed: ")) << tls.error();

    // A server is started just to be given a port by the system, then destroyed at the end of the
    // block. Nothing listens on that port afterwards, so the connection is refused and not left
    // hanging.
    std::uint16_t closed_port = 0;
    {
        LoopbackHttpServer gone([](const ReceivedRequest&) { return Reply{}; });
        closed_port = gone.port();
    }
    const auto refused =
        send_http_request("http://127.0.0.1:" + std::to_string(closed_port) + "/", M::get, {}, "", 2000);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("HTTP request failed: ")) << refused.error();

    // Validation comes first.
    EXPECT_EQ(send_http_request("ftp://x/", M::get, {}, "", 3000).error(), "URL scheme must be http or https");
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
public:
    // The old value is copied before the change, since the pointer from getenv may not survive a
    // later setenv. A variable that was not set is saved as nullopt, which keeps it apart from one
    // set to an empty string.
    void set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }
    ~ScopedEnv() {
        // Restoring backwards matters when one name is set twice: the oldest saved value is then
        // applied last and wins.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first.c_str(), it->second);
    }

private:
    static void apply(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SendHttpRequest, UsesTheProxyOfTheEnvironment) {
    LoopbackHttpServer proxy([](const ReceivedRequest&) { return Reply{response(200)}; });
    ASSERT_TRUE(proxy.ok());
    // Declared after the proxy, so the environment is restored before the proxy stops listening.
    ScopedEnv env;
    env.set("http_proxy", proxy.url());
    // Either spelling could list hosts that bypass the proxy, so both are removed, whatever the
    // machine running the test has set.
    env.set("no_proxy", std::nullopt);
    env.set("NO_PROXY", std::nullopt);
    // Names under .invalid are reserved and never resolve, so a 200 can only have come by way of
    // the proxy.
    const auto result = send_http_request("http://device.invalid/cue/go", M::get, {}, "", 3000);
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "http://device.invalid/cue/go");  // the proxy form of the request
}

}  // namespace
}  // namespace tiberlin::outputs::http
