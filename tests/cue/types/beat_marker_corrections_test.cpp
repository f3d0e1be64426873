/*
 * Checks the corrections laid over a beat grid: the rule that derives a set's status, the defaults
 * that reading fills in, and the JSON form of a single correction, of a set and of the grid
 * correction holding the set. Records pass through shared helpers for reading, refusal and round
 * trips, so the tests mostly state texts and expected values. The status depends on the stored
 * fingerprint as compared with the one handed to the refresh.
 */
#include "cue/types/beat_marker_corrections.hpp"

#include <gtest/gtest.h>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using namespace tiberlin::testing;

BeatMarkerCorrection moved(std::string id) {
    BeatMarkerCorrection c;
    c.marker_id = std::move(id);
    c.kind = BeatMarkerCorrectionKind::moved;
    c.original_time_ms = 1000;
    c.corrected_time_ms = 1010;
    return c;
}

TEST(BeatMarkerCorrectionSet, RefreshStatusRule) {
    const std::string fp = R"(bg|1|120|0|4|4|"default")";
    struct Case {
        bool has_corrections;
        bool locked;
        std::optional<std::string> stored;
        BeatMarkerOverlayStatus expected;
    };
    // The rows show the precedence. No corrections gives empty even when locked, a lock then wins
    // over any fingerprint, and only an unlocked set with corrections has its fingerprint
    // compared. A missing fingerprint counts as a mismatch.
    const Case cases[] = {
        {false, true, fp, BeatMarkerOverlayStatus::empty},
        {false, false, std::nullopt, BeatMarkerOverlayStatus::empty},
        {true, true, std::nullopt, BeatMarkerOverlayStatus::locked},
        {true, true, "other", BeatMarkerOverlayStatus::locked},
        {true, false, std::nullopt, BeatMarkerOverlayStatus::needs_review},
        {true, false, fp, BeatMarkerOverlayStatus::active},
        // Byte for byte: the quotes and a trailing space count.
        {true, false, "bg|1|120|0|4|4|default", BeatMarkerOverlayStatus::needs_review},
        {true, false, fp + " ", BeatMarkerOverlayStatus::needs_review},
    };
    for (const auto& c : cases) {
        BeatMarkerCorrectionSet set;
        if (c.has_corrections) set.corrections.push_back(moved("b1"));
        set.locked = c.locked;
        set.base_grid_fingerprint = c.stored;
        // Starting from active means that every other expected status has to come from
        // refresh_status itself.
        set.status = BeatMarkerOverlayStatus::active;
        set.refresh_status(fp);
        EXPECT_EQ(set.status, c.expected) << c.has_corrections << c.locked << c.stored.value_or("<none>");
        // Refreshing never binds the set.
        EXPECT_EQ(set.base_grid_fingerprint, c.stored);
    }
}

TEST(BeatMarkerCorrectionSet, ModelVersionDependsOnWhereTheSetCameFrom) {
    // An empty object reads as version 0, both alone and inside a grid correction. When the grid
    // correction has no such member, the default-built set stays in place, and its version is 1.
    EXPECT_EQ(read_text<BeatMarkerCorrectionSet>("{}").model_version, 0u);
    EXPECT_EQ(read_text<BeatGridCorrection>("{}").marker_corrections.model_version, 1u);
    EXPECT_EQ(read_text<BeatGridCorrection>(R"({"marker_corrections":{}})").marker_corrections.model_version, 0u);
    EXPECT_EQ(read_text<BeatGridCorrection>("{}").marker_corrections, BeatMarkerCorrectionSet{});

    BeatMarkerCorrectionSet set;
    set.corrections = {moved("b1")};
    set.locked = true;
    set.base_grid_fingerprint = R"(bg|1|120|0|4|4|"default")";
    set.status = BeatMarkerOverlayStatus::locked;
    set.model_version = 0;
    expect_round_trip(set);
    // A default set has version 1 while a missing version reads as 0, so this round trip holds
    // only if the version is written.
    expect_round_trip(BeatMarkerCorrectionSet{});
}

TEST(BeatGridCorrection, SetWithoutCorrectionsIsLeftOutAndReadsBackEmpty) {
    BeatGridCorrection c;
    c.marker_corrections.locked = true;
    c.marker_corrections.base_grid_fingerprint = "fp";
    c.marker_corrections.status = BeatMarkerOverlayStatus::locked;
    // With no corrections the whole set is dropped on writing, and its lock, fingerprint and
    // status are lost. The `locked` that remains belongs to the grid correction.
    EXPECT_EQ(as_value_text(c), R"({"locked":false})");
    const auto back = read_text<BeatGridCorrection>(json::to_text(c));
    EXPECT_EQ(back.marker_corrections, BeatMarkerCorrectionSet{});

    c.manual_bpm = 100.5;
    c.manual_first_beat_ms = 12;
    c.manual_offset_ms = 13;
    c.locked = true;
    c.notes = "tapped";
    // Once the list has entries the set is written, so the lock and fingerprint given above must
    // now survive too.
    c.marker_corrections.corrections = {moved("b1"), BeatMarkerCorrection{}};
    c.marker_corrections.model_version = 7;
    expect_round_trip(c);
    EXPECT_EQ(value_error<BeatGridCorrection>(R"({"marker_corrections":null})"),
              "invalid type: null, expected struct BeatMarkerCorrectionSet");
}

TEST(BeatMarkerCorrection, DefaultsSignedBeatIndexAndRefusals) {
    const auto c = read_text<BeatMarkerCorrection>("{}");
    EXPECT_EQ(c, BeatMarkerCorrection{});
    EXPECT_EQ(as_value_text(c), R"({"kind":"added","marker_id":"","status":"active"})");

    // A beat index before the first beat is kept.
    EXPECT_EQ(read_text<BeatMarkerCorrection>(R"({"beat_index":-1})").beat_index, -1);
    // 2147483648 is one more than the largest i32, so it is refused rather than wrapped.
    EXPECT_EQ(value_error<BeatMarkerCorrection>(R"({"beat_index":2147483648})"),
              "invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(value_error<BeatMarkerCorrection>(R"({"original_time_ms":-1})"),
              "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(value_error<BeatMarkerCorrection>(R"({"kind":"removed"})"),
              "unknown variant `removed`, expected one of `added`, `moved`, `deleted`, `restored`");
    EXPECT_EQ(value_error<BeatMarkerCorrection>(R"({"status":"stale"})"),
              "unknown variant `stale`, expected one of `active`, `superseded`, `needs_review`");
    EXPECT_EQ(value_error<BeatMarkerCorrection>(R"({"marker_id":null})"), "invalid type: null, expected a string");

    BeatMarkerCorrection full{
        "b7", BeatMarkerCorrectionKind::restored, -3, 10, 20, BeatMarkerCorrectionStatus::superseded, 1, 2, "ok"};
    expect_round_trip(full);
    // The array form goes by position, in the field order of the aggregate above, so moving a
    // field changes what stored arrays mean.
    EXPECT_EQ(read_text<BeatMarkerCorrection>(R"(["b7","restored",-3,10,20,"superseded",1,2,"ok"])"), full);
}

}  // namespace
}  // namespace tiberlin::cue
