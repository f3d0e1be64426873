#include "json/sorted_json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/engine_state.hpp"
#include "json/json.hpp"
#include "json/spliced_text.hpp"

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
        // Names that share their first byte or are prefixes of each other,
        // the empty name, and a first byte past ASCII (after every ASCII one).
        R"({"ab":1,"a":2,"aa":3,"":4,"\u00e9":5,"z":6,"\u00e8":7})",
        R"({"":1,"a":2,"ab":3,"b":4,"\u00e9":5})",
        // Names to escape, the byte that needs it early, at a word's end or
        // in a short tail.
        R"({"k\n":1,"abcdefg\"":2,"abcdefghij\\k":3,"\u0001abcdefghijkl":4,"plain_name_long":5})",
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

// A name with bytes to escape is written escaped wherever it falls: first
// or later in its object, in order or put in order, beside plain names and
// the empty one. The value road gives the same bytes.
TEST(SortedJsonWriter, NamesWithBytesToEscapeComeOutEscapedAnywhere) {
    const std::vector<std::vector<std::string_view>> objects = {
        {"a\"key"}, {"back\\slash", "plain"}, {"plain", "tab\there"}, {"z", "\x01", "", "line\nbreak"}, {"", "a"},
    };
    for (const auto& names : objects) {
        SortedJsonWriter w;
        w.begin_object();
        for (std::size_t i = 0; i < names.size(); ++i) {
            w.key(names[i]);
            w.begin_object();
            w.key(names[i]);
            w.u64(i);
            w.end_object();
        }
        w.end_object();
        const std::string text = w.take();
        SCOPED_TRACE(text);
        auto value = json::parse(text);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(json::dump(*value), text);
    }
}

// A borrowing writer gives the text a copying one gives, whatever encloses
// the borrowed texts: those outside any object put in order stay where they
// lie, those inside one are copied into it (its members move), and short
// ones are always copied.
TEST(SortedJsonWriter, BorrowedTextsGiveTheTextCopiedOnesGive) {
    const std::string big_a = R"({"id":")" + std::string(300, 'a') + R"("})";
    const std::string big_b = R"({"id":")" + std::string(400, 'b') + R"("})";
    const std::string small = R"({"id":"s"})";
    struct Case {
        const char* name;
        bool outer_in_order;
        bool inner_in_order;
        std::size_t borrowed;  // of the six long texts
    };
    const Case cases[] = {
        {"all in order", true, true, 6},
        {"inner object put in order", true, false, 3},
        {"outer object put in order around one in order", false, true, 2},
        {"both put in order", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // [long, {inner: {[long, short, long], long}, long, number}, long]
        const auto write = [&](SortedJsonWriter& w) {
            w.begin_array();
            w.state_text(big_a);
            w.begin_object();
            w.key(c.outer_in_order ? "m" : "z");
            w.begin_object();
            w.key(c.inner_in_order ? "a" : "b");
            w.begin_array();
            w.state_text(big_a);
            w.state_text(small);
            w.state_text(big_b);
            w.end_array();
            w.key(c.inner_in_order ? "b" : "a");
            w.state_text(big_b);
            w.end_object();
            w.key(c.outer_in_order ? "n" : "y");
            w.state_text(big_b);
            w.key(c.outer_in_order ? "o" : "x");
            w.u64(7);
            w.end_object();
            w.state_text(big_b);
            w.end_array();
        };
        SortedJsonWriter copying;
        write(copying);
        const std::string expected = copying.take();
        auto value = json::parse(expected);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(json::dump(*value), expected);

        SortedJsonWriter borrowing;
        borrowing.borrow_from(json::kBorrowedRunBytes);
        write(borrowing);
        const json::SplicedText text = borrowing.take_spliced();
        EXPECT_EQ(text.joined(), expected);
        EXPECT_TRUE(text == expected);
        std::size_t borrowed = 0;
        text.for_each_run([&](std::string_view run) {
            if (run.data() == big_a.data() || run.data() == big_b.data()) ++borrowed;
            EXPECT_NE(run.data(), small.data());
        });
        EXPECT_EQ(borrowed, c.borrowed);

        // A reset writer borrows nothing until asked again.
        borrowing.reset();
        write(borrowing);
        EXPECT_EQ(borrowing.take(), expected);
    }
}

// A document of many megabytes and tens of thousands of borrowed runs
// outgrows the writer's buffers several times over (they then grow in huge
// pages and are taken over whole): every byte and run stays where it was,
// and the writer writes the next document as well.
TEST(SortedJsonWriter, LargeDocumentsComeOutWholeAsTheirBuffersGrow) {
    const std::string big = R"({"id":")" + std::string(300, 'a') + R"("})";
    constexpr std::uint64_t kItems = 60000;
    const auto write = [&](SortedJsonWriter& w) {
        w.begin_array();
        for (std::uint64_t i = 0; i < kItems; ++i) {
            w.begin_object();
            w.key("n");
            w.u64(i);
            w.key("t");
            w.state_text(big);
            w.end_object();
        }
        w.end_array();
    };
    std::string expected = "[";
    for (std::uint64_t i = 0; i < kItems; ++i) {
        if (i > 0) expected += ',';
        expected += R"({"n":)" + std::to_string(i) + R"(,"t":)" + big + "}";
    }
    expected += ']';

    SortedJsonWriter copying;
    write(copying);
    EXPECT_TRUE(copying.take() == expected);

    SortedJsonWriter borrowing;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        borrowing.reset();
        borrowing.borrow_from(json::kBorrowedRunBytes);
        write(borrowing);
        const json::SplicedText text = borrowing.take_spliced();
        EXPECT_TRUE(text == expected);
        std::uint64_t borrowed = 0;
        text.for_each_run([&](std::string_view run) { borrowed += run.data() == big.data() ? 1 : 0; });
        EXPECT_EQ(borrowed, kItems);
    }
}

