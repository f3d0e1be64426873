#pragma once
// Reading errors of the record codec. Their texts are part of the wire
// contract: the front end and saved-file diagnostics show them verbatim.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tiberlin::json {

struct Error {
    std::string message;
    // True once " at line L column C" has been appended; an enclosing text
    // reader adds its position only to errors that carry none yet.
    bool located = false;
};

template <class T>
using Read = std::expected<T, Error>;

inline std::unexpected<Error> error(std::string message) {
    return std::unexpected<Error>(Error{std::move(message), false});
}

// What was found, rendered the way reading errors name it.
struct Unexpected {
    enum class Kind { null, boolean, unsigned_int, signed_int, floating, string, sequence, map, unit };
    Kind kind = Kind::null;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string_view s = {};

    static Unexpected floating(double v) { return {.kind = Kind::floating, .f = v}; }
    static Unexpected sequence() { return {.kind = Kind::sequence}; }
    static Unexpected map() { return {.kind = Kind::map}; }

    std::string render() const;
};

Error invalid_type(const Unexpected& found, std::string_view expected);
Error invalid_value(const Unexpected& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
// `spellings` in declaration order; the list form depends on their count.
Error unknown_variant(std::string_view given, const std::string_view* spellings, std::size_t count);

// "struct X with N elements" ("1 element" when N is 1).
std::string struct_expectation(std::string_view prefix, std::string_view name, std::size_t members);

// A string shown as its quoted, escaped debug form: "a\"b".
std::string debug_quoted(std::string_view text);

}  // namespace tiberlin::json
