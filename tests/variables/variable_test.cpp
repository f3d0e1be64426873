/*
 * Pins the JSON form, display text, debug text and equality of runtime variables, their types and
 * their values. Reading goes through read_everywhere and read_error, which run the text,
 * parsed-value and buffered readers on the same input and require them to agree. Writing goes
 * through as_text, and some texts are read back to prove the round trip. The exact error wording
 * and number formatting are part of what is fixed here.
 */
#include "variables/variable.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/error.hpp"
#include "json/json.hpp"
#include "json/number_text.hpp"
#include "support/record_io.hpp"

namespace tiberlin::variables {
namespace {

using testing::as_text;
using testing::as_value_text;
using testing::read_error;
using testing::read_everywhere;
using testing::text_error;

// `Number`, `Enum { values: ["a", "b"] }`. Only these tests write a type's
// debug form.
std::string debug_text(const RuntimeVariableType& type) {
    // enum_values() gives null for the types that have no value list, and those print as their
    // bare name.
    const auto* values = type.enum_values();
    if (!values) return std::string(type.type_name());
    std::string out = "Enum { values: [";
    for (std::size_t i = 0; i < values->size(); ++i) {
        if (i > 0) out += ", ";
        // Values are quoted and escaped, so a comma or quote inside one cannot be taken for the
        // list's own punctuation.
        out += json::debug_quoted((*values)[i]);
    }
    return out + "] }";
}

// Holds just the members used as a starting point by several tests, which edit this text by
// searching it or by inserting before its last brace. Keep it compact, with the brace as the final
// character.
constexpr const char* minimal =
    R"({"id":"v1","name":"Level","type":{"type":"number"},)"
    R"("default_value":{"type":"number","value":0},"runtime_value":{"type":"number","value":0}})";

TEST(RuntimeVariableReader, MinimalDefinitionTakesDefaultsAndWritesOnlyWhatItHolds) {
    const auto v = read_everywhere<RuntimeVariable>(minimal);
    EXPECT_EQ(v.id, "v1");
    EXPECT_EQ(v.type, RuntimeVariableType::number());
    EXPECT_EQ(v.description, std::nullopt);
    EXPECT_EQ(v.persistence_policy, VariablePersistencePolicy::persist);
    EXPECT_EQ(v.reset_policy, VariableResetPolicy::manual);
    EXPECT_FALSE(v.read_only);
    EXPECT_EQ(v.min_value, std::nullopt);
    EXPECT_EQ(v.max_value, std::nullopt);
    // The numbers were read from the integer 0 and come back as 0.0, since values are held as
    // doubles. Both policies are written even at their defaults, while an unset description, unset
    // bounds and a false read_only are left out.
    EXPECT_EQ(
        as_text(v),
        R"({"id":"v1","name":"Level","type":{"type":"number"},"default_value":{"type":"number","value":0.0},)"
        R"("runtime_value":{"type":"number","value":0.0},"persistence_policy":"persist","reset_policy":"manual"})");

    // The second name reads the same variable, written back under `type`.
    std::string renamed = minimal;
    // The search includes the opening brace because "type" also occurs as the tag inside each
    // value, where a string follows it. The 6 is the length of "type" with its quotes, so the
    // colon and the object stay in place.
    renamed.replace(renamed.find("\"type\":{"), 6, "\"variable_type\"");
    EXPECT_EQ(read_everywhere<RuntimeVariable>(renamed), v);
}

TEST(RuntimeVariableReader, FullDefinitionRoundTripsAndOmitsOnlyWhatItShould) {
    RuntimeVariable v;
    v.id = "v2";
    v.name = "Scene";
    // "a" appears twice on purpose: the list is kept as given, without removing duplicates.
    v.type = RuntimeVariableType::enumeration({"a", "b", "a"});
    v.description = "the scene";
    v.default_value = RuntimeVariableValue::enumeration("a");
    v.runtime_value = RuntimeVariableValue::enumeration("b");
    v.persistence_policy = VariablePersistencePolicy::ephemeral;
    v.reset_policy = VariableResetPolicy::stop_or_panic;
    v.read_only = true;
    v.min_value = -1.5;
    v.max_value = 1e300;
    // The description is written after type, its declared place, and not at the end with the other
    // optional members.
    const std::string text = as_text(v);
    EXPECT_EQ(text,
              R"({"id":"v2","name":"Scene","type":{"type":"enum","values":["a","b","a"]},"description":"the scene",)"
              R"("default_value":{"type":"enum","value":"a"},"runtime_value":{"type":"enum","value":"b"},)"
              R"("persistence_policy":"ephemeral","reset_policy":"stop_or_panic","read_only":true,)"
              R"("min_value":-1.5,"max_value":1e300})");
    // The compact text is read first, then the writer's own layout with its white space; both must
    // give the same variable.
    EXPECT_EQ(read_everywhere<RuntimeVariable>(text), v);
    EXPECT_EQ(read_everywhere<RuntimeVariable>(json::to_text(v)), v);

    // Array form: members in order; the tail may be left off.
    const auto arr =
        read_everywhere<RuntimeVariable>(R"(["v3","N",["enum",[]],null,["enum","x"],{"type":"enum","value":"y"}])");
    // Six of the eleven elements are given: the null stands for the description, and the last five
    // fall back to their defaults. Types and values can themselves be arrays with the tag first,
    // so ["enum",[]] is an enum without values, and the two forms can be mixed.
    EXPECT_EQ(arr.type, RuntimeVariableType::enumeration({}));
    EXPECT_EQ(arr.runtime_value, RuntimeVariableValue::enumeration("y"));
    EXPECT_EQ(arr.reset_policy, VariableResetPolicy::manual);
    const auto longer = read_everywhere<RuntimeVariable>(
        R"(["v3","N",{"type":"number"},"d",["number",1],["number",2],"ephemeral","panic",false,null,4])");
    // All eleven elements are present. The null in tenth place is the minimum, so the final 4
    // lands in the maximum.
    EXPECT_EQ(longer.max_value, 4.0);
    EXPECT_EQ(longer.min_value, std::nullopt);
    EXPECT_EQ(longer.reset_policy, VariableResetPolicy::panic);

    // A null bound reads as none.
    std::string null_min = minimal;
    // Inserting at size() - 1 puts the new members just before the closing brace. The explicit
    // false for read_only must also read the same as leaving it out.
    null_min.insert(null_min.size() - 1, R"(,"min_value":null,"read_only":false)");
    EXPECT_EQ(read_everywhere<RuntimeVariable>(null_min), read_everywhere<RuntimeVariable>(minimal));
}

TEST(RuntimeVariableReader, Errors) {
    // Everything required except the type, ending in a comma. Each case appends its own type and
    // any further members, then closes the object.
    const std::string base = R"({"id":"v","name":"V","default_value":{"type":"number","value":0},)"
                             R"("runtime_value":{"type":"number","value":0},)";
    struct Case {
        std::string text;
        std::string error;
    };
    // Tags and policy names match exactly, so "Number" and "Stop" are unknown. A null is accepted
    // for a bound but not for read_only, which has a default yet is not optional. Five array
    // elements are too few because the sixth, runtime_value, is required; the error reports the
    // length found, 5, against the full 11.
    const Case cases[] = {
        {R"({"id":"v","name":"V","type":{"type":"number"},"default_value":{"type":"number","value":0}})",
         "missing field `runtime_value`"},
        {base + R"("type":"number"})",
         "invalid type: string \"number\", expected internally tagged enum RuntimeVariableType"},
        {base + R"("type":{"type":"enum"}})", "missing field `values`"},
        {base + R"("type":{"type":"Number"}})",
         "unknown variant `Number`, expected one of `boolean`, `number`, `string`, `enum`"},
        {base + R"("type":{"type":"number"},"reset_policy":"Stop"})",
         "unknown variant `Stop`, expected one of `manual`, `stop`, `panic`, `stop_or_panic`"},
        {base + R"("type":{"type":"number"},"persistence_policy":"keep"})",
         "unknown variant `keep`, expected `persist` or `ephemeral`"},
        {base + R"("type":{"type":"number"},"read_only":null})", "invalid type: null, expected a boolean"},
        {base + R"("type":{"type":"number"},"min_value":"0"})", "invalid type: string \"0\", expected f64"},
        {R"(["v","V",{"type":"number"},null,{"type":"number","value":0}])",
         "invalid length 5, expected struct RuntimeVariable with 11 elements"},
        {"5", "invalid type: integer `5`, expected struct RuntimeVariable"},
    };
    // read_error also checks that the text reader gives the same message followed by a position,
    // so the expected strings leave the position out.
    for (const auto& c : cases) EXPECT_EQ(read_error<RuntimeVariable>(c.text), c.error) << c.text;

    // The two spellings are one field, so using both is a duplicate, reported under the main name.
    // Column 149 is the closing quote of the second key: the base takes 109 characters, the first
    // type with its comma 25 and "variable_type" with its quotes 15.
    EXPECT_EQ(text_error<RuntimeVariable>(base + R"("type":{"type":"number"},"variable_type":{"type":"number"}})"),
              "duplicate field `type` at line 1 column 149");
}

TEST(RuntimeVariableValue, ReaderWriterAndErrors) {
    // The tag may come after the value, so the value has to be kept until its type is known. The
    // unknown member x is ignored.
    EXPECT_EQ(read_everywhere<RuntimeVariableValue>(R"({"value":5,"type":"number","x":1})"),
              RuntimeVariableValue::number(5));
    EXPECT_EQ(read_everywhere<RuntimeVariableValue>(R"(["string","Open"])"), RuntimeVariableValue::string("Open"));
    EXPECT_EQ(as_text(RuntimeVariableValue::boolean(true)), R"({"type":"boolean","value":true})");
    EXPECT_EQ(as_text(RuntimeVariableValue::enumeration("red")), R"({"type":"enum","value":"red"})");

    EXPECT_EQ(read_error<RuntimeVariableValue>(R"({"type":"boolean"})"), "missing field `value`");
    EXPECT_EQ(read_error<RuntimeVariableValue>(R"({"type":"Boolean","value":true})"),
              "unknown variant `Boolean`, expected one of `boolean`, `number`, `string`, `enum`");
    EXPECT_EQ(read_error<RuntimeVariableValue>("true"),
              "invalid type: boolean `true`, expected internally tagged enum RuntimeVariableValue");
    // The tag decides which kind of value is read and nothing is converted: a numeric text is not
    // a number, nor a number a string.
    EXPECT_EQ(read_error<RuntimeVariableValue>(R"({"type":"number","value":"5"})"),
              "invalid type: string \"5\", expected f64");
    EXPECT_EQ(read_error<RuntimeVariableValue>(R"({"type":"string","value":5})"),
              "invalid type: integer `5`, expected a string");
}

TEST(RuntimeVariableValue, DisplayAndDebugText) {
    struct Case {
        double value;
        const char* display;
        const char* debug;
    };
    // The display text never uses an exponent, however long it gets, and adds no ".0" to whole
    // numbers. The debug text does both: it stays plain for 1e15 and 1e-4, and changes to exponent
    // form at 1e16 and for 9.5e-5. Zero keeps its sign in both. The two longest rows are the
    // smallest positive and the largest finite double, and show that only the shortest digits that
    // identify the value are printed, with zeros filling the rest.
    const Case numbers[] = {
        {5, "5", "5.0"},
        {-12, "-12", "-12.0"},
        {2.5, "2.5", "2.5"},
        {0.1, "0.1", "0.1"},
        {-0.0, "-0", "-0.0"},
        {1e21, "1000000000000000000000", "1e21"},
        {1e16, "10000000000000000", "1e16"},
        {1e15, "1000000000000000", "1000000000000000.0"},
        {1e-7, "0.0000001", "1e-7"},
        {2.5e-5, "0.000025", "2.5e-5"},
        {1e-4, "0.0001", "0.0001"},
        {-9.5e-5, "-0.000095", "-9.5e-5"},
        {5e-324,
         "0."
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000005",
         "5e-324"},
        {1.7976931348623157e308,
         "1797693134862315700000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
         "1.7976931348623157e308"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
        {std::numeric_limits<double>::infinity(), "inf", "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
    };
    for (const auto& c : numbers) {
        EXPECT_EQ(RuntimeVariableValue::number(c.value).display_string(), c.display) << c.display;
        EXPECT_EQ(json::debug_decimal(c.value), c.debug) << c.display;
    }
    EXPECT_EQ(RuntimeVariableValue::boolean(false).display_string(), "false");
    // The display text is the string itself, with its outer spaces kept and no quotes added.
    EXPECT_EQ(RuntimeVariableValue::string(" Open ").display_string(), " Open ");
    EXPECT_EQ(RuntimeVariableValue::enumeration("red").display_string(), "red");

    // The debug text of a number uses the debug form, 3.0, where the display text of the same
    // value would be 3.
    EXPECT_EQ(debug_text(RuntimeVariableValue::number(3)), "Number { value: 3.0 }");
    EXPECT_EQ(debug_text(RuntimeVariableValue::string("Open")), R"(String { value: "Open" })");
    // Quotes inside a value are escaped, so the result can be told apart from the closing quote.
    EXPECT_EQ(debug_text(RuntimeVariableValue::enumeration("a\"b")), R"(Enum { value: "a\"b" })");
    EXPECT_EQ(debug_text(RuntimeVariableValue::boolean(true)), "Boolean { value: true }");
    EXPECT_EQ(debug_text(RuntimeVariableType::enumeration({"a", "b"})), R"(Enum { values: ["a", "b"] })");
    EXPECT_EQ(debug_text(RuntimeVariableType::string()), "String");
    EXPECT_EQ(debug_text_of_id("scene"), R"(RuntimeVariableId("scene"))");
    EXPECT_EQ(RuntimeVariableType::boolean().type_name(), "Boolean");
    EXPECT_EQ(RuntimeVariableValue::enumeration("x").type_name(), "Enum");
}

TEST(RuntimeVariable, EqualityComparesBoundsByBitsAndValuesNumerically) {
    auto a = *json::from_text<RuntimeVariable>(minimal);
    auto b = a;
    EXPECT_EQ(a, b);
    // Values compare as numbers, so -0.0 equals the 0 that was read.
    b.default_value = RuntimeVariableValue::number(-0.0);
    EXPECT_EQ(a, b);

    b = a;
    a.min_value = 0.0;
    b.min_value = -0.0;
    // Bounds compare by their bits, and 0.0 and -0.0 differ in the sign bit.
    EXPECT_NE(a, b);
    b.min_value = 0.0;
    EXPECT_EQ(a, b);
    b.max_value = 1.0;
    // A bound that is set never equals one that is not.
    EXPECT_NE(a, b);

    b = a;
    // An empty description is still a description and differs from having none.
    b.description = "";
    EXPECT_NE(a, b);
    b = a;
    b.type = RuntimeVariableType::enumeration({});
    EXPECT_NE(a, b);
    // The order of enum values is part of the type.
    EXPECT_NE(RuntimeVariableType::enumeration({"a", "b"}), RuntimeVariableType::enumeration({"b", "a"}));
    // The same text under another kind is another value, so the kind has to be compared too.
    EXPECT_NE(RuntimeVariableValue::string("x"), RuntimeVariableValue::enumeration("x"));
    // NaN is unequal even to itself, so a variable holding one would not equal its own copy.
    EXPECT_NE(RuntimeVariableValue::number(std::nan("")), RuntimeVariableValue::number(std::nan("")));
}

}  // namespace
}  // namespace tiberlin::variables
