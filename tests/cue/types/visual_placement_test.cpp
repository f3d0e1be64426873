/*
 * Checks the two parts of placing a visual: its geometry, with fit mode and crop, and the output
 * it is sent to. Each geometry member has a default and numbers are stored without a range check,
 * so reading refuses wrong types but not odd values. An output target is a single string in which
 * two exact keywords are special and any other text is an output id. Most values are read through
 * read_everywhere and compared whole, while refusals go through read_error or expect_refused.
 */
#include "cue/types/visual_placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using tiberlin::testing::expect_refused;
using tiberlin::testing::expect_round_trip;
using tiberlin::testing::read_error;
using tiberlin::testing::read_everywhere;

TEST(VisualGeometry, EmptyObjectAndEmptyArrayGiveTheDefaultGeometry) {
    // The defaults are checked one by one first, so the later comparisons with a default-built
    // geometry rest on known numbers.
    const VisualGeometry def;
    EXPECT_EQ(def.fit_mode, VisualFitMode::fit);
    EXPECT_EQ(def.position_x, 0.5);
    EXPECT_EQ(def.position_y, 0.5);
    EXPECT_EQ(def.scale, 1.0);
    EXPECT_EQ(def.rotation_degrees, 0.0);
    EXPECT_EQ(def.crop, (VisualCrop{0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(def.opacity, 1.0);
    EXPECT_EQ(read_everywhere<VisualGeometry>("{}"), def);
    // No member is required, so even an array without elements is complete.
    EXPECT_EQ(read_everywhere<VisualGeometry>("[]"), def);
    EXPECT_EQ(json::to_text(def),
              "{\n  \"fit_mode\": \"fit\",\n  \"position_x\": 0.5,\n  \"position_y\": 0.5,\n  \"scale\": 1.0,\n"
              "  \"rotation_degrees\": 0.0,\n  \"crop\": {\n    \"top\": 0.0,\n    \"right\": 0.0,\n"
              "    \"bottom\": 0.0,\n    \"left\": 0.0\n  },\n  \"opacity\": 1.0\n}");
}

TEST(VisualGeometry, AbsentMembersTakeDefaultsInEitherForm) {
    // Defaults also apply inside the nested crop: only top is given, and the other three sides
    // stay 0.0.
    VisualGeometry top_crop;
    top_crop.crop.top = 0.1;
    EXPECT_EQ(read_everywhere<VisualGeometry>(R"({"crop":{"top":0.1}})"), top_crop);

    VisualGeometry fill;
    fill.fit_mode = VisualFitMode::fill;
    fill.position_x = 0.25;
    EXPECT_EQ(read_everywhere<VisualGeometry>(R"(["fill",0.25])"), fill);

    // Integers read as floats; out-of-range values are stored unchanged.
    VisualGeometry odd;
    odd.scale = 2.0;
    odd.opacity = 5.0;
    EXPECT_EQ(read_everywhere<VisualGeometry>(R"({"scale":2,"opacity":5.0})"), odd);
    odd.scale = -1.0;
    odd.opacity = 1.5;
    odd.crop = {-0.5, 2.0, 0.0, 1.0};
    odd.fit_mode = VisualFitMode::stretch;
    expect_round_trip(odd);
    VisualGeometry zero_scale;
    zero_scale.scale = 0.0;
    expect_round_trip(zero_scale);

    // A crop can be an array as well; the two slots left open become 0.0.
    EXPECT_EQ(read_everywhere<VisualCrop>("[0.1,0.2]"), (VisualCrop{0.1, 0.2, 0.0, 0.0}));
}

TEST(VisualGeometry, RefusesNullsWrongTypesAndUnknownFitModes) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Null does not stand for the default of a member, a number inside a string is not converted,
    // and fit modes are matched by exact case.
    const Case cases[] = {
        {R"({"scale":null})", "invalid type: null, expected f64"},
        {R"({"crop":null})", "invalid type: null, expected struct VisualCrop"},
        {R"({"crop":{"left":"0"}})", "invalid type: string \"0\", expected f64"},
        {R"({"fit_mode":"contain"})", "unknown variant `contain`, expected one of `fit`, `fill`, `stretch`"},
        {R"({"fit_mode":"Fit"})", "unknown variant `Fit`, expected one of `fit`, `fill`, `stretch`"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<VisualGeometry>(c.text), c.error) << c.text;
    // From here on only the refusal itself is checked, not its wording.
    expect_refused<VisualGeometry>(R"({"fit_mode":1})");
    expect_refused<VisualGeometry>(R"({"fit_mode":null})");
    // Eight elements for seven geometry members, and below five for the four sides of a crop:
    // surplus elements are refused, not ignored.
    expect_refused<VisualGeometry>(R"(["fit",0.5,0.5,1,0,{},1,0])");
    expect_refused<VisualCrop>(R"([0,0,0,0,0])");
}

TEST(VisualGeometry, NonFiniteMembersAreWrittenAsNullAndRefusedOnReading) {
    VisualGeometry g;
    // JSON has no notation for infinity, so the writer puts null in its place without failing.
    // Since null is not accepted as f64, a geometry holding such a number cannot be read back.
    g.rotation_degrees = std::numeric_limits<double>::infinity();
    const std::string text = json::to_text(g);
    EXPECT_NE(text.find("\"rotation_degrees\": null"), std::string::npos) << text;
    EXPECT_FALSE(json::from_text<VisualGeometry>(text).has_value());
}

TEST(VisualGeometry, ComparesFloatsNumerically) {
    VisualGeometry a;
    VisualGeometry b;
    // Negative zero equals zero, and a NaN is unequal even to a copy of itself. A bytewise
    // comparison would give the opposite answer in both cases, so equality has to go member by
    // member.
    a.rotation_degrees = 0.0;
    b.rotation_degrees = -0.0;
    EXPECT_EQ(a, b);
    a.opacity = std::numeric_limits<double>::quiet_NaN();
    b.opacity = a.opacity;
    EXPECT_NE(a, b);
}

TEST(VisualFitMode, ReadsItsThreeSpellings) {
    EXPECT_EQ(read_everywhere<VisualFitMode>(R"("fit")"), VisualFitMode::fit);
    EXPECT_EQ(read_everywhere<VisualFitMode>(R"("fill")"), VisualFitMode::fill);
    // A variant may also come as an object with the spelling as its one key and null as the value;
    // it is still written as a plain string.
    EXPECT_EQ(read_everywhere<VisualFitMode>(R"({"stretch":null})"), VisualFitMode::stretch);
    EXPECT_EQ(json::to_text(VisualFitMode::stretch), R"("stretch")");
}

TEST(VisualOutputTarget, KeywordsAreExactAndEveryOtherStringIsAnOutputId) {
    struct Case {
        const char* text;
        VisualOutputTarget::Kind kind;
        // The output id the target leads to, or nullopt when it names no output.
        std::optional<std::string> resolved;
    };
    // Case and spaces count: "Main" and " main" are ids, not the keyword. The empty string is an
    // id as well, not a missing target. The id that main resolves to may also be given in full; it
    // then stays an output_id and is written back as that id, although both resolve to the same
    // string.
    const Case cases[] = {
        {R"("main")", VisualOutputTarget::Kind::main, std::string("00000000-0000-0000-0000-000000000001")},
        {R"("none")", VisualOutputTarget::Kind::none, std::nullopt},
        {R"("Main")", VisualOutputTarget::Kind::output_id, std::string("Main")},
        {R"("MAIN")", VisualOutputTarget::Kind::output_id, std::string("MAIN")},
        {R"(" main")", VisualOutputTarget::Kind::output_id, std::string(" main")},
        {R"("None")", VisualOutputTarget::Kind::output_id, std::string("None")},
        {R"("")", VisualOutputTarget::Kind::output_id, std::string("")},
        {R"("00000000-0000-0000-0000-000000000001")", VisualOutputTarget::Kind::output_id,
         std::string("00000000-0000-0000-0000-000000000001")},
        {R"("side-left")", VisualOutputTarget::Kind::output_id, std::string("side-left")},
    };
    for (const auto& c : cases) {
        const auto target = read_everywhere<VisualOutputTarget>(c.text);
        EXPECT_EQ(target.kind(), c.kind) << c.text;
        EXPECT_EQ(target.resolve_output_id(), c.resolved) << c.text;
        // Written back in the same form.
        EXPECT_EQ(json::to_text(target), c.text);
        expect_round_trip(target);
    }
    EXPECT_EQ(VisualOutputTarget(), VisualOutputTarget::main());
    // The kind takes part in the comparison, so an output with the id "main" differs from the
    // keyword although both are written as the same text.
    EXPECT_NE(VisualOutputTarget::output("main"), VisualOutputTarget::main());
    // An output literally named "main" cannot survive the round trip: it reads back as the keyword.
    EXPECT_EQ(read_everywhere<VisualOutputTarget>(json::to_text(VisualOutputTarget::output("main"))),
              VisualOutputTarget::main());
}

TEST(VisualOutputTarget, OnlyAStringIsATarget) {
    EXPECT_EQ(read_error<VisualOutputTarget>("null"), "invalid type: null, expected a string");
    // The object form that a fit mode accepts is refused here, because a target is read as a
    // string and not as a variant.
    EXPECT_EQ(read_error<VisualOutputTarget>(R"({"main":null})"), "invalid type: map, expected a string");
    EXPECT_EQ(read_error<VisualOutputTarget>("1"), "invalid type: integer `1`, expected a string");
    // Where the target is optional, null stands for no target at all.
    auto optional = json::from_text<std::optional<VisualOutputTarget>>("null");
    // The outer result tells whether reading succeeded, the inner optional whether there is a
    // target; null gives success without a target.
    ASSERT_TRUE(optional.has_value());
    EXPECT_FALSE(optional->has_value());
}

}  // namespace
}  // namespace tiberlin::cue
