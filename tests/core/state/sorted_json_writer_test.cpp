#include "json/sorted_json_writer.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tiberlin::core
