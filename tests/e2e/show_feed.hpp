#pragma once
// The engine's WebSocket show feed for end-to-end tests: switched on at a
// free port, and the port it bound.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {

// Enables the feed on a port of the system's choice (request ids 1 and
// 100 to 599) and returns the port once bound; 0 if it never binds.
inline std::uint16_t feed_port(EngineProcess& engine) {
    EXPECT_TRUE(result_of(engine.request(1, "websocket.configure", R"({"enabled":true,"port":0})")).is_object());
    // The server thread binds after the reply.
    for (std::uint64_t id = 100; id < 600; ++id) {
        const json::Value status = result_of(engine.request(id, "websocket.get_status"));
        const std::string target = status.find("target") ? *status.find("target")->as_string() : "";
        if (target.starts_with("127.0.0.1:") && target != "127.0.0.1:0") {
            return static_cast<std::uint16_t>(std::stoi(target.substr(10)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the feed never bound";
    return 0;
}

}  // namespace tiberlin::e2e