// A kept writer hands each document over as a text of its own: the next
// document, shorter or longer, starts empty and leaves the texts taken before
// unchanged, large ones (taken over whole) included.
TEST(SortedJsonWriter, TakenTextsStayTheirOwnAsTheWriterGoesOn) {
    const std::string large(std::size_t{1} << 20, 'x');
    const std::vector<std::string> values = {"a long first value, longer than the next", "b", large, "c", ""};
    std::vector<std::string> taken;
    for (const std::string& value : values) {
        SortedJsonWriter::Lease w;
        w->begin_object();
        w->key("v");
        w->string(value);
        w->end_object();
        taken.push_back(w->take());
        EXPECT_EQ(w->text(), "");
    }
    ASSERT_EQ(taken.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(taken[i] == R"({"v":")" + values[i] + R"("})") << i;
}

TEST(SplicedText, RunsJoinInOrderAndCompareByTheirText) {
    const std::string kept = "borrowed";
    json::SplicedText text;
    text.append_borrowed(kept);
    text.append("[");
    text.append_borrowed(kept);
    text.append_borrowed("");
    text.append_borrowed(kept);
    text.append("]");
    std::vector<std::string_view> runs;
    text.for_each_run([&](std::string_view run) { runs.push_back(run); });
    EXPECT_EQ(runs, (std::vector<std::string_view>{"borrowed", "[", "borrowed", "borrowed", "]"}));
    EXPECT_EQ(runs[2].data(), kept.data());
    EXPECT_EQ(text.size(), 26u);
    EXPECT_LE(runs.size(), text.max_runs());
    EXPECT_EQ(text.joined(), "borrowed[borrowedborrowed]");
    EXPECT_TRUE(text == json::SplicedText("borrowed[borrowedborrowed]"));
    EXPECT_FALSE(text == json::SplicedText("borrowed[borrowedborrowed}"));
    EXPECT_FALSE(text == std::string_view("borrowed[borrowed"));
    EXPECT_EQ(std::move(text).joined(), "borrowed[borrowedborrowed]");
    EXPECT_TRUE(json::SplicedText() == std::string_view());
}

}  // namespace
}  // namespace tiberlin::core
