#pragma once
// Helpers for record tests: every reading path (JSON text, parsed value,
// buffered content) and both writers, so each test states its case once.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tiberlin::testing {

// Reads `text` as T, failing the test with the reader's error when it does not read.
template <class T>
T read_text(std::string_view text) {
    auto r = json::from_text<T>(text);
    EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? std::string() : r.error());
    return r ? std::move(*r) : T{};
}

template <class T>
std::string text_error(std::string_view text) {
    auto r = json::from_text<T>(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

template <class T>
std::string value_error(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    if (!v) return {};
    auto r = json::from_value<T>(*v);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

template <class T>
std::string buffered_error(std::string_view text) {
    auto c = json::from_text<json::Content>(text);
    EXPECT_TRUE(c.has_value()) << text;
    if (!c) return {};
    auto r = json::from_content<T>(*c);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

// The compact text of the value writer: members in ascending key order.
template <class T>
std::string compact(const T& record) {
    return json::dump(json::to_value(record));
}

// Writes `record` with both writers and reads each result back through
// every reader; each must give back an equal record.
template <class T>
void expect_round_trip(const T& record) {
    const std::string pretty = json::to_text(record);
    auto from_pretty = json::from_text<T>(pretty);
    ASSERT_TRUE(from_pretty.has_value()) << from_pretty.error() << "\n" << pretty;
    EXPECT_TRUE(*from_pretty == record) << pretty;

    const json::Value value = json::to_value(record);
    auto from_val = json::from_value<T>(value);
    ASSERT_TRUE(from_val.has_value()) << from_val.error() << "\n" << json::dump(value);
    EXPECT_TRUE(*from_val == record) << json::dump(value);

    auto from_compact = json::from_text<T>(json::dump(value));
    ASSERT_TRUE(from_compact.has_value()) << from_compact.error();
    EXPECT_TRUE(*from_compact == record) << json::dump(value);

    auto content = json::from_text<json::Content>(pretty);
    ASSERT_TRUE(content.has_value()) << content.error();
    auto from_buf = json::from_content<T>(*content);
    ASSERT_TRUE(from_buf.has_value()) << from_buf.error() << "\n" << pretty;
    EXPECT_TRUE(*from_buf == record) << pretty;
}

}  // namespace tiberlin::testing
