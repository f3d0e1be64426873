/*
 * Checks that a record survives being written and read again. A seeded generator fills the record
 * with awkward values, and the main test takes it through four routes, by text, by Value, by
 * compact text and by buffered Content, each of which must give back an equal record. A second
 * test fixes the difference between a member that is null and one that is missing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "json/test_records.hpp"

namespace tiberlin::json {
namespace {

using namespace testing;

// The draws share one generator, so adding, removing or moving one changes the records that follow
// for the same seed.
Everything generate(std::mt19937_64& rng) {
    // Gives 0 to n - 1, so n must be above zero.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto text = [&] {
        // The pieces need escaping or take several bytes in UTF-8, and up to three are joined. The
        // bound in pick(9) must follow the length of this list.
        static const char* pieces[] = {"", "a", "\"q\"", "\\", "\n\t", "\xC3\xA9", "\xF0\x9F\x8E\xB5", "\x01", "x y"};
        std::string s;
        for (int i = pick(4); i > 0; --i) s += pieces[pick(9)];
        return s;
    };
    Everything e;
    e.id = text();
    if (pick(2)) e.notes = text();
    e.small = static_cast<std::uint8_t>(rng());
    e.big = static_cast<std::int64_t>(rng());
    std::uint64_t bits = rng();
    std::memcpy(&e.ratio, &bits, sizeof bits);
    // NaN is not equal to itself and non-finite numbers are written as null, so neither could pass
    // the comparison.
    if (!std::isfinite(e.ratio)) e.ratio = -0.0;
    e.gain = static_cast<float>(static_cast<double>(rng() % 100000) / 997.0);
    e.flag = pick(2);
    e.curve = static_cast<Curve>(pick(2));
    e.mode = static_cast<Mode>(pick(3));
    // One time in three the route stays empty. As a missing route reads back as "master", the
    // writer has to put out an explicit null for these.
    if (pick(3)) e.route = text();
    if (pick(2)) e.pair = Pair{pick(1000) - 500, pick(7)};
    for (int i = pick(3); i > 0; --i) e.tags.push_back(text());
    for (int i = pick(3); i > 0; --i) {
        switch (pick(3)) {
            case 0:
                e.actions.push_back(Action{GoTo{text()}});
                break;
            case 1:
                e.actions.push_back(Action{Halt{}});
                break;
            default: {
                Repeat r;
                r.times = static_cast<std::uint32_t>(rng());
                if (pick(2)) r.label = text();
                e.actions.push_back(Action{r});
            }
        }
    }
    if (pick(2)) e.port = static_cast<std::uint16_t>(rng());
    e.renamed = text();
    return e;
}

// The first two routes start from the record itself. The third reparses the dump of the Value, and
// the fourth buffers the written text as Content before building the record from it.
TEST(RoundTrip, WriteThenReadGivesAnEqualRecordForEveryInput) {
    std::mt19937_64 rng(1234);
    for (int k = 0; k < 500; ++k) {
        const Everything e = generate(rng);
        const std::string text = to_text(e);
        auto from_pretty = from_text<Everything>(text);
        ASSERT_TRUE(from_pretty.has_value()) << from_pretty.error() << "\n" << text;
        EXPECT_EQ(*from_pretty, e) << text;

        const Value value = to_value(e);
        auto from_val = from_value<Everything>(value);
        ASSERT_TRUE(from_val.has_value()) << from_val.error();
        EXPECT_EQ(*from_val, e) << dump(value);

        auto compact = from_text<Everything>(dump(value));
        ASSERT_TRUE(compact.has_value()) << compact.error();
        EXPECT_EQ(*compact, e);

        auto content = from_text<Content>(text);
        ASSERT_TRUE(content.has_value());
        auto from_buf = from_content<Everything>(*content);
        ASSERT_TRUE(from_buf.has_value()) << from_buf.error();
        EXPECT_EQ(*from_buf, e);
    }
}

// A missing route takes its default, while a null one is kept as empty and stays so through
// another write and read.
TEST(RoundTrip, NullAndAbsentDifferWhereADefaultExists) {
    auto absent = from_text<Everything>(R"({"id":"x"})");
    ASSERT_TRUE(absent.has_value());
    EXPECT_EQ(absent->route, std::optional<std::string>("master"));
    auto null_route = from_text<Everything>(R"({"id":"x","route":null})");
    ASSERT_TRUE(null_route.has_value());
    EXPECT_EQ(null_route->route, std::nullopt);
    auto again = from_text<Everything>(to_text(*null_route));
    EXPECT_EQ(again->route, std::nullopt);
    // Having a default does not make null acceptable: gain is a plain float and cannot hold it.
    EXPECT_FALSE(from_text<Everything>(R"({"id":"x","gain":null})").has_value());
}

}  // namespace
}  // namespace tiberlin::json
