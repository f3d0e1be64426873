#include "json/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "json/json.hpp"

namespace tiberlin::json {
namespace {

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
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;

    EXPECT_EQ(format_f32(0.1f), "0.1");
    EXPECT_EQ(format_f32(1.0f), "1.0");
    EXPECT_EQ(format_f32(16777216.0f), "16777216.0");
    EXPECT_EQ(format_f32(1e13f), "1e13");
    EXPECT_EQ(format_f32(3.4028235e38f), "3.4028235e38");
    EXPECT_EQ(format_f32(1e-6f), "0.000001");
    EXPECT_EQ(format_f32(1e-7f), "1e-7");
}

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
    EXPECT_EQ(float_for_message(1000.0), "1000.0");
    EXPECT_EQ(float_for_message(1.5), "1.5");
}

TEST(NumberText, EveryWrittenFloatReadsBackExactly) {
    std::mt19937_64 rng(42);
    for (int k = 0; k < 20000; ++k) {
        const std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        auto back = parse(format_f64(d));
        ASSERT_TRUE(back.has_value()) << format_f64(d);
        double r = 0;
        ASSERT_TRUE(back->number(r));
        ASSERT_EQ(std::memcmp(&r, &d, sizeof d), 0) << format_f64(d);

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
    EXPECT_EQ(parse("-0")->type(), Type::f64);
    EXPECT_TRUE(std::signbit(*parse("-0")->as_f64()));
    EXPECT_EQ(*parse("18446744073709551615")->as_u64(), UINT64_MAX);
    EXPECT_EQ(parse("18446744073709551616")->type(), Type::f64);
    EXPECT_EQ(*parse("-9223372036854775808")->as_i64(), INT64_MIN);
    EXPECT_EQ(parse("-9223372036854775809")->type(), Type::f64);
    EXPECT_EQ(parse("1.0")->type(), Type::f64);
    EXPECT_EQ(parse("1e2")->type(), Type::f64);
    EXPECT_EQ(*parse("1e-400")->as_f64(), 0.0);
}

}  // namespace
}  // namespace tiberlin::json
