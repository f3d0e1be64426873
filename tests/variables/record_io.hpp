#pragma once
// Test helpers: read one JSON text through all three readers and require them
// to agree; the shared error of a text that does not read; a record written
// through the value writer, as compact text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tiberlin::variables::testing {

template <class T>
T read_everywhere(std::string_view text) {
    auto from_text = json::from_text<T>(text);
    EXPECT_TRUE(from_text.has_value()) << text << "\n" << (from_text ? "" : from_text.error());
    auto value = json::parse(text);
    auto content = json::from_text<json::Content>(text);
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

// The message of the parsed-value reader; the buffered reader must give the
// same, and the text reader the same followed by its position.
template <class T>
std::string read_error(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    if (!value) return {};
    auto from_value = json::from_value<T>(*value);
    EXPECT_FALSE(from_value.has_value()) << text;
    if (from_value) return {};
    const std::string message = from_value.error();

    auto from_content = json::from_content<T>(*json::from_text<json::Content>(text));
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

// The error of the text reader, position included.
template <class T>
std::string text_error(std::string_view text) {
    auto r = json::from_text<T>(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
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

}  // namespace tiberlin::variables::testing
