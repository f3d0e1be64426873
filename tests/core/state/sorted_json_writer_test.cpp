#include "json/sorted_json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/state/engine_state.hpp"
#include "json/json.hpp"

namespace tiberlin::core {
namespace {

using json::SortedJsonWriter;

TEST(SortedJsonWriter, OrdersByTheNamesNotByWhereTheyAreStored) {
    SortedJsonWriter w;
    std::string first = "b";
    std::string second = "a";
    w.begin_array();
    w.begin_object();
    w.key(first);
    w.u64(1);
    w.key(second);
    w.begin_array();
    w.end_array();
    w.end_object();
    // Same storage, other names: the order learnt above no longer applies.
    first = "a";
    second = "b";
    w.begin_object();
    w.key(first);
    w.f32(0.1f);
    w.key(second);
    w.null();
    w.end_object();
    w.begin_object();
    w.end_object();
    w.end_array();
    EXPECT_EQ(w.take(), R"([{"a":[],"b":1},{"a":0.10000000149011612,"b":null},{}])");
}

// Objects whose names arrive out of order, nested in each other and beside
// ones in order, come out as the value tree would write them.
TEST(SortedJsonWriter, PutsInOrderWhatArrivesOutOfOrderAtAnyDepth) {
    const char* const cases[] = {
        R"({"b":1,"a":2})",
        R"({"z":{"y":[{"d":1,"c":{"f":null,"e":true}}],"x":"q"},"a":[],"m":{}})",
        R"({"a":{"c":1,"b":2},"b":{"a":1,"b":2},"c\"d":0,"c":[1,{"k":"\n","j":-1.5}]})",
        R"({"tag":"t","b":1,"a":{"tag":"u","z":0}})",
    };
    for (const char* text : cases) {
        auto value = json::parse(text);
        ASSERT_TRUE(value.has_value()) << text;
        // Held content keeps the order of the text, unlike the value's maps.
        auto held = json::from_text<json::Content>(text);
        ASSERT_TRUE(held.has_value()) << text;
        SortedJsonWriter w;
        json::Codec<json::Content>::write(w, *held);
        EXPECT_EQ(w.take(), json::dump(*value)) << text;
    }
}

// The exact bytes of a document with every kind of value the state holds:
// escapes and control characters, non-ASCII text and a byte that is not
// UTF-8, floats of both widths, integer extremes, empty containers and a
// value written before. Any change of the text the front end reads shows here.
TEST(SortedJsonWriter, WritesTheFixedTextOfARepresentativeDocument) {
    SortedJsonWriter w;
    w.begin_object();
    w.key("text");
    w.string("Tab\there \"quoted\" back\\slash\nline\r\b\f\x01\x1f end");
    w.key("non_ascii");
    w.string("Caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xAD");
    w.key("broken");
    w.string("a\xFF" "b\xC3");
    w.key("floats");
    w.begin_array();
    w.f64(1.0);
    w.f64(1e16);
    w.f64(-0.0);
    w.f64(0.00001);
    w.f64(1.5e-7);
    w.f64(123456.789);
    w.f64(std::numeric_limits<double>::quiet_NaN());
    w.f32(0.1f);
    w.f32(1.0f);
    w.end_array();
    w.key("integers");
    w.begin_array();
    w.u64(0);
    w.u64(std::numeric_limits<std::uint64_t>::max());
    w.i64(std::numeric_limits<std::int64_t>::min());
    w.end_array();
    w.key("empty");
    w.begin_object();
    w.key("object");
    w.begin_object();
    w.end_object();
    w.key("array");
    w.begin_array();
    w.end_array();
    w.key("text");
    w.string("");
    w.end_object();
    w.key("before");
    w.written(R"({"kept":[true,false,null]})");
    w.key("a\"key");
    w.boolean(true);
    w.end_object();
    const std::string expected =
        R"({"a\"key":true,"before":{"kept":[true,false,null]},"broken":"a)"
        "\xEF\xBF\xBD" "b" "\xEF\xBF\xBD"
        R"(","empty":{"array":[],"object":{},"text":""},)"
        R"("floats":[1.0,1e16,-0.0,0.00001,1.5e-7,123456.789,null,0.10000000149011612,1.0],)"
        R"("integers":[0,18446744073709551615,-9223372036854775808],)"
        "\"non_ascii\":\"Caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xAD\","
        R"("text":"Tab\there \"quoted\" back\\slash\nline\r\b\f\u0001\u001f end"})";
    const std::string text = w.take();
    EXPECT_EQ(text, expected);
    // The value road gives the same bytes.
    auto value = json::parse(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(json::dump(*value), expected);
}

}  // namespace
}  // namespace tiberlin::core
