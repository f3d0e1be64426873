#pragma once
// Helpers for record tests: every reading path (JSON text, parsed value,
// buffered content) and both writers, so each test states its case once.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "json/json.hpp"

namespace tiberlin::testing {
// The JSON value of `text`, failing the test when it does not parse.
inline json::Value parsed_value(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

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

// Reads `text` as T from JSON text, from a parsed value and from buffered
// content; fails the test unless all three give the same record.
template <class T>
T read_everywhere(std::string_view text) {
    auto from_text = json::from_text<T>(text);
    EXPECT_TRUE(from_text.has_value()) << text << "\n" << (from_text ? "" : from_text.error());
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    auto content = json::from_text<json::Content>(text);
    EXPECT_TRUE(content.has_value()) << text;
    if (!from_text || !value || !content) return T{};
    auto from_value = json::from_value<T>(*value);
    auto from_content = json::from_content<T>(*content);
    EXPECT_TRUE(from_value.has_value()) << text << "\n" << (from_value ? "" : from_value.error());
    EXPECT_TRUE(from_content.has_value()) << text << "\n" << (from_content ? "" : from_content.error());
    if (from_value) {
        EXPECT_EQ(*from_value, *from_text) << text;
    }
    if (from_content) {
        EXPECT_EQ(*from_content, *from_text) << text;
    }
    return *from_text;
}

// The error every reader gives for `text`: the value and buffered readers
// give it bare; the text reader adds its position after it.
template <class T>
std::string read_error(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    if (!value) return {};
    auto from_value = json::from_value<T>(*value);
    EXPECT_FALSE(from_value.has_value()) << text;
    if (from_value) return {};
    const std::string message = from_value.error();

    auto content = json::from_text<json::Content>(text);
    auto from_content = json::from_content<T>(*content);
    EXPECT_FALSE(from_content.has_value()) << text;
    if (!from_content) {
        EXPECT_EQ(from_content.error(), message) << text;
    }

    auto from_text = json::from_text<T>(text);
    EXPECT_FALSE(from_text.has_value()) << text;
    if (!from_text) {
        EXPECT_TRUE(from_text.error().starts_with(message + " at line "))
            << text << "\n text reader: " << from_text.error() << "\n value reader: " << message;
    }
    return message;
}

// For refusals whose wording is each input's own (extra array elements, an
// enumeration that is not a string): every reader refuses `text`.
template <class T>
void expect_refused(std::string_view text) {
    EXPECT_FALSE(json::from_text<T>(text).has_value()) << text;
    auto value = json::parse(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_FALSE(json::from_value<T>(*value).has_value()) << text;
    auto content = json::from_text<json::Content>(text);
    ASSERT_TRUE(content.has_value()) << text;
    EXPECT_FALSE(json::from_content<T>(*content).has_value()) << text;
}

// Writes `record` as pretty text and as a value, then reads each written form
// back through every reader that can take it; all must equal `record`.
template <class T>
void expect_round_trip(const T& record) {
    const std::string text = json::to_text(record);
    const json::Value value = json::to_value(record);
    EXPECT_EQ(read_everywhere<T>(text), record) << text;
    auto back = json::from_value<T>(value);
    ASSERT_TRUE(back.has_value()) << back.error() << "\n" << json::dump(value);
    EXPECT_EQ(*back, record) << json::dump(value);
    EXPECT_EQ(read_everywhere<T>(json::dump(value)), record) << json::dump(value);
}

// Written through the value writer (members sorted by name), as compact text.
template <class T>
std::string as_value_text(const T& record) {
    return json::dump(json::to_value(record));
}

// Written as text in declaration order, with the layout whitespace dropped.
template <class T>
std::string as_text(const T& record) {
    std::string out;
    bool in_string = false;
    bool escaped = false;
    for (char c : json::to_text(record)) {
        if (in_string) {
            in_string = escaped || c != '"';
            escaped = !escaped && c == '\\';
        } else if (c == ' ' || c == '\n') {
            continue;
        } else {
            in_string = c == '"';
        }
        out += c;
    }
    return out;
}

// The tag of the alternative `v` holds, as its record describes it.
template <class... Alts>
constexpr std::string_view tag_of(const std::variant<Alts...>& v) {
    constexpr std::array<std::string_view, sizeof...(Alts)> tags{json::Describe<Alts>::tag_value...};
    return tags[v.index()];
}

}  // namespace tiberlin::testing
