/*
 * Runs origin_is_own_host over a table of page origins, each with the listener's local address and
 * its configured host, and checks whether the origin counts as the listener's own.
 */
#include "util/request_origin.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tiberlin::util {
namespace {

TEST(RequestOrigin, OnlyAPageOfTheListenersOwnHostIsItsOwn) {
    struct Case {
        std::string_view origin;
        std::string_view local;
        std::string_view configured;
        bool own;
    };
    const Case cases[] = {
        {"http://127.0.0.1:3000", "127.0.0.1", "", true},
        {"http://LOCALHOST:8080", "127.0.0.1", "", true},
        {"https://localhost", "::1", "", true},
        {"http://[::1]:9000", "::1", "", true},
        {"http://127.0.0.1", "::ffff:127.0.0.1", "", true},
        {"http://192.168.1.20:8000", "192.168.1.20", "0.0.0.0", true},
        {"http://showpc.local", "192.168.1.20", "showpc.local", true},
        {"http://showpc.local.", "192.168.1.20", "ShowPC.local", true},
        // Another site, even one whose name resolves to loopback.
        {"http://evil.example", "127.0.0.1", "", false},
        {"http://evil.example:53010", "127.0.0.1", "127.0.0.1", false},
        {"http://localhost", "192.168.1.20", "", false},
        {"http://127.0.0.1.evil.example", "127.0.0.1", "", false},
        {"http://127.0.0.1@evil.example", "127.0.0.1", "", false},
        // A wildcard bind names no host; a page without an origin is none.
        {"http://0.0.0.0:8080", "192.168.1.20", "0.0.0.0", false},
        {"null", "127.0.0.1", "", false},
        {"127.0.0.1", "127.0.0.1", "", false},
        {"http://", "127.0.0.1", "", false},
        {"http://[::1", "::1", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(origin_is_own_host(c.origin, c.local, c.configured), c.own)
            << c.origin << " at " << c.local << " configured " << c.configured;
    }
}

}  // namespace
}  // namespace tiberlin::util
