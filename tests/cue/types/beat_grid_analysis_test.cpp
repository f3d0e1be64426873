/*
 * Fixes the JSON form of a beat grid analysis: what is written for unset members, what bad input
 * reports, and that an unset member differs from one holding zero. Each record is compared in the
 * text form, the value form, or both, as their key order is not the same. Errors are matched word
 * for word.
 */
#include "cue/types/beat_grid_analysis.hpp"

#include <gtest/gtest.h>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using namespace tiberlin::testing;

// Unset optionals are omitted, so an empty object writes back as three keys. The value form sorts
// its keys and the text form keeps declaration order, which is why analysis_version is first in
// one and last in the other.
TEST(BeatGridAnalysis, OnlyVerdictsAndVersionAreAlwaysWritten) {
    EXPECT_EQ(as_value_text(read_text<BeatGridAnalysis>("{}")),
              R"({"analysis_version":0,"reliability":"unknown","stability":"unknown"})");
    EXPECT_EQ(json::to_text(read_text<BeatGridAnalysis>(R"({"bpm":120})")),
              "{\n  \"bpm\": 120.0,\n  \"stability\": \"unknown\",\n  \"reliability\": \"unknown\",\n"
              "  \"analysis_version\": 0\n}");

    // Position alone gives these numbers their meaning; the members after the fourth take their
    // defaults.
    const auto four = read_text<BeatGridAnalysis>("[128.5,1200,40,0.75]");
    EXPECT_EQ(four.bpm, 128.5);
    EXPECT_EQ(four.first_beat_ms, 1200u);
    EXPECT_EQ(four.offset_ms, 40u);
    EXPECT_EQ(four.confidence, 0.75);
    EXPECT_EQ(four.stability, BeatGridStability::unknown);
    EXPECT_EQ(four.analysis_version, 0u);

    BeatGridAnalysis full{96.0,
                          10,
                          20,
                          0.5,
                          BeatGridStability::variable_tempo_likely,
                          BeatGridReliability::high,
                          "onset-v2",
                          3,
                          "k:1",
                          "sha:abc",
                          1'700'000'000'000};
    expect_round_trip(full);
    expect_round_trip(BeatGridAnalysis{});
}

TEST(BeatGridAnalysis, ReadingRefusals) {
    struct Case {
        std::string_view doc;
        std::string_view error;
    };
    // 4294967296 is 2^32, one past the largest u32. Null is refused for analysis_version, a plain
    // number, but accepted below for the optional first_beat_ms.
    const Case cases[] = {
        {R"({"first_beat_ms":1234.5})", "invalid type: floating point `1234.5`, expected u64"},
        {R"({"created_at_ms":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"analysis_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"analysis_version":null})", "invalid type: null, expected u32"},
        {R"({"stability":"Stable"})",
         "unknown variant `Stable`, expected one of `unknown`, `stable`, `moderate`, `unstable`, "
         "`variable_tempo_likely`"},
        {R"({"reliability":"certain"})",
         "unknown variant `certain`, expected one of `unknown`, `low`, `medium`, `high`"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<BeatGridAnalysis>(c.doc), c.error) << c.doc;
    // Column 14 is the closing quote of the second bpm key, so the repeat is reported before its
    // value is read.
    EXPECT_EQ(text_error<BeatGridAnalysis>(R"({"bpm":1,"bpm":2})"), "duplicate field `bpm` at line 1 column 14");
    EXPECT_EQ(read_text<BeatGridAnalysis>(R"({"first_beat_ms":null})").first_beat_ms, std::nullopt);
}

TEST(BeatGridAnalysis, AnAbsentMemberDiffersFromAPresentOne) {
    BeatGridAnalysis a;
    BeatGridAnalysis b;
    b.cache_key = "";
    EXPECT_NE(a, b);
    // Clearing cache_key first leaves confidence as the only difference, so the last check proves
    // that 0.0 is not the same as unset.
    b.cache_key.reset();
    b.confidence = 0.0;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tiberlin::cue
