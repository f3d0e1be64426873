/*
 * Follows a beat grid from JSON, through the fingerprint of its base values, to the two methods
 * that change it: normalize_legacy, which upgrades grids of model version 0, and
 * merge_update_payload, which applies an edited grid to a stored one. A set of marker corrections
 * keeps the fingerprint of the grid it was made for, and its status depends on whether that still
 * matches. The three merge flags say whether the payload names an analysis, a correction and a
 * marker set. Most merge tests start from a grid whose set already matches, so a new status comes
 * from the merge itself.
 */
#include "cue/types/beat_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using namespace tiberlin::testing;

// Builds a marker moved from 500 to 520 ms. Only the id varies, so tests tell corrections apart by
// it.
BeatMarkerCorrection correction_of(std::string marker_id) {
    BeatMarkerCorrection c;
    c.marker_id = std::move(marker_id);
    c.kind = BeatMarkerCorrectionKind::moved;
    c.original_time_ms = 500;
    c.corrected_time_ms = 520;
    return c;
}

// The correction is written even at its default, as an object holding just its lock, while the
// unset optionals and the empty marker set are left out.
TEST(BeatGrid, EmptyObjectAndEmptyArrayGiveTheDefaultGrid) {
    for (std::string_view empty : {"{}", "[]"}) {
        const auto g = read_text<BeatGrid>(empty);
        EXPECT_EQ(g, BeatGrid{});
        EXPECT_EQ(json::to_text(g),
                  "{\n  \"enabled\": false,\n  \"source\": \"default\",\n  \"bpm\": 120.0,\n"
                  "  \"time_signature_numerator\": 4,\n  \"time_signature_denominator\": 4,\n"
                  "  \"offset_ms\": 0,\n  \"locked\": false,\n  \"model_version\": 0,\n"
                  "  \"stability\": \"unknown\",\n  \"reliability\": \"unknown\",\n"
                  "  \"correction\": {\n    \"locked\": false\n  }\n}");
    }
    // The same content with sorted keys, so bpm comes first and the denominator precedes the
    // numerator.
    EXPECT_EQ(as_value_text(BeatGrid{}),
              R"({"bpm":120.0,"correction":{"locked":false},"enabled":false,"locked":false,"model_version":0,)"
              R"("offset_ms":0,"reliability":"unknown","source":"default","stability":"unknown",)"
              R"("time_signature_denominator":4,"time_signature_numerator":4})");
}

