// Reading request parameters: a member of the wrong JSON type counts as
// missing, unsigned integers only as plain non-negative integer literals,
// lists strictly or leniently.

#include "ipc/server/params.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "cue/types/control_protocol.hpp"
#include "json/json.hpp"
#include "support/record_io.hpp"

namespace tiberlin::ipc::server {
namespace {

// Checks how typed values are read out of a request's JSON parameters. The tests parse a short
// JSON text, keep the parsed value in a local so that it outlives the reader built on it, and
// compare what the reader returns. A wrong type and a missing member look alike to the caller: an
// empty optional, a null pointer or an empty list. Records differ, since their outer optional
// tells whether the member is there and the inner result whether it could be read. The row type
// here pairs one JSON literal with the number it must give, or with nothing.
struct UnsignedCase {
    const char* literal;
    std::optional<std::uint64_t> expected;
};

TEST(Params, UnsignedIntegersAreNonNegativeIntegerLiteralsOnly) {
    // The spelling decides, not the value: 500.0 and 1e3 are whole numbers and are still refused.
    // 18446744073709551615 is the largest 64-bit value, so the next row is the first one too
    // large.
    const UnsignedCase cases[] = {
        {"0", 0},
        {"45000", 45000},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt},  // beyond 64 bits
        {"-1", std::nullopt},
        {"500.0", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"\"500\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        // The literal goes in without added quotes, so 500.0 gives {"n":500.0}, while the row that
        // carries its own quotes gives the string {"n":"500"}.
        const json::Value params = tiberlin::testing::parsed_value(std::string(R"({"n":)") + c.literal + "}");
        EXPECT_EQ(Params(params).unsigned_integer("n"), c.expected) << c.literal;
    }
}

TEST(Params, EachKindIsPresentOnlyWithItsOwnJsonType) {
    const json::Value params =
        tiberlin::testing::parsed_value(R"({"s":"text","b":false,"i":-3,"u":7,"f":2.5,"n":null,"o":{},"a":[]})");
    const Params p(params);

    EXPECT_EQ(p.text("s"), "text");
    for (const char* other : {"b", "i", "u", "f", "n", "o", "a", "absent"}) {
        EXPECT_EQ(p.text(other), std::nullopt) << other;
    }
    EXPECT_EQ(p.boolean("b"), false);
    // Numbers are not taken as truth values, so 7 reads as no boolean rather than as true.
    for (const char* other : {"s", "i", "u", "f", "n"}) EXPECT_EQ(p.boolean(other), std::nullopt) << other;

    EXPECT_EQ(p.real("f"), 2.5);
    // A real accepts integer literals too and widens them; only members that are no number at all
    // are refused.
    EXPECT_EQ(p.real("i"), -3.0);
    EXPECT_EQ(p.real("u"), 7.0);
    EXPECT_EQ(p.real("s"), std::nullopt);
    EXPECT_EQ(p.real("n"), std::nullopt);

    EXPECT_EQ(p.signed_integer("i"), -3);
    // A signed read also takes the non-negative 7, but 2.5 is refused rather than cut down to 2.
    EXPECT_EQ(p.signed_integer("u"), 7);
    EXPECT_EQ(p.signed_integer("f"), std::nullopt);
}

TEST(Params, ThirtyTwoBitRealsRefuseFiniteNumbersBeyondTheirRange) {
    // 1e39 fits a double but exceeds the largest float, about 3.4e38. The last member is that
    // largest float written out as a double, so it shows that the limit itself is still accepted.
    const json::Value params =
        tiberlin::testing::parsed_value(R"({"small":0.1,"big":1e39,"neg":-1e39,"max":3.4028234663852886e38})");
    const Params p(params);
    // 0.1 has no exact binary form; the value is rounded to the nearest float, which is what 0.1f
    // denotes.
    EXPECT_EQ(p.real32("small"), 0.1f);
    EXPECT_EQ(p.real32("big"), std::nullopt);
    EXPECT_EQ(p.real32("neg"), std::nullopt);
    EXPECT_EQ(p.real32("max"), std::numeric_limits<float>::max());
}

TEST(Params, ParamsThatAreNoObjectMakeEveryMemberAbsent) {
    // The array holds an object that does have an id, which must not be found: only a top-level
    // object has members.
    for (const char* text : {"null", R"([{"id":"x"}])", R"("id")", "5"}) {
        const json::Value params = tiberlin::testing::parsed_value(text);
        const Params p(params);
        EXPECT_EQ(p.get("id"), nullptr) << text;
        EXPECT_EQ(p.text("id"), std::nullopt) << text;
        EXPECT_TRUE(p.lenient_list<std::string>("id").empty()) << text;
    }
}

TEST(Params, ListsSkipTheElementsThatDoNotRead) {
    const json::Value params =
        tiberlin::testing::parsed_value(R"({"ids":["a",1,"b",null],"nums":[1,"2",3],"not_list":"a"})");
    const Params p(params);

    // The elements 1 and null drop out, and the rest keep their order.
    EXPECT_EQ(p.lenient_list<std::string>("ids"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(p.lenient_list<cue::CueId>("ids"), (std::vector<cue::CueId>{cue::CueId("a"), cue::CueId("b")}));
    EXPECT_EQ(p.lenient_list<std::uint64_t>("nums"), (std::vector<std::uint64_t>{1, 3}));
    // A lone string is not treated as a list of one element.
    EXPECT_TRUE(p.lenient_list<std::string>("not_list").empty());
    EXPECT_TRUE(p.lenient_list<std::string>("absent").empty());
}

TEST(Params, RecordsReadWithTheirOwnReader) {
    const json::Value params = tiberlin::testing::parsed_value(R"({"n":5,"s":"x"})");
    const Params p(params);
    auto n = p.record<std::uint32_t>("n");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->value(), 5u);
    // The member is there, so the outer optional is set; the string fails to read as a number, so
    // the inner result is an error.
    auto bad = p.record<std::uint32_t>("s");
    ASSERT_TRUE(bad.has_value());
    EXPECT_FALSE(bad->has_value());
    EXPECT_FALSE(p.record<std::uint32_t>("absent").has_value());
}

TEST(Params, EnumerationsReadOnlyTheirExactSpellings) {
    const json::Value params =
        tiberlin::testing::parsed_value(R"({"exact":"control_change","cased":"Control_Change","number":3,"nul":null})");
    const Params p(params);
    using cue::MidiMessageType;
    struct Case {
        const char* name;
        std::optional<MidiMessageType> spelling;
        std::optional<MidiMessageType> spelled;  // with pitch_bend for other texts
    };
    const Case cases[] = {
        {"exact", MidiMessageType::control_change, MidiMessageType::control_change},
        {"cased", std::nullopt, MidiMessageType::pitch_bend},
        // No text at all: none either way.
        {"number", std::nullopt, std::nullopt},
        {"nul", std::nullopt, std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.spelling<MidiMessageType>(c.name), c.spelling) << c.name;
        // A text that matches no spelling, such as Control_Change with capitals, takes the
        // fallback pitch_bend; a member that is no text, such as 3, does not.
        EXPECT_EQ(p.spelled(c.name, MidiMessageType::pitch_bend), c.spelled) << c.name;
    }
}

}  // namespace
}  // namespace tiberlin::ipc::server
