#pragma once
// Number text: the shortest digits that read back to the same value, laid out
// the way every stored file and wire message spells numbers.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tiberlin::json {

// JSON number text of a 64-bit float: 1.0 -> "1.0", 1e16 -> "1e16",
// 1e-7 -> "1e-7"; a non-finite value -> "null".
std::string format_f64(double value);
// JSON number text of a 32-bit float, shortest for 32 bits: 0.1f -> "0.1".
std::string format_f32(float value);
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
// JSON number text of an integer.
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

// The same texts written at `out`, which has room for kNumberTextRoom
// characters; each returns the end of its text, at most kNumberTextMax long
// (the room past it may have been written over). For texts of millions of
// numbers (an hour's waveform levels), written without a string's checks.
inline constexpr std::size_t kNumberTextMax = 24;
inline constexpr std::size_t kNumberTextRoom = 48;
char* write_f64(char* out, double value);
// The text of the float widened to 64 bits: write_f64(out, double(value)),
// found without the general search for most floats.
char* write_widened_f32(char* out, float value);
char* write_u64(char* out, std::uint64_t value);

// Plain decimal, never an exponent: 1e21 -> "1000000000000000000000",
// 120.0 -> "120", -0.0 -> "-0", NaN -> "NaN", infinities -> "inf" / "-inf".
// Used where numbers appear inside texts (messages, fingerprints).
std::string plain_decimal(double value);
std::string plain_decimal(float value);

// A float as debug output shows it: 3.0, 0.25, 1e16, 2.5e-5, -0.0, NaN, inf;
// a 32-bit one with the shortest digits for 32 bits ("0.1", "1e-5").
std::string debug_decimal(double value);
std::string debug_decimal(float value);

// A float inside a reading error: the plain decimal with ".0" added when it
// has no decimal point (1e3 -> "1000.0").
std::string float_for_message(double value);

}  // namespace tiberlin::json
