/*
 * Pins down how floating-point numbers and unsigned integers become text, and which kind of value
 * number text is read as. Tables of known pairs fix the two layouts: JSON text, which turns to an
 * exponent for very large and very small magnitudes, and a plain decimal form without one. Random
 * bit patterns then go out through the formatters and back through the parser, and are compared
 * bit by bit. A separate test holds the functions that write into a caller's buffer to the same
 * bytes as those that append to a string.
 */
#include "json/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "json/json.hpp"

namespace tiberlin::json {
namespace {

// The rows sit on both sides of each switch of layout: 1e15 is still written out and 1e16 is not,
// 1.25e-5 is written out and 1e-7 is not. Whole values keep a ".0" in the plain layout, and
// infinity and NaN become null because JSON has no number for them.
TEST(NumberText, JsonLayoutOfShortestDigits) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {123.456, "123.456"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-7, "1e-7"},
        {-2.5e-7, "-2.5e-7"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    // Comparing text rather than numbers is what tells -0.0 from 0.0, which are equal as doubles.
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;

    // Digits are the shortest that name the float, not its widened double: 0.1f widened would need
    // 0.10000000149011612. The switch to an exponent also comes earlier than for doubles, as 1e13f
    // already has one.
    EXPECT_EQ(format_f32(0.1f), "0.1");
    EXPECT_EQ(format_f32(1.0f), "1.0");
    EXPECT_EQ(format_f32(16777216.0f), "16777216.0");
    EXPECT_EQ(format_f32(1e13f), "1e13");
    EXPECT_EQ(format_f32(3.4028235e38f), "3.4028235e38");
    EXPECT_EQ(format_f32(1e-6f), "0.000001");
    EXPECT_EQ(format_f32(1e-7f), "1e-7");
}

// Unlike the JSON layout, whole values carry no ".0" here (120.0 gives "120"), and NaN and
// infinity are spelled out instead of becoming null. The sign of negative zero is kept.
TEST(NumberText, PlainDecimalHasNoExponent) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1e21, "1000000000000000000000"},
        {120.0, "120"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {-2.5, "-2.5"},
        {NAN, "NaN"},
        {-INFINITY, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_decimal(c.value), c.text) << c.text;
    // The message form puts the ".0" back on whole values, so 1000.0 does not read as an integer.
    EXPECT_EQ(float_for_message(1000.0), "1000.0");
    EXPECT_EQ(float_for_message(1.5), "1.5");
}

TEST(NumberText, EveryWrittenFloatReadsBackExactly) {
    std::mt19937_64 rng(42);
    for (int k = 0; k < 20000; ++k) {
        const std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Infinities and NaNs are written as null, which has no number to read back. This skips
        // the float half of the round too.
        if (!std::isfinite(d)) continue;
        auto back = parse(format_f64(d));
        ASSERT_TRUE(back.has_value()) << format_f64(d);
        double r = 0;
        ASSERT_TRUE(back->number(r));
        // Bits are compared because == would let a lost sign on zero pass.
        ASSERT_EQ(std::memcmp(&r, &d, sizeof d), 0) << format_f64(d);

        // The low half of the same draw serves as the float's bit pattern, so both widths are
        // covered from one random number.
        const auto fbits = static_cast<std::uint32_t>(bits);
        float f;
        std::memcpy(&f, &fbits, sizeof f);
        if (!std::isfinite(f)) continue;
        auto fr = from_text<float>(format_f32(f));
        ASSERT_TRUE(fr.has_value()) << format_f32(f);
        ASSERT_EQ(std::memcmp(&*fr, &f, sizeof f), 0) << format_f32(f);
    }
}

TEST(NumberParsing, IntegerKindsAndFloats) {
    // An integer has no negative zero, so "-0" must become a double to keep its sign.
    EXPECT_EQ(parse("-0")->type(), Type::f64);
    EXPECT_TRUE(std::signbit(*parse("-0")->as_f64()));
    // The largest unsigned and the smallest signed 64-bit values stay integers. One step further,
    // 18446744073709551616 or -9223372036854775809, falls back to a double instead of wrapping or
    // failing.
    EXPECT_EQ(*parse("18446744073709551615")->as_u64(), UINT64_MAX);
    EXPECT_EQ(parse("18446744073709551616")->type(), Type::f64);
    EXPECT_EQ(*parse("-9223372036854775808")->as_i64(), INT64_MIN);
    EXPECT_EQ(parse("-9223372036854775809")->type(), Type::f64);
    EXPECT_EQ(parse("1.0")->type(), Type::f64);
    EXPECT_EQ(parse("1e2")->type(), Type::f64);
    // A magnitude too small for a double reads as zero, while one too large, such as 1e999, is an
    // error in the parser tests.
    EXPECT_EQ(*parse("1e-400")->as_f64(), 0.0);
}

// The pointer writers give append_f64's and append_u64's bytes; the widened
// float's own search is held to the general one over a sweep of every
// exponent (a stride through the bit patterns) and the edges where it hands
// over to it.
TEST(NumberText, WrittenInPlaceAsAppended) {
    const auto appended = [](auto append, auto value) {
        std::string text;
        append(text, value);
        return text;
    };
    // The writer's return value marks where the text ends, so the buffer needs no terminator.
    const auto written = [](auto write, auto value) {
        char buf[kNumberTextRoom];
        return std::string(buf, write(buf, value));
    };
    // The expected text is that of the widened double, so 0.1f must give the long digits here, not
    // "0.1". A failed ASSERT leaves just this lambda, and the loops go on to their next value.
    const auto check_float = [&](float f) {
        const std::string expected = appended(append_f64, static_cast<double>(f));
        ASSERT_LE(expected.size(), kNumberTextMax);
        ASSERT_EQ(written(write_widened_f32, f), expected) << std::hexfloat << f;
        ASSERT_EQ(written(write_f64, static_cast<double>(f)), expected) << std::hexfloat << f;
    };
    // Around 16777216, which is 2^24, floats stop having fractions: the neighbour below is
    // 16777215 and the one above is 16777218.
    const float edges[] = {0.0f,
                           -0.0f,
                           1.0f,
                           0.5f,
                           0.1f,
                           -0.1f,
                           1.0f / 3.0f,
                           0.70625f,
                           1e-5f,
                           1.00000005e-5f,
                           9.999999e-6f,
                           1e-14f,
                           9.9e-15f,
                           std::nextafter(16777216.0f, 0.0f),
                           16777216.0f,
                           16777218.0f,
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::nanf("")};
    for (const float f : edges) check_float(f);
    // Short exact decimals (the search past hundreds), and either side of 1
    // and of the plain layout's smallest magnitude, with either sign.
    for (const float f : {0.75f, -0.75f, 0.375f, 1.5f, 100.25f, -1234.5f, 8388607.5f, std::nextafter(1.0f, 0.0f),
                          std::nextafter(1.0f, 2.0f), 3e-5f, -1.1e-5f, std::nextafter(1e-5f, 0.0f), -9.9e-6f})
        check_float(f);
    // Where the search hands its distances from 64 bits over to 128: values
    // whose last bit lies 59 and 60 places past the point, and either side
    // of 1e-11.
    for (const float f : {0x1.000002p-36f, 0x1.fffffep-36f, 0x1.7p-36f, 0x1.fffffep-37f, 0x1.000002p-37f, 1e-11f,
                          std::nextafter(1e-11f, 0.0f), std::nextafter(1e-11f, 1.0f), -0x1.3p-36f})
        check_float(f);
    // The counter is 64 bits wide because the bound 2^32 does not fit in 32, where the loop would
    // wrap and not end. The stride gives about 107,000 patterns, some 209 for each exponent of
    // either sign.
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 40'009) {
        float f;
        const auto b = static_cast<std::uint32_t>(bits);
        std::memcpy(&f, &b, sizeof f);
        check_float(f);
    }
    // The range levels live in, more densely: every float just above and
    // below each power of ten and of two from 1e-8 to 1e6.
    for (float p = 1e-8f; p < 1e6f; p *= 10.0f)
        for (const float base : {p, std::ldexp(1.0f, std::ilogb(p))}) {
            // Two walks leave the base in opposite directions, 300 neighbouring floats each.
            // Besides p itself, the base is the largest power of two not above it, so a p of 10
            // also starts walks at 8.
            float up = base;
            float down = base;
            for (int i = 0; i < 300; ++i) {
                check_float(up);
                check_float(down);
                up = std::nextafter(up, 2.0f * up);
                down = std::nextafter(down, 0.0f);
            }
        }

    for (const double d : {0.0, -0.0, 1.0, 0.1, 1e16, 1e-7, -2.5e-7, 5e-324, 1.7976931348623157e308, 123.456})
        EXPECT_EQ(written(write_f64, d), appended(append_f64, d));
    // Covers zero, the step from one digit to two, and the longest value at 20 digits.
    for (const std::uint64_t u : {std::uint64_t{0}, std::uint64_t{9}, std::uint64_t{10}, ~std::uint64_t{0}})
        EXPECT_EQ(written(write_u64, u), appended(append_u64, u));
}

}  // namespace
}  // namespace tiberlin::json
