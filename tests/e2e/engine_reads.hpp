#pragma once
// What end-to-end tests read back from a running engine: the events it has
// raised so far, by type, and sections of its state.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {

// The events of `engine` so far whose type is `type`, as their params.
inline std::vector<json::Value> events_of(const EngineProcess& engine, std::string_view type) {
    std::vector<json::Value> out;
    // The engine writes compact text: a line without this member is not one
    // of them, and need not be parsed (some carry megabytes of levels).
    const std::string member = "\"type\":\"" + std::string(type) + "\"";
    for (const auto& line : engine.events()) {
        if (line.find(member) == std::string::npos) continue;
        auto message = json::parse(line);
        if (!message) continue;
        const json::Value* params = message->find("params");
        const json::Value* t = params ? params->find("type") : nullptr;
        // Moved out of the parsed line, which is dropped next.
        if (t && t->as_string() && *t->as_string() == type) out.push_back(std::move((*message)["params"]));
    }
    return out;
}

// Pings `engine` (request ids from `id` on, advanced) so that its events are
// read, until it has raised one of `type` or the wait ends; whether it did.
inline bool ping_until_event(EngineProcess& engine, std::string_view type, std::uint64_t& id,
                             std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (events_of(engine, type).empty()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string pong = reply(id, R"("pong")");
        const std::optional<std::string> answer = engine.request(id++, "engine.ping");
        EXPECT_EQ(answer, pong);
        if (answer != pong) return false;
    }
    return true;
}

// The state's "timecode" section, read with request `id`.
inline json::Value timecode_state(EngineProcess& engine, std::uint64_t id) {
    const json::Value state = result_of(engine.request(id, "engine.get_state"));
    const json::Value* tc = state.find("timecode");
    EXPECT_NE(tc, nullptr);
    return tc ? *tc : json::Value();
}

}  // namespace tiberlin::e2e