TEST(BeatGrid, ReadingRules) {
    const auto short_array = read_text<BeatGrid>(R"([true,"manual",90])");
    BeatGrid expected;
    expected.enabled = true;
    expected.source = BeatGridSource::manual;
    expected.bpm = 90.0;
    EXPECT_EQ(short_array, expected);

    EXPECT_EQ(read_text<BeatGrid>(R"({"bpm":128})").bpm, 128.0);
    EXPECT_EQ(read_text<BeatGrid>(R"({"analysis":null,"confidence":null})"), BeatGrid{});
    EXPECT_EQ(read_text<BeatGrid>(R"({"source":{"manual":null}})").source, BeatGridSource::manual);
    // Reading checks that the number fits a u8, not that it makes a usable time signature, so code
    // that divides by it has to expect zero.
    EXPECT_EQ(read_text<BeatGrid>(R"({"time_signature_numerator":0})").time_signature_numerator, 0);

    struct Case {
        std::string_view doc;
        std::string_view error;
    };
    // A whole number written as 4.0 is still refused for an integer member, and 256 is one past
    // the largest u8. Null is refused for correction, a plain nested record, though the optional
    // analysis accepts it above.
    const Case cases[] = {
        {R"({"correction":null})", "invalid type: null, expected struct BeatGridCorrection"},
        {R"({"bpm":null})", "invalid type: null, expected f64"},
        {R"({"offset_ms":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"time_signature_numerator":256})", "invalid value: integer `256`, expected u8"},
        {R"({"time_signature_numerator":4.0})", "invalid type: floating point `4.0`, expected u8"},
        {R"({"model_version":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"source":"Manual"})",
         "unknown variant `Manual`, expected one of `default`, `manual`, `tap_tempo`, `detected`, `imported`"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<BeatGrid>(c.doc), c.error) << c.doc;
    // The unknown key x and its nested value are passed over, and the repeat after them is still
    // found: column 23 is the closing quote of the second bpm key.
    EXPECT_EQ(text_error<BeatGrid>(R"({"bpm":1,"x":[{}],"bpm":2})"), "duplicate field `bpm` at line 1 column 23");
}

TEST(BeatGrid, EqualityAndRoundTripOfAFullGrid) {
    BeatGrid g;
    g.enabled = true;
    g.source = BeatGridSource::detected;
    g.bpm = 127.25;
    g.time_signature_numerator = 7;
    g.time_signature_denominator = 8;
    g.offset_ms = 333;
    g.locked = true;
    g.confidence = 0.9;
    g.model_version = 1;
    g.stability = BeatGridStability::moderate;
    g.reliability = BeatGridReliability::medium;
    g.analysis = BeatGridAnalysis{};
    g.analysis->bpm = 127.0;
    g.correction.locked = true;
    g.correction.manual_bpm = 127.25;
    g.correction.marker_corrections.corrections = {correction_of("b1")};
    // Has to come after the bpm, offset, time signature and source are set, because the
    // fingerprint is made from them.
    g.correction.marker_corrections.base_grid_fingerprint = compute_beat_marker_base_grid_fingerprint(g);
    g.correction.marker_corrections.status = BeatMarkerOverlayStatus::locked;
    expect_round_trip(g);
    expect_round_trip(BeatGrid{});

    BeatGrid other = g;
    // Equality reaches down to the status of the nested marker set, so this one change is enough.
    other.correction.marker_corrections.status = BeatMarkerOverlayStatus::needs_review;
    EXPECT_NE(g, other);

    BeatGrid zero;
    zero.bpm = 0.0;
    BeatGrid negative_zero;
    negative_zero.bpm = -0.0;
    // The bpm is compared as a number, so both zeros are equal, even though the fingerprint cases
    // below spell the negative one as -0.
    EXPECT_EQ(zero, negative_zero);
}

// After a prefix that is the same in each case, the fingerprint lists bpm, offset, numerator,
// denominator and the source in JSON quotes, separated by bars. A bpm of 120 has no decimal part
// here, unlike the 120.0 of the JSON form.
TEST(BeatGridFingerprint, BaseValuesOnlyInPlainDecimal) {
    BeatGrid g;
    g.bpm = 120;
    g.offset_ms = 250;
    g.source = BeatGridSource::detected;
    const std::string fp = compute_beat_marker_base_grid_fingerprint(g);
    EXPECT_EQ(fp, R"(bg|1|120|250|4|4|"detected")");
    EXPECT_EQ(fp.size(), 27u);

    // Members outside the base values do not enter it.
    BeatGrid same = g;
    same.enabled = true;
    same.locked = true;
    same.confidence = 0.3;
    same.model_version = 4;
    same.stability = BeatGridStability::stable;
    same.analysis = BeatGridAnalysis{};
    same.correction.locked = true;
    // Locks, confidence, model version and analysis can change without cutting stored marker
    // corrections loose from their grid.
    EXPECT_EQ(compute_beat_marker_base_grid_fingerprint(same), fp);

    struct Case {
        double bpm;
        std::uint64_t offset;
        std::uint8_t numerator;
        BeatGridSource source;
        std::string_view text;
    };
    // Numbers are spelled without an exponent: 1e21 gets all its zeros and 1e-7 becomes 0.0000001.
    // Negative zero, NaN and infinity have spellings of their own. Fingerprints are stored and
    // compared as text, so a change to any spelling would make unchanged grids look changed.
    const Case cases[] = {
        {120.5, 0, 3, BeatGridSource::tap_tempo, R"(bg|1|120.5|0|3|4|"tap_tempo")"},
        {1e21, 1, 4, BeatGridSource::manual, R"(bg|1|1000000000000000000000|1|4|4|"manual")"},
        {1e-7, 0, 4, BeatGridSource::imported, R"(bg|1|0.0000001|0|4|4|"imported")"},
        {-0.0, 0, 4, BeatGridSource::default_, R"(bg|1|-0|0|4|4|"default")"},
        {std::nan(""), 0, 4, BeatGridSource::default_, R"(bg|1|NaN|0|4|4|"default")"},
        {-INFINITY, 18446744073709551615u, 255, BeatGridSource::default_,
         R"(bg|1|-inf|18446744073709551615|255|4|"default")"},
    };
    for (const auto& c : cases) {
        BeatGrid grid;
        grid.bpm = c.bpm;
        grid.offset_ms = c.offset;
        grid.time_signature_numerator = c.numerator;
        grid.source = c.source;
        EXPECT_EQ(compute_beat_marker_base_grid_fingerprint(grid), c.text);
    }
}

// Leaves model_version at its default of 0, which marks a grid that normalize_legacy still has to
// upgrade.
BeatGrid legacy(BeatGridSource source, double bpm, std::uint64_t offset) {
    BeatGrid g;
    g.source = source;
    g.bpm = bpm;
    g.offset_ms = offset;
    return g;
}

// For these two sources the base values are taken as the operator's own: the bpm goes to
// manual_bpm, and the offset of 40 fills both manual_first_beat_ms and manual_offset_ms. The grid
// keeps its bpm and offset, existing notes survive, and no analysis is made up.
TEST(BeatGridNormalizeLegacy, OperatorSourcesMoveIntoTheCorrection) {
    for (auto source : {BeatGridSource::manual, BeatGridSource::tap_tempo}) {
        BeatGrid g = legacy(source, 96, 40);
        g.locked = true;
        g.correction.locked = false;  // the grid's lock wins
        g.correction.notes = "verse is late";
        g.normalize_legacy();
        EXPECT_EQ(g.model_version, 1u);
        EXPECT_EQ(g.correction.manual_bpm, 96.0);
        EXPECT_EQ(g.correction.manual_first_beat_ms, 40u);
        EXPECT_EQ(g.correction.manual_offset_ms, 40u);
        EXPECT_EQ(g.correction.notes, "verse is late");
        EXPECT_TRUE(g.correction.locked);
        EXPECT_EQ(g.bpm, 96.0);
        EXPECT_EQ(g.offset_ms, 40u);
        EXPECT_FALSE(g.analysis);

        // A second run must change nothing, so callers may normalize a grid again without knowing
        // whether it was done before.
        const BeatGrid once = g;
        g.normalize_legacy();
        EXPECT_EQ(g, once);
    }
}

// For imported and detected grids the base values become an analysis instead: the offset of 75
// serves as both first beat and offset, and the verdicts and any confidence are copied. The manual
// values stay unset, so a measurement does not pass for an operator's choice.
TEST(BeatGridNormalizeLegacy, DetectorSourcesGainAnAnalysis) {
    BeatGrid g = legacy(BeatGridSource::imported, 140, 75);
    g.stability = BeatGridStability::unstable;
    g.reliability = BeatGridReliability::low;
    g.normalize_legacy();
    ASSERT_TRUE(g.analysis);
    BeatGridAnalysis expected;
    expected.bpm = 140.0;
    expected.first_beat_ms = 75;
    expected.offset_ms = 75;
    expected.stability = BeatGridStability::unstable;
    expected.reliability = BeatGridReliability::low;
    EXPECT_EQ(*g.analysis, expected);  // no confidence: the grid had none
    EXPECT_FALSE(g.correction.manual_bpm);

    BeatGrid detected = legacy(BeatGridSource::detected, 100, 0);
    detected.confidence = 0.8;
    detected.normalize_legacy();
    ASSERT_TRUE(detected.analysis);
    EXPECT_EQ(detected.analysis->confidence, 0.8);

    // A default source is neither an operator's choice nor a measurement, so nothing is copied and
    // only the version moves to 1.
    BeatGrid plain = legacy(BeatGridSource::default_, 100, 0);
    plain.normalize_legacy();
    EXPECT_FALSE(plain.analysis);
    EXPECT_EQ(plain.correction, BeatGridCorrection{});
    EXPECT_EQ(plain.model_version, 1u);
}

// An analysis or a manual value already in place stops the copying, which would otherwise put base
// values over more specific data. In the first case the marker set also keeps its review status
// and stays unbound, and the correction stays locked although the grid is not.
TEST(BeatGridNormalizeLegacy, GridsAlreadyCarryingResultsOnlyGetTheVersion) {
    BeatGrid with_analysis = legacy(BeatGridSource::manual, 96, 40);
    with_analysis.analysis = BeatGridAnalysis{};
    with_analysis.correction.locked = true;
    with_analysis.correction.marker_corrections.corrections = {correction_of("b1")};
    with_analysis.correction.marker_corrections.status = BeatMarkerOverlayStatus::needs_review;
    BeatGrid expected = with_analysis;
    expected.model_version = 1;
    with_analysis.normalize_legacy();
    EXPECT_EQ(with_analysis, expected);

    // One manual value is enough to stop the copying: a detected grid with just manual_offset_ms
    // gains no analysis.
    BeatGrid with_manual = legacy(BeatGridSource::detected, 96, 40);
    with_manual.correction.manual_offset_ms = 3;
    expected = with_manual;
    expected.model_version = 1;
    with_manual.normalize_legacy();
    EXPECT_EQ(with_manual, expected);

    // This grid has a manual source and no results, like those upgraded above, so the version of 2
    // alone keeps it untouched. The version is not lowered to 1.
    BeatGrid upgraded = legacy(BeatGridSource::manual, 96, 40);
    upgraded.model_version = 2;
    expected = upgraded;
    upgraded.normalize_legacy();
    EXPECT_EQ(upgraded, expected);
}

// A set with corrections gets the current fingerprint in place of the stale one and leaves review.
// Its status then follows the lock: locked if it is set, active if not.
TEST(BeatGridNormalizeLegacy, MarkerCorrectionsAreBoundToTheGrid) {
    for (bool locked : {false, true}) {
        BeatGrid g = legacy(BeatGridSource::default_, 110, 5);
        g.locked = locked;
        g.correction.marker_corrections.corrections = {correction_of("b1")};
        g.correction.marker_corrections.locked = locked;
        g.correction.marker_corrections.base_grid_fingerprint = "stale";
        g.correction.marker_corrections.status = BeatMarkerOverlayStatus::needs_review;
        g.normalize_legacy();
        const auto& set = g.correction.marker_corrections;
        EXPECT_EQ(set.base_grid_fingerprint, compute_beat_marker_base_grid_fingerprint(g));
        EXPECT_EQ(set.status, locked ? BeatMarkerOverlayStatus::locked : BeatMarkerOverlayStatus::active);
        EXPECT_EQ(set.corrections.size(), 1u);
    }
    // A set without corrections is neither bound nor refreshed.
    BeatGrid empty = legacy(BeatGridSource::default_, 110, 5);
    empty.correction.marker_corrections.base_grid_fingerprint = "stale";
    empty.correction.marker_corrections.status = BeatMarkerOverlayStatus::active;
    empty.normalize_legacy();
    EXPECT_EQ(empty.correction.marker_corrections.base_grid_fingerprint, "stale");
    // The status stays active although the set holds nothing; a merge that replaces the set,
    // tested at the end, reports empty instead.
    EXPECT_EQ(empty.correction.marker_corrections.status, BeatMarkerOverlayStatus::active);
}

// A grid whose unlocked marker set is bound to its current base values.
BeatGrid bound_grid() {
    // The version, analysis, manual bpm and notes all differ from their defaults, so a merge that
    // resets one of them by mistake is noticed.
    BeatGrid g = legacy(BeatGridSource::manual, 120, 250);
    g.model_version = 3;
    g.analysis = BeatGridAnalysis{};
    g.analysis->bpm = 119.0;
    g.correction.manual_bpm = 120.0;
    g.correction.notes = "keep";
    auto& set = g.correction.marker_corrections;
    set.corrections = {correction_of("b1"), correction_of("b2")};
    // The base values are already in place, so the set is bound to bg|1|120|250|4|4|"manual".
    // Changing bpm, offset, time signature or source after this line would leave the set out of
    // date.
    set.base_grid_fingerprint = compute_beat_marker_base_grid_fingerprint(g);
    set.status = BeatMarkerOverlayStatus::active;
    set.model_version = 2;
    return g;
}

// A bpm of 121 no longer matches the fingerprint made at 120, so the set goes up for review but
// keeps its old fingerprint. That is what lets the second merge, back to 120, find a match and
// make the set active again. Rebinding on the first merge would lose track of which grid the
// corrections were made for.
TEST(BeatGridMerge, BaseValueChangesPutCorrectionsUpForReview) {
    BeatGrid g = bound_grid();
    const std::string bound = *g.correction.marker_corrections.base_grid_fingerprint;

    BeatGrid faster = g;
    faster.bpm = 121;
    g.merge_update_payload(faster, false, false, false);
    EXPECT_EQ(g.bpm, 121.0);
    EXPECT_EQ(g.correction.marker_corrections.status, BeatMarkerOverlayStatus::needs_review);
    EXPECT_EQ(g.correction.marker_corrections.base_grid_fingerprint, bound);

    BeatGrid back = g;
    back.bpm = 120;
    g.merge_update_payload(back, false, false, false);
    EXPECT_EQ(g.correction.marker_corrections.status, BeatMarkerOverlayStatus::active);
}

TEST(BeatGridMerge, WithoutFlagsOnlyBaseValuesVerdictsAndLockChange) {
    BeatGrid g = bound_grid();
    const BeatGrid before = g;

    BeatGrid payload;  // defaults: source default, bpm 120, unlocked, model 0
    payload.enabled = true;
    // The offset and source repeat the stored values and the payload's default bpm is also 120, so
    // the fingerprint still matches and the set stays active.
    payload.offset_ms = 250;
    payload.source = BeatGridSource::manual;
    payload.locked = true;
    payload.stability = BeatGridStability::stable;
    payload.reliability = BeatGridReliability::high;
    payload.analysis = BeatGridAnalysis{};  // ignored without has_analysis
    payload.correction.manual_bpm = 1.0;    // ignored without has_correction
    g.merge_update_payload(payload, false, false, false);

    EXPECT_TRUE(g.enabled);
    EXPECT_EQ(g.stability, BeatGridStability::stable);
    EXPECT_EQ(g.reliability, BeatGridReliability::high);
    EXPECT_EQ(g.confidence, std::nullopt);
    EXPECT_EQ(g.model_version, 3u);  // the larger one stays
    EXPECT_EQ(g.analysis, before.analysis);
    EXPECT_EQ(g.correction.manual_bpm, 120.0);
    // The grid's lock is carried into the correction even though the payload's correction is
    // ignored, which keeps the two locks equal.
    EXPECT_TRUE(g.correction.locked);
    EXPECT_TRUE(g.locked);
    // The set has a lock of its own; the grid's does not lock it.
    EXPECT_EQ(g.correction.marker_corrections.status, BeatMarkerOverlayStatus::active);
    EXPECT_EQ(g.correction.marker_corrections.corrections, before.correction.marker_corrections.corrections);
}

// With the first flag set, an unset analysis means that the stored one is to be removed. Without
// the flag the same payload would leave it alone, so the flag is what separates "not sent" from
// "cleared".
TEST(BeatGridMerge, AnalysisIsReplacedOrClearedWhenNamed) {
    BeatGrid g = bound_grid();
    BeatGrid payload = g;
    payload.analysis.reset();
    g.merge_update_payload(payload, true, false, false);
    EXPECT_FALSE(g.analysis);

    payload.analysis = BeatGridAnalysis{};
    payload.analysis->algorithm = "onset";
    payload.model_version = 9;
    g.merge_update_payload(payload, true, false, false);
    EXPECT_EQ(g.analysis, payload.analysis);
    // The payload's 9 is larger than the stored 3 and is taken; a smaller one would not be, as the
    // test before shows.
    EXPECT_EQ(g.model_version, 9u);
}

TEST(BeatGridMerge, CorrectionMergeKeepsManualValuesAndTheSetUnlessReplaced) {
    BeatGrid g = bound_grid();
    g.correction.locked = true;
    g.locked = true;
    const BeatMarkerCorrectionSet kept = g.correction.marker_corrections;

    // A correction read without `locked` unlocks the grid; absent manual
    // values and notes do not clear the stored ones.
    BeatGrid payload = g;
    // The text names only an offset, so the correction it gives is unlocked and has an empty
    // marker set. The third flag is false in the merge below, which keeps that empty set from
    // replacing the stored one.
    payload.correction = read_text<BeatGridCorrection>(R"({"manual_offset_ms":260})");
    g.merge_update_payload(payload, false, true, false);
    EXPECT_FALSE(g.correction.locked);
    EXPECT_FALSE(g.locked);
    EXPECT_EQ(g.correction.manual_bpm, 120.0);
    EXPECT_EQ(g.correction.manual_offset_ms, 260u);
    EXPECT_EQ(g.correction.notes, "keep");
    EXPECT_EQ(g.correction.marker_corrections.corrections, kept.corrections);
    EXPECT_EQ(g.correction.marker_corrections.base_grid_fingerprint, kept.base_grid_fingerprint);
    EXPECT_EQ(g.correction.marker_corrections.model_version, kept.model_version);
    // The new 260 is a manual value in the correction; the grid's own offset_ms is still 250, so
    // the fingerprint matches and no review is needed.
    EXPECT_EQ(g.correction.marker_corrections.status, BeatMarkerOverlayStatus::active);
}

TEST(BeatGridMerge, PayloadSetReplacesTheStoredOneAndIsBoundWhenUnbound) {
    BeatGrid g = bound_grid();
    BeatGrid payload = g;
    // The payload's set carries no fingerprint, so it is bound to the merged grid and becomes
    // active instead of going up for review. The base values must be merged before the binding, or
    // the set would be tied to the old bpm of 120.
    payload.bpm = 90;
    payload.correction =
        read_text<BeatGridCorrection>(R"({"locked":false,"marker_corrections":{"corrections":[{"marker_id":"n1"}]}})");
    g.merge_update_payload(payload, false, true, true);
    const auto& set = g.correction.marker_corrections;
    ASSERT_EQ(set.corrections.size(), 1u);
    EXPECT_EQ(set.corrections[0].marker_id, "n1");
    // The rule that the larger version stays holds for the grid, not for a replaced set: the
    // stored 2 gives way to 0.
    EXPECT_EQ(set.model_version, 0u);  // exactly as read
    EXPECT_EQ(set.base_grid_fingerprint, compute_beat_marker_base_grid_fingerprint(g));
    EXPECT_EQ(set.status, BeatMarkerOverlayStatus::active);

    // An emptied set reports empty and keeps nothing bound.
    payload.correction = read_text<BeatGridCorrection>(R"({"marker_corrections":{"corrections":[]}})");
    // The set bound by the merge above is replaced whole, so its fingerprint goes along with its
    // corrections.
    g.merge_update_payload(payload, false, true, true);
    EXPECT_EQ(g.correction.marker_corrections.status, BeatMarkerOverlayStatus::empty);
    EXPECT_EQ(g.correction.marker_corrections.base_grid_fingerprint, std::nullopt);
}

}  // namespace
}  // namespace tiberlin::cue
