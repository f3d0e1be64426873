#pragma once
// The reply lines an end-to-end test expects, and the result a reply carries.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.hpp"

namespace tiberlin::e2e {

// A success reply exactly as the engine writes it.
inline std::string reply(std::uint64_t id, const std::string& result) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + result + "}";
}

// An error reply exactly as the engine writes it.
inline std::string error(std::uint64_t id, int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":)" + std::to_string(code) +
           R"(,"message":")" + message + R"("}})";
}

// The result member of a reply line; a failed expectation when there is none.
inline json::Value result_of(const std::optional<std::string>& line) {
    EXPECT_TRUE(line.has_value());
    if (!line) return {};
    auto parsed = json::parse(*line);
    EXPECT_TRUE(parsed.has_value()) << *line;
    if (!parsed) return {};
    // Moved out, not copied: a state or waveform reply is a large tree, and
    // tests that poll copied one every few milliseconds.
    json::Value::Object* members = parsed->as_object();
    const auto result = members ? members->find("result") : json::Value::Object::iterator();
    const bool found = members && result != members->end();
    EXPECT_TRUE(found) << *line;
    return found ? std::move(result->second) : json::Value();
}

// The last line of a text, without its line feed.
inline std::string last_line(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    const auto nl = trimmed.rfind('\n');
    return nl == std::string::npos ? trimmed : trimmed.substr(nl + 1);
}

// How often `part` occurs in the text, occurrences not overlapping.
inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A member the test needs; its absence fails the test and reads as null.
inline const json::Value& at(const json::Value& object, std::string_view key) {
    static const json::Value missing;
    const json::Value* found = object.find(key);
    EXPECT_NE(found, nullptr) << "no " << key << " in " << json::dump(object);
    return found ? *found : missing;
}

}  // namespace tiberlin::e2e
