// Tempo detection from onsets and onset curves, the low-band pulse curve, and
// detection of generated click tracks.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/beat_grid_confidence.hpp"
#include "analysis/bpm_analysis.hpp"
#include "analysis/bpm_detection.hpp"
#include "analysis/bpm_detection_v2.hpp"
#include "analysis/first_beat_alignment.hpp"
#include "analysis/onset_detection.hpp"
#include "analysis/result.hpp"
#include "json/json.hpp"

namespace tiberlin::analysis {
namespace {

namespace bd = bpm_detection;

// Feeds the analysis code synthetic input whose answer can be worked out by hand: evenly spaced
// onsets, spike curves and sine-burst audio. The checks climb through the layers, from histogram
// and pulse scoring on bare curves, through the v2 comparison, grid trust and first-beat phase, up
// to the suggestion built from a detector result and the final result's id and JSON. Helpers
// return fresh values and tests share no mutable state, so order between tests does not matter;
// within a test, several inputs are edited and reused, so statement order does. Many expectations
// are exact strings or exact doubles, so rewording a message or regrouping arithmetic can fail
// here.
std::vector<OnsetCandidate> onsets_every(double interval_ms, int count) {
    std::vector<OnsetCandidate> out;
    for (int i = 0; i < count; ++i) out.push_back({static_cast<std::uint64_t>(std::llround(interval_ms * i)), 1.0f});
    return out;
}

// A 10 ms 1 kHz burst at `amplitude` every beat of `bpm`, mono.
std::vector<float> click_track(double bpm, double seconds, double rate = 44100.0, double amplitude = 0.9) {
    // The length truncates to whole samples, and a track of positive length begins with a burst at
    // sample 0, so the first beat lies at time zero unless the caller shifts it.
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate), 0.0f);
    const double beat = 60.0 / bpm * rate;
    const auto burst = static_cast<std::size_t>(0.010 * rate);
    // The position is kept as a double and rounded only when used, so a beat that is not a whole
    // number of samples does not drift over a long track. At 120 BPM and 44100 Hz the step is
    // 22050 samples and the burst 441.
    for (double start = 0; start < static_cast<double>(samples.size()); start += beat) {
        const auto s = static_cast<std::size_t>(std::llround(start));
        // The second bound cuts off a burst that would run past the end, and also covers a start
        // that rounds up to the length itself. Restarting i at 0 gives each burst the same phase,
        // so the clicks are identical.
        for (std::size_t i = 0; i < burst && s + i < samples.size(); ++i)
            samples[s + i] =
                static_cast<float>(amplitude * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / rate));
    }
    return samples;
}

TEST(TempoDetection, ConfidenceLabelsAndScores) {
    // Each band includes its lower edge, at 0.8, 0.55 and 0.3, so the values just below an edge
    // must fall one label down. NaN has to end in the bottom band instead of passing as a number.
    EXPECT_EQ(bd::confidence_label(0.8), "High");
    EXPECT_EQ(bd::confidence_label(0.7999), "Medium");
    EXPECT_EQ(bd::confidence_label(0.55), "Medium");
    EXPECT_EQ(bd::confidence_label(0.3), "Low");
    EXPECT_EQ(bd::confidence_label(0.2999), "Unclear");
    EXPECT_EQ(bd::confidence_label(std::nan("")), "Unclear");

    const std::vector<BpmCandidate> one{{"Primary", 120, 0.9}};
    EXPECT_NEAR(bd::compute_confidence(one, 0.9, 100), 0.98, 1e-12);
    // The half tempo candidate is passed over as rival; the Alternative crowds.
    const std::vector<BpmCandidate> three{{"Primary", 120, 1.0}, {"Half tempo", 60, 0.5}, {"Alternative", 90, 0.4}};
    // The rival matters a great deal: the interval histogram test below expects 0.776 from four
    // onsets with the same Primary and half-tempo pair but no Alternative, against 0.196 here.
    EXPECT_NEAR(bd::compute_confidence(three, 1.0, 4), 0.196, 1e-12);
    // Clamped to 0 and 1.
    EXPECT_EQ(bd::compute_confidence(one, 0.0, 0), 0.0);
    EXPECT_EQ(bd::compute_confidence(one, 5.0, 100), 1.0);
}

TEST(TempoDetection, HalfAndDoubleCandidatesStayInRange) {
    // Half of 130 is 65 and gets half the confidence, 0.8 × 0.5 = 0.4. Its double, 260, is out of
    // range and must not appear, which is why the size is checked as well as the entry.
    std::vector<BpmCandidate> c130{{"Primary", 130, 0.8}};
    bd::add_half_double_candidates(c130);
    ASSERT_EQ(c130.size(), 2u);
    EXPECT_EQ(c130[1], (BpmCandidate{"Half tempo", 65, 0.4}));

    // Both derived tempos are out of range here, 55 below and 220 above, so the list stays as it
    // was.
    std::vector<BpmCandidate> c110{{"Primary", 110, 0.8}};
    bd::add_half_double_candidates(c110);
    EXPECT_EQ(c110.size(), 1u);

    // Doubling is weighted lower than halving: the new entry gets 0.3 of the primary's confidence,
    // where the half tempo above got 0.5. Half of 60 would be 30, which is left out.
    std::vector<BpmCandidate> c60{{"Primary", 60, 1.0}};
    bd::add_half_double_candidates(c60);
    ASSERT_EQ(c60.size(), 2u);
    EXPECT_EQ(c60[1].label, "Double tempo");
    EXPECT_EQ(c60[1].bpm, 120);
    EXPECT_NEAR(c60[1].confidence, 0.3, 1e-12);

    // Not added next to an existing candidate.
    std::vector<BpmCandidate> near{{"Primary", 130, 0.8}, {"Alternative", 66, 0.2}};
    // The half tempo would be 65, only 1 BPM from the Alternative at 66, so it counts as present
    // already.
    bd::add_half_double_candidates(near);
    EXPECT_EQ(near.size(), 2u);

    // There is no primary to derive from, so an empty list must be accepted and left empty.
    std::vector<BpmCandidate> none;
    bd::add_half_double_candidates(none);
    EXPECT_TRUE(none.empty());
}

TEST(TempoDetection, IntervalHistogramFindsTheBeat) {
    // Four onsets give three gaps of 500 ms, and 60000 / 500 = 120 BPM. The half-tempo entry was
    // not measured; it is derived from the primary at half its confidence.
    const auto r = bd::detect_bpm_from_onset_candidates(onsets_every(500, 4));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bpm, 120);
    EXPECT_NEAR(r->confidence, 0.776, 1e-12);
    EXPECT_EQ(r->confidence_label, "Medium");
    EXPECT_TRUE(r->warnings.empty());
    EXPECT_EQ(r->algorithm, "interval_histogram");
    ASSERT_EQ(r->candidates.size(), 2u);
    EXPECT_EQ(r->candidates[0], (BpmCandidate{"Primary", 120, 1.0}));
    EXPECT_EQ(r->candidates[1], (BpmCandidate{"Half tempo", 60, 0.5}));

    // Folding: 240 is halved, 30 doubled.
    const auto fast = bd::detect_bpm_from_onset_candidates(onsets_every(250, 4));
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->bpm, 120);
    EXPECT_EQ(fast->candidates, r->candidates);
    const auto slow = bd::detect_bpm_from_onset_candidates(onsets_every(2000, 4));
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->bpm, 60);

    // Three onsets are one too few even when perfectly regular; the four used above are enough.
    EXPECT_FALSE(bd::detect_bpm_from_onset_candidates(onsets_every(500, 3)));
    // Onsets all at one time: no positive interval.
    EXPECT_FALSE(bd::detect_bpm_from_onset_candidates(std::vector<OnsetCandidate>(5, {100, 1.0f})));
}

TEST(TempoDetection, AmbiguityAndSubdivisionGuardrail) {
    // Ten intervals at 180 BPM and seven at 120: the fast primary is checked
    // against its two-thirds subdivision, already a candidate, so only the
    // confidence drops.
    std::vector<OnsetCandidate> onsets{{0, 1.0f}};
    // t is advanced inside the braces, so each onset is stored at the already increased time and
    // the gaps are exactly 333 and 500 ms. 60000 / 333 is about 180.2, which the detector reports
    // as 180.
    std::uint64_t t = 0;
    for (int i = 0; i < 10; ++i) onsets.push_back({t += 333, 1.0f});
    for (int i = 0; i < 7; ++i) onsets.push_back({t += 500, 1.0f});
    const auto r = bd::detect_bpm_from_onset_candidates(onsets);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bpm, 180);
    ASSERT_GE(r->candidates.size(), 2u);
    EXPECT_EQ(r->candidates[1].bpm, 120);
    // Candidate confidence is the count relative to the strongest tempo: seven intervals against
    // ten gives 0.7.
    EXPECT_NEAR(r->candidates[1].confidence, 0.7, 1e-12);
    // The unpenalised confidence is recomputed from the returned candidates and all 18 onsets, so
    // this checks the 0.85 factor alone and survives a change to the base formula. It relies on
    // the guardrail leaving the candidate list untouched.
    const double plain = bd::compute_confidence(r->candidates, 1.0, static_cast<double>(onsets.size()));
    EXPECT_NEAR(r->confidence, plain * 0.85, 1e-12);
    EXPECT_EQ(r->confidence_label, bd::confidence_label(plain * 0.85));
    // A runner-up at 0.7 of the primary is not close enough to warn about; the even split below
    // is.
    EXPECT_TRUE(r->warnings.empty());

    // Equal counts at 100 and 150 BPM: ambiguity warned; a 100 primary is not
    // checked for subdivisions.
    std::vector<OnsetCandidate> even{{0, 1.0f}};
    t = 0;
    // Gaps of 600 and 400 ms alternate, five of each, so 100 and 150 BPM tie and neither can win
    // on count.
    for (int i = 0; i < 5; ++i) {
        even.push_back({t += 600, 1.0f});
        even.push_back({t += 400, 1.0f});
    }
    const auto e = bd::detect_bpm_from_onset_candidates(even);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->warnings.size(), 1u);
    EXPECT_EQ(e->warnings[0], bd::ambiguity_warning);
    for (const auto& c : e->candidates) EXPECT_EQ(c.label.find("Subdivision"), std::string::npos);
}

TEST(TempoDetection, CurveDetectorRejectsUnusableCurves) {
    // Each unusable input must come back empty, not as a tempo of 0: only seven frames, a silent
    // curve, and a frame rate of 0 or NaN, with which a distance in frames cannot be turned into
    // time.
    EXPECT_FALSE(bd::detect_bpm_from_onset_curve({86.0f, std::vector<float>(7, 1.0f)}));
    EXPECT_FALSE(bd::detect_bpm_from_onset_curve({86.0f, std::vector<float>(100, 0.0f)}));
    EXPECT_FALSE(bd::detect_bpm_from_onset_curve({0.0f, std::vector<float>(100, 1.0f)}));
    EXPECT_FALSE(bd::detect_bpm_from_onset_curve({std::nanf(""), std::vector<float>(100, 1.0f)}));
}

TEST(TempoDetection, CurvePeakinessScalesTheIntervalResult) {
    // Spikes every 43 frames at 86 fps (about 120 BPM) over a zero floor: the
    // maximum is far above 15 × the mean, so the confidence is unscaled.
    OnsetStrengthCurve curve{86.0f, std::vector<float>(860, 0.0f)};
    // 860 frames hold 20 spikes, so the mean is 20 / 860, about 0.023, and 15 times that is about
    // 0.35, well under the peak of 1. The spacing is 43 / 86 = 0.5 s.
    for (std::size_t i = 0; i < curve.values.size(); i += 43) curve.values[i] = 1.0f;
    const auto r = bd::detect_bpm_from_onset_curve(curve);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->algorithm, "interval_histogram");
    EXPECT_NEAR(r->bpm, 120, 1.5);
    // 86 × 512 over a hop of 512 gives back 86 frames per second, so this extracts onsets on the
    // same time base as the curve detector. The confidences are compared exactly, so these
    // arguments have to stay in step with what the detector itself uses.
    const auto plain =
        bd::detect_bpm_from_onset_candidates(extract_onset_candidates(curve.values, 512, 80, 86.0f * 512.0f, 2.5f));
    ASSERT_TRUE(plain);
    EXPECT_EQ(r->confidence, plain->confidence);
}

TEST(TempoDetection, LowBandCurveFollowsTheFinestLevel) {
    // The three low fields add up to 1 for a and 3 for b, so going from a to b is a rise of 2.
    FrequencyBandBucket a{.start_sample = 0, .end_sample = 441, .sub = 0.5f, .low = 0.25f, .low_mid = 0.25f};
    FrequencyBandBucket b{.start_sample = 441, .end_sample = 882, .sub = 1.0f, .low = 1.0f, .low_mid = 1.0f};
    const std::vector<FrequencyBandLevel> levels{{2, 441, {a, b}}, {0, 441, {b, a, b}}, {1, 441, {a}}};
    const auto curve = bd::low_band_onset_curve_from_frequency_levels(levels);
    ASSERT_TRUE(curve);
    // Only the entry numbered 2 can give these values: entry 0 would yield three, and entry 1 has
    // a single bucket. The first value is 0 because there is no earlier bucket to rise from.
    EXPECT_EQ(curve->values, (std::vector<float>{0.0f, 2.0f}));
    EXPECT_FLOAT_EQ(curve->frame_rate_hz, 50.0f);

    // Falling energy gives 0; an empty span gives rate 1.
    FrequencyBandBucket c{.start_sample = 0, .end_sample = 0, .sub = 0.1f};
    // The sum drops from 3 to 0.1, and the negative difference is clamped to 0. The last bucket
    // ends at sample 0, so no positive duration is left to divide by and the rate falls back to 1.
    const std::vector<FrequencyBandLevel> down{{2, 1, {b, c}}};
    const auto d = bd::low_band_onset_curve_from_frequency_levels(down);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->values, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(d->frame_rate_hz, 1.0f);

    EXPECT_FALSE(bd::low_band_onset_curve_from_frequency_levels({}));
    // A rise needs two buckets, so one alone gives no curve at all instead of a curve with a
    // single 0.
    const std::vector<FrequencyBandLevel> single{{2, 441, {a}}};
    EXPECT_FALSE(bd::low_band_onset_curve_from_frequency_levels(single));
}

TEST(TempoDetection, ClickTracksAreDetectedAtTheirTempo) {
    // The tempos all lie inside the range that needs no folding, so the detected value can be
    // compared directly with the one generated.
    for (const double bpm : {90.0, 120.0, 140.0}) {
        SCOPED_TRACE(bpm);
        const auto samples = click_track(bpm, 20.0);
        const auto curve = compute_spectral_flux_onset_curve(samples, 44100.0f);
        // A failed ASSERT leaves the whole test, not just this pass of the loop, so the remaining
        // tempos are then not tried. It has to come before the dereference below.
        ASSERT_TRUE(curve);
        const auto r = bd::detect_bpm_from_onset_curve(*curve);
        ASSERT_TRUE(r);
        EXPECT_NEAR(r->bpm, bpm, 1.5);
        EXPECT_EQ(r->candidates.front().label, "Primary");
        EXPECT_GT(r->confidence, 0.5);
    }
}

// ---- v2 diagnostic ---------------------------------------------------------------

namespace v2 = bpm_detection_v2;

TEST(TempoV2, PulseScoreOfAComb) {
    // 86.1328125 is 44100 / 512. Half a second at that rate is 43.07 frames, which rounds to the
    // spike spacing of 43, so every spike meets the next one and the score reaches 1.
    OnsetStrengthCurve comb{86.1328125f, std::vector<float>(430, 0.0f)};
    for (std::size_t i = 0; i < comb.values.size(); i += 43) comb.values[i] = 1.0f;
    EXPECT_DOUBLE_EQ(v2::pulse_score(comb, 120), 1.0);
    EXPECT_EQ(v2::pulse_score(comb, 0), 0.0);
    EXPECT_EQ(v2::pulse_score(comb, std::nan("")), 0.0);
    EXPECT_EQ(v2::pulse_score({86.0f, {1, 0, 0}}, 120), 0.0);
    // A lag as long as the curve cannot be scored.
    EXPECT_EQ(v2::pulse_score({1.0f, std::vector<float>(10, 1.0f)}, 6), 0.0);
}

TEST(TempoV2, BandCurves) {
    // The low fields sum to 1 here and to 3 in loud, giving the rise of 2 and the mean of (1 + 3)
    // / 2 = 2 used below. The highs go the other way, so the same two buckets must give a pulse in
    // one curve and none in the other.
    FrequencyBandBucket quiet{
        .start_sample = 0, .end_sample = 441, .sub = 0.5f, .low = 0.25f, .low_mid = 0.25f, .high = 0.5f};
    FrequencyBandBucket loud{
        .start_sample = 441, .end_sample = 882, .sub = 1.0f, .low = 1.0f, .low_mid = 1.0f, .high = 0.25f, .air = 0.0f};
    const std::vector<FrequencyBandLevel> levels{{2, 441, {quiet, loud}}};
    const auto kick = v2::kick_likelihood_curve_from_frequency_levels(levels);
    ASSERT_TRUE(kick);
    // Rise 2 over a local mean of 2 is 1: normalised to itself.
    EXPECT_EQ(kick->values, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_FLOAT_EQ(kick->frame_rate_hz, 50.0f);
    const auto high = v2::high_band_curve_from_frequency_levels(levels);
    ASSERT_TRUE(high);
    EXPECT_EQ(high->values, (std::vector<float>{0.0f, 0.0f}));  // the highs fall
    EXPECT_FALSE(v2::kick_likelihood_curve_from_frequency_levels({}));
}

TEST(TempoV2, DiagnosticNotesAndDoubling) {
    v2::BpmDetectionV2Result half;
    // v2 settles on 85 while v1 will be given 170, exactly double. That relation is what triggers
    // the musical-tempo reading, with 85 kept as the base pulse.
    half.candidates = {{85, 0.6, 0.5, 0.3, 0.1, 1}, {170, 0.4, 0.5, 0.1, 0.5, 0.65}};
    half.primary_bpm = 85;
    half.confidence = 0.6;
    const auto d = BpmV2Diagnostic::from_result(half, 170, 12);
    EXPECT_TRUE(d.available);
    EXPECT_FALSE(d.agrees_with_v1);
    // The delta is v2 minus v1, 85 - 170, so a negative value means v2 is slower.
    EXPECT_EQ(d.bpm_delta, -85.0);
    EXPECT_EQ(d.notes, (std::vector<std::string>{"BPM v2 preferred 85.0 BPM while v1 preferred 170.0 BPM",
                                                 "v1 primary may be driven by faster transient subdivisions",
                                                 "Doubled from stable half-time pulse (85.0 \u2192 170.0 BPM)"}));
    ASSERT_EQ(d.candidates.size(), 2u);
    EXPECT_EQ(d.candidates[0].label, "Base pulse");
    EXPECT_EQ(d.candidates[1].label, "Musical tempo");
    EXPECT_EQ(d.base_pulse_bpm, 85.0);
    EXPECT_EQ(d.musical_bpm, 170.0);
    EXPECT_EQ(d.analysis_ms, 12u);

    // Without a candidate near the doubled tempo one is appended at 0.85 ×.
    half.candidates.pop_back();
    // Only the candidate was removed; primary_bpm and confidence are still 85 and 0.6. The
    // appended 170 BPM entry therefore scores 0.85 × 0.6 = 0.51.
    const auto appended = BpmV2Diagnostic::from_result(half, 170, 0);
    ASSERT_EQ(appended.candidates.size(), 2u);
    EXPECT_EQ(appended.candidates[1].label, "Musical tempo");
    EXPECT_DOUBLE_EQ(appended.candidates[1].combined_score, 0.85 * 0.6);

    // The opposite disagreement: v2 is now the faster one, at 170 against 85. The explanation
    // changes and no doubling is proposed.
    v2::BpmDetectionV2Result fast{{{170, 0.5, 0.5, 0.5, 0.1, 1}}, 170, 0.5};
    const auto slower = BpmV2Diagnostic::from_result(fast, 85, 0);
    EXPECT_EQ(slower.notes.at(1), "v2 score favored kick-supported beat-grid consistency");
    EXPECT_FALSE(slower.tempo_interpretation);

    // A gap of 2 BPM still counts as agreement, and the single note then replaces the
    // explanations. The delta is reported all the same.
    v2::BpmDetectionV2Result close{{{120, 0.5, 0.5, 0.5, 0.1, 1}}, 120, 0.5};
    const auto agree = BpmV2Diagnostic::from_result(close, 122, 0);
    EXPECT_TRUE(agree.agrees_with_v1);
    EXPECT_EQ(agree.bpm_delta, -2.0);
    EXPECT_EQ(agree.notes, (std::vector<std::string>{"v1 and v2 agree on primary BPM"}));

    const auto none = BpmV2Diagnostic::unavailable("asset lacks onset curve or frequency levels", 3);
    EXPECT_FALSE(none.available);
    EXPECT_FALSE(none.primary_bpm);
    EXPECT_TRUE(none.candidates.empty());
    EXPECT_EQ(none.notes, (std::vector<std::string>{"v2 unavailable: asset lacks onset curve or frequency levels"}));
}

TEST(TempoV2, AssetWithoutBandsScoresTheBroadbandOnly) {
    AudioAnalysisAsset asset;
    // With neither an onset curve nor band levels there is nothing to score, so the result is
    // empty.
    EXPECT_FALSE(v2::detect_bpm_v2_from_asset(asset));
    const auto samples = click_track(120, 20.0);
    asset.onset_curve = compute_spectral_flux_onset_curve(samples, 44100.0f);
    const auto r = v2::detect_bpm_v2_from_asset(asset);
    ASSERT_TRUE(r);
    for (const auto& c : r->candidates) {
        EXPECT_EQ(c.kick_score, 0.0);
        // Missing bands leave the penalty at its neutral 1 and the kick score at 0. The broadband
        // weight stays 0.35 and is not scaled up to make good the missing part, so these scores
        // run low by design and should not be compared with those of a full asset.
        EXPECT_EQ(c.subdivision_penalty, 1.0);
        EXPECT_DOUBLE_EQ(c.combined_score, 0.35 * c.broadband_score);
    }
    EXPECT_NEAR(r->primary_bpm, 120, 1.5);
}

// ---- Beat-grid trust ------------------------------------------------------------

beat_grid_confidence::BeatGridTrustInputs as_analyser(std::optional<double> detected,
                                                      std::optional<double> confidence) {
    // The expected tempo is 120 with a 3 % tolerance, so a match may be up to 3.6 BPM away. The
    // trust cases change single fields of this baseline.
    return {.detected_bpm = detected,
            .confidence = confidence,
            .accepted_bpms = {},
            .expected_bpm = 120,
            .expected_bpm_applies = true,
            .diagnostic_only = false,
            .tolerance_percent = 3.0};
}

TEST(TempoTrust, AgreementGradesAndRecommendations) {
    using beat_grid_confidence::evaluate_beat_grid_trust;
    // 123.5 is 3.5 BPM off and just inside the tolerance; 123.7 below is 3.7 off and just outside.
    // The pair pins the edge from both sides.
    const auto ok = evaluate_beat_grid_trust(as_analyser(123.5, 0.8));
    EXPECT_EQ(ok.tempo_agreement, BeatGridTempoAgreement::match);
    EXPECT_EQ(ok.confidence_level, BeatGridConfidenceLevel::high);
    EXPECT_EQ(ok.fixed_grid_decision, BeatGridFixedGridDecision::usable);
    EXPECT_EQ(ok.recommendation, BeatGridOperatorRecommendation::usable_verify_first_beat);
    EXPECT_EQ(ok.reasons, (std::vector<std::string>{"BPM matches expected value", "Detector confidence is high",
                                                    "Fixed grid appears usable"}));

    const auto off = evaluate_beat_grid_trust(as_analyser(123.7, 0.8));
    EXPECT_EQ(off.tempo_agreement, BeatGridTempoAgreement::mismatch);
    EXPECT_EQ(off.fixed_grid_decision, BeatGridFixedGridDecision::review);
    EXPECT_EQ(off.recommendation, BeatGridOperatorRecommendation::manual_review);
    EXPECT_EQ(off.reasons.at(0), "BPM 123.70 does not match expected/accepted BPMs");

    // The decision and the recommendation are graded separately: at medium confidence a matching
    // tempo still sends the grid to review, yet the operator is told it is usable once the first
    // beat is verified.
    const auto medium = evaluate_beat_grid_trust(as_analyser(120, 0.5));
    EXPECT_EQ(medium.confidence_level, BeatGridConfidenceLevel::medium);
    EXPECT_EQ(medium.fixed_grid_decision, BeatGridFixedGridDecision::review);
    EXPECT_EQ(medium.recommendation, BeatGridOperatorRecommendation::usable_verify_first_beat);

    // While an expected tempo applies, a missing detection counts as a mismatch, not as
    // not_applicable.
    const auto missing = evaluate_beat_grid_trust(as_analyser(std::nullopt, std::nullopt));
    EXPECT_EQ(missing.tempo_agreement, BeatGridTempoAgreement::mismatch);
    EXPECT_EQ(missing.reasons, (std::vector<std::string>{"BPM not detected", "Detector confidence unknown",
                                                         "Fixed grid usability uncertain; review"}));

    const double accepted[] = {60, 240};
    // 60 is far from the expected 120 but equals an accepted value, and the verdict keeps that
    // apart from a plain match.
    auto alt = as_analyser(60, 0.9);
    alt.accepted_bpms = accepted;
    EXPECT_EQ(evaluate_beat_grid_trust(alt).tempo_agreement, BeatGridTempoAgreement::accepted_alternative);

    struct Level {
        double c;
        BeatGridConfidenceLevel level;
    };
    // Lower edges are inclusive: 0.7, 0.3 and 0.0. They are not the cut-offs of confidence_label,
    // which calls 0.7 only Medium. A negative or NaN confidence is unknown, not low.
    for (const auto& [c, level] :
         {Level{0.7, BeatGridConfidenceLevel::high}, Level{0.3, BeatGridConfidenceLevel::medium},
          Level{0.0, BeatGridConfidenceLevel::low}, Level{-0.1, BeatGridConfidenceLevel::unknown},
          Level{std::nan(""), BeatGridConfidenceLevel::unknown}})
        EXPECT_EQ(evaluate_beat_grid_trust(as_analyser(120, c)).confidence_level, level) << c;

    auto loose = as_analyser(999, 0.9);
    // With no expected tempo to compare against, even 999 BPM is not a mismatch, but confidence
    // alone cannot make the grid usable: 0.9 gives review, and the 0.2 set below gives reject.
    loose.expected_bpm_applies = false;
    const auto sure = evaluate_beat_grid_trust(loose);
    EXPECT_EQ(sure.tempo_agreement, BeatGridTempoAgreement::not_applicable);
    EXPECT_EQ(sure.fixed_grid_decision, BeatGridFixedGridDecision::review);
    EXPECT_EQ(sure.recommendation, BeatGridOperatorRecommendation::manual_review);
    loose.confidence = 0.2;
    const auto unsure = evaluate_beat_grid_trust(loose);
    EXPECT_EQ(unsure.fixed_grid_decision, BeatGridFixedGridDecision::reject);
    EXPECT_EQ(unsure.recommendation, BeatGridOperatorRecommendation::no_fixed_grid);

    // The inputs equal those of ok except for the flag, so comparing with ok.reasons shows that
    // the flag overrides the recommendation and leaves the reasoning as it was.
    auto diagnostic = as_analyser(123.5, 0.8);
    diagnostic.diagnostic_only = true;
    const auto d = evaluate_beat_grid_trust(diagnostic);
    EXPECT_EQ(d.recommendation, BeatGridOperatorRecommendation::diagnostic_only);
    EXPECT_EQ(d.reasons, ok.reasons);
}

// ---- First beat -----------------------------------------------------------------

using first_beat_alignment::FirstBeatAnalyzer;

// One value per frame, a spike of `height` every `beat_frames` from `offset`.
OnsetStrengthCurve spikes(float rate, std::size_t n, std::size_t beat_frames, std::size_t offset, float height = 1.0f) {
    OnsetStrengthCurve c{rate, std::vector<float>(n, 0.0f)};
    // beat_frames must be above 0 or the loop never ends. An offset of n or more leaves the curve
    // all zero.
    for (std::size_t i = offset; i < n; i += beat_frames) c.values[i] = height;
    return c;
}

TEST(TempoFirstBeat, ChecksComeFirst) {
    // The flag is already set, so the loop below also proves the order of checks: a bad BPM must
    // be reported before the cancellation is noticed. The same flag with a valid BPM then gives
    // Cancelled.
    const auto flag = std::make_shared<std::atomic<bool>>(true);
    const auto curve = spikes(100, 1000, 50, 0);
    for (const double bpm : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(FirstBeatAnalyzer::analyze_from_onset_curve(curve, flag, bpm).error(),
                  "BPM must be a positive number");
    EXPECT_EQ(FirstBeatAnalyzer::analyze_from_onset_curve(curve, flag, 120).error(), "Cancelled");
    EXPECT_EQ(FirstBeatAnalyzer::analyze_from_onset_curve({100, {}}, nullptr, 120).error(), "Onset curve is empty");
    // One second: two beats at 120, four at 240.
    EXPECT_EQ(FirstBeatAnalyzer::analyze_from_onset_curve(spikes(100, 100, 50, 0), nullptr, 120).error(),
              "Audio too short to evaluate beat alignment");
    // The same one-second length passes at 240 BPM because a beat is then 25 frames, with spikes
    // at 3, 28, 53 and 78. The minimum is counted in beats, not in seconds.
    EXPECT_TRUE(FirstBeatAnalyzer::analyze_from_onset_curve(spikes(100, 100, 25, 3), nullptr, 240));
    // A level curve favours no phase over another, whether it sits at 0.5 or at 0, so loudness
    // without change must not produce a first beat.
    EXPECT_EQ(FirstBeatAnalyzer::analyze_from_onset_curve({100, std::vector<float>(1000, 0.5f)}, nullptr, 120).error(),
              "No clear first-beat candidate found");
    EXPECT_EQ(FirstBeatAnalyzer::analyze_from_onset_curve({100, std::vector<float>(1000, 0.0f)}, nullptr, 120).error(),
              "No clear first-beat candidate found");
    EXPECT_EQ(FirstBeatAnalyzer::analyze_samples(std::vector<float>(44100, 0.1f), nullptr, 44100, -1).error(),
              "BPM must be a positive number");
}

TEST(TempoFirstBeat, PhaseIsShiftedTwoFramesAndWrapped) {
    // A spike every 50 frames from frame 49 at 100 fps: the comb peaks at
    // 490 ms; two frames (20 ms) later wraps into the next beat.
    const auto single = FirstBeatAnalyzer::analyze_from_onset_curve(spikes(100, 2000, 50, 49), nullptr, 120);
    ASSERT_TRUE(single) << single.error();
    // Each frame is 10 ms and a beat is 500 ms: 490 + 20 = 510, and 510 - 500 = 10.
    EXPECT_EQ(single->first_beat_ms, 10u);
    EXPECT_EQ(single->candidates.front().label, "Primary");
    EXPECT_EQ(single->algorithm, "comb_filter_spectral_flux_v1");
    EXPECT_EQ(single->analysis_ms, 0u);
    EXPECT_EQ(single->confidence_label, "High");
    EXPECT_EQ(single->warnings.size(), 3u);
    EXPECT_EQ(single->candidates.size(), 1u);
    EXPECT_EQ(single->first_beat_ms, single->candidates[0].first_beat_ms);
}

TEST(TempoFirstBeat, ConfidenceBands) {
    const std::vector<float> ones(10, 1.0f);
    struct Case {
        double best, second;
        double confidence;
        const char* label;
    };
    // The bands differ from those of confidence_label: 0.75 is High here but Medium there, and
    // 0.53 is Medium here but Low there. The two scales must not be swapped for one another.
    for (const auto& c : {Case{3, 0, 0.9, "High"}, Case{2, 1, 0.75, "High"}, Case{1.5, 1, 0.53, "Medium"},
                          Case{0.75, 0.7, 0.2875, "Low"}, Case{0.2, 0.19, 0.14, "Unclear"}}) {
        const auto [confidence, label] = first_beat_alignment::compute_confidence(ones, c.best, c.second);
        EXPECT_NEAR(confidence, c.confidence, 1e-12) << c.best;
        EXPECT_EQ(label, c.label) << c.best;
    }
    const std::vector<float> zeros(10, 0.0f);
    // A silent curve has a mean of 0 to measure the peak against, so a fixed 0.15 is returned
    // however good the best score looks.
    EXPECT_EQ(first_beat_alignment::compute_confidence(zeros, 1, 0), (std::pair<double, std::string>{0.15, "Unclear"}));
}

TEST(TempoFirstBeat, ClickTrackStartsOnTheClicks) {
    // Clicks from 200 ms on, every 500 ms: the grid starts at 200 ms.
    auto samples = click_track(120, 20.0);
    std::vector<float> shifted(8820, 0.0f);
    // 8820 samples are 200 ms at 44100 Hz. Dropping as many from the end keeps the track at 20 s,
    // so only the phase changes.
    shifted.insert(shifted.end(), samples.begin(), samples.end() - 8820);
    const auto r = FirstBeatAnalyzer::analyze_samples(shifted, nullptr, 44100, 120);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NEAR(static_cast<double>(r->first_beat_ms), 200.0, 25.0);
}

// ---- Analyser --------------------------------------------------------------------

namespace ba = bpm_analysis;

bd::BpmDetectionResult detected_170(double confidence) {
    // The label is derived from the given confidence, while the candidates stay fixed, with 85
    // present at 0.45. Callers can thus vary the detector's certainty apart from the
    // alternative's.
    return {170,
            confidence,
            bd::confidence_label(confidence),
            {{"Primary", 170, 0.9}, {"Half tempo", 85, 0.45}},
            {std::string(bd::ambiguity_warning)},
            "autocorrelation"};
}

TEST(TempoAnalyser, TappedTempoIsAdoptedFromTheAlternatives) {
    const auto tap = ba::make_reference(85, "tap_tempo");
    const auto s = ba::suggestion_from_detection(detected_170(0.7), tap, "spectral_flux_reuse", 9);
    EXPECT_EQ(s.bpm, 85);
    // The adopted tempo brings its own candidate confidence, 0.45, in place of the detector's 0.7.
    // The label is not regraded from that number, since confidence_label would call 0.45 Low.
    EXPECT_DOUBLE_EQ(s.confidence, 0.45);
    EXPECT_EQ(s.confidence_label, "Medium");
    ASSERT_EQ(s.candidates.size(), 2u);
    EXPECT_EQ(s.candidates[0], (BpmCandidate{"Tap-aligned", 85, 0.45}));
    EXPECT_EQ(s.candidates[1], (BpmCandidate{"Faster interpretation", 170, 0.9}));
    EXPECT_EQ(s.promotion_reason,
              "Automatic analysis first preferred 170.0 BPM, but your tapped tempo is closest to 85.0 BPM.");
    // Order matters: the two standing warnings first, then the detector's own, then the note about
    // the tap.
    EXPECT_EQ(s.warnings,
              (std::vector<std::string>{"Experimental BPM analysis \u2014 verify before applying",
                                        "First beat detection not implemented yet \u2014 set manually",
                                        std::string(bd::ambiguity_warning),
                                        "Automatic analysis found multiple tempo interpretations. Your tapped tempo "
                                        "(85.0 BPM) matches an alternative candidate."}));
    EXPECT_TRUE(s.reference_bpm_matched);
    EXPECT_EQ(s.recommendation_source, "tap_aligned");
    EXPECT_TRUE(s.trust_evaluation);
    EXPECT_EQ(s.operator_recommendation, "usable_verify_first_beat");
    EXPECT_EQ(s.algorithm, "spectral_flux_reuse_autocorrelation");
    EXPECT_EQ(s.analysis_ms, 9u);
    EXPECT_EQ(s.first_beat_ms, 0u);

    // With the detector at 0.4, below the candidate's 0.45, the lower value is reported, so
    // adopting a tap never raises the confidence here.
    const auto low = ba::suggestion_from_detection(detected_170(0.4), tap, "spectral_flux_reuse", 0);
    EXPECT_EQ(low.bpm, 85);
    EXPECT_EQ(low.confidence_label, "Low");
    EXPECT_DOUBLE_EQ(low.confidence, 0.4);
}

TEST(TempoAnalyser, ReferencesThatChangeNothing) {
    auto sure = detected_170(0.8);
    // Within 5 % and 8 BPM of the detected tempo.
    const auto close = ba::suggestion_from_detection(sure, ba::make_reference(171, "tap_tempo"), "w", 0);
    EXPECT_EQ(close.bpm, 170);
    EXPECT_FALSE(close.reference_bpm_matched);
    EXPECT_EQ(close.candidates[0], (BpmCandidate{"Primary", 170, 0.9}));
    EXPECT_TRUE(close.promotion_reason.empty());
    EXPECT_EQ(close.recommendation_source, "v1");
    // Not a tap: only the trust verdict is added.
    const auto manual = ba::suggestion_from_detection(detected_170(0.4), ba::make_reference(85, "manual"), "w", 0);
    EXPECT_EQ(manual.bpm, 170);
    EXPECT_TRUE(manual.trust_evaluation);
    EXPECT_TRUE(manual.operator_recommendation);
    // No candidate within max(3 % of 97, 3) BPM.
    bd::BpmDetectionResult at120{
        120, 0.4, "Low", {{"Primary", 120, 1}, {"Half tempo", 60, 0.5}}, {}, "interval_histogram"};
    // The nearest candidate is 120, which is 23 BPM away, while 3 % of 97 is 2.91 and the limit is
    // therefore 3. A tap that fits no candidate is not forced onto one, even with the detector at
    // only 0.4.
    EXPECT_EQ(ba::suggestion_from_detection(at120, ba::make_reference(97, "tap_tempo"), "w", 0).bpm, 120);

    const auto none = ba::suggestion_from_detection(sure, std::nullopt, "w", 0);
    EXPECT_FALSE(none.trust_evaluation);
    EXPECT_FALSE(none.operator_recommendation);
    EXPECT_EQ(none.recommendation_source, "v1");
    // The detector's warning equal to an existing one is not repeated.
    sure.warnings.push_back("Experimental BPM analysis \u2014 verify before applying");
    // The two standing warnings and the ambiguity warning make three; the fourth, pushed above, is
    // a duplicate and is dropped.
    EXPECT_EQ(ba::suggestion_from_detection(sure, std::nullopt, "w", 0).warnings.size(), 3u);

    // A missing or negative tempo gives no reference at all, whereas an unknown source name is
    // kept as Other, so the tempo is not lost over its label.
    EXPECT_FALSE(ba::make_reference(std::nullopt, "tap_tempo"));
    EXPECT_FALSE(ba::make_reference(-1, "tap_tempo"));
    EXPECT_EQ(ba::make_reference(90, "grid")->reference_source, ba::BpmReferenceSource::Grid);
    EXPECT_EQ(ba::make_reference(90, "bogus")->reference_source, ba::BpmReferenceSource::Other);
}

TEST(TempoAnalyser, KeepsFiveCandidates) {
    bd::BpmDetectionResult many{100, 0.9, "High", {}, {}, "autocorrelation"};
    for (int i = 0; i < 7; ++i)
        many.candidates.push_back({i == 0 ? "Primary" : "Alternative", 100.0 + 5 * i, 1.0 - 0.1 * i});
    // Seven candidates go in, from 100 to 130 BPM with falling confidence, and the list is cut to
    // five with the primary kept at the front.
    const auto s = ba::suggestion_from_detection(many, std::nullopt, "w", 0);
    EXPECT_EQ(s.candidates.size(), 5u);
    EXPECT_EQ(s.candidates[0].label, "Primary");
}

TEST(TempoAnalyser, LowBandPromotesASupportedSubdivision) {
    // A bass pulse at 90 BPM under a 180 primary.
    OnsetStrengthCurve low{200.0f, std::vector<float>(4000, 0.0f)};
    // 133 frames at 200 per second are 0.665 s, about 90.2 BPM. A beat at 180 is about 67 frames,
    // so every second one falls where the curve is 0, which is why the low band speaks for the
    // slower tempo.
    for (std::size_t i = 0; i < low.values.size(); i += 133) low.values[i] = 1.0f;
    bd::BpmDetectionResult fast{180, 0.8, "High", {{"Primary", 180, 1.0}, {"Half tempo", 90, 0.5}}, {}, "x"};
    // A true result means fast was changed in place: the tempo becomes 90, the confidence drops
    // from 0.8 to 0.8 × 0.9 = 0.72, and the supported candidate rises from 0.5 to 0.92 without
    // moving in the list.
    EXPECT_TRUE(ba::apply_low_band_check(fast, low, "/a.wav"));
    EXPECT_EQ(fast.bpm, 90);
    EXPECT_DOUBLE_EQ(fast.confidence, 0.72);
    EXPECT_DOUBLE_EQ(fast.candidates[1].confidence, 0.92);
    const auto s = ba::suggestion_from_detection(fast, std::nullopt, "w", 0);
    // Reordering happens only here. The entry matching the result's tempo goes first and takes the
    // Primary label, although the old 180 entry still has the higher confidence of 1.0.
    EXPECT_EQ(s.candidates[0], (BpmCandidate{"Primary", 90, 0.92}));
    EXPECT_EQ(s.candidates[1].label, "Alternative");

    // A slow primary is never replaced.
    bd::BpmDetectionResult slow{120, 0.8, "High", {{"Primary", 120, 1.0}, {"Alternative", 90, 0.5}}, {}, "x"};
    EXPECT_FALSE(ba::apply_low_band_check(slow, low, "/a.wav"));
    EXPECT_EQ(slow.bpm, 120);
}

TEST(TempoAnalyser, AnalysesAClickTrackAsset) {
    AudioAnalysisMetadata m;
    // The path must not exist. The first analysis succeeds all the same, which shows that an asset
    // with a curve is analysed without opening the file; the later calls depend on the path to
    // fail.
    m.file_path = "/nowhere/click.wav";
    m.sample_rate = 44100.0f;
    m.analysis_version = kAnalysisSubstrateVersion;
    const auto samples = click_track(90, 30.0);
    const auto asset = AudioAnalysisAsset::from_samples(m, samples, 44100.0f);
    const auto s = ba::AudioBpmAnalyzer::analyze_from_asset(asset, std::nullopt);
    ASSERT_TRUE(s) << s.error();
    EXPECT_NEAR(s->bpm, 90, 1.0);
    // Only the prefix is fixed, because the rest names whichever detector produced the result.
    EXPECT_TRUE(s->algorithm.starts_with("spectral_flux_reuse_")) << s->algorithm;
    EXPECT_EQ(s->candidates.at(0).label, "Primary");
    ASSERT_TRUE(s->v2_diagnostic);
    EXPECT_TRUE(s->v2_diagnostic->available);

    // Without a curve the file itself is decoded, and it is not there.
    AudioAnalysisAsset bare;
    bare.metadata = m;
    EXPECT_EQ(ba::AudioBpmAnalyzer::analyze_from_asset(bare, std::nullopt).error(),
              "Failed to decode audio file: /nowhere/click.wav");
    EXPECT_EQ(ba::AudioBpmAnalyzer::analyze("/nowhere/click.wav", 0, std::nullopt).error(),
              "Failed to decode audio file: /nowhere/click.wav");
}

// ---- Analysis result -------------------------------------------------------------

TEST(TempoResult, IdAndMembersOfAStubResult) {
    AudioAnalysisMetadata m;
    m.file_path = "/music/broken.mp3";
    m.file_size = 10;
    m.file_modified_ms = 1600000000000;
    m.analysis_version = kAnalysisSubstrateVersion;
    auto stub = AudioAnalysisAsset::new_stub(m);
    // The generation time goes into the id, so it is pinned here to make the ids below comparable.
    stub.generated_at_ms = 1700000000000;

    const auto provenance = result::current_provenance(stub, 250);
    // The version numbers are literals, so raising one in the code fails this test on purpose. The
    // last two values are the generation time and the elapsed milliseconds passed in.
    EXPECT_EQ(provenance, (AnalysisProvenance{1, 7, 1, 1, 1, 1700000000000, 250}));
    const auto r = AudioAnalysisResult::from_asset(stub, provenance);
    ASSERT_TRUE(r.analysis_id);
    // The id has a fixed width of 16 lowercase hex digits, so a small value must keep its leading
    // zeros.
    EXPECT_EQ(r.analysis_id->size(), 16u);
    EXPECT_EQ(r.analysis_id->find_first_not_of("0123456789abcdef"), std::string::npos);
    // The elapsed time is not part of the id; the generation time is.
    EXPECT_EQ(AudioAnalysisResult::from_asset(stub, result::current_provenance(stub, 0)).analysis_id, r.analysis_id);
    // Built directly from its parts, the id must equal the one from from_asset; 1 and 7 are the
    // first two numbers of the provenance. One millisecond more, or another version, must then
    // change it.
    EXPECT_EQ(result::compute_analysis_id(m, 1700000000000, 1, 7), *r.analysis_id);
    EXPECT_NE(result::compute_analysis_id(m, 1700000000001, 1, 7), *r.analysis_id);
    EXPECT_NE(result::compute_analysis_id(m, 1700000000000, 2, 7), *r.analysis_id);

    const auto text = json::to_text(r);
    // Empty level lists are written as empty arrays, while unset optional members are left out
    // altogether instead of being written as null. The opening quote in the search keeps
    // waveform_levels from matching inside channel_waveform_levels.
    EXPECT_NE(text.find("\"waveform_levels\": []"), std::string::npos) << text;
    EXPECT_NE(text.find("\"frequency_levels\": []"), std::string::npos) << text;
    for (const char* absent : {"channel_waveform_levels", "onset_curve", "beat_grid", "first_beat", "extensions"})
        EXPECT_EQ(text.find("\"" + std::string(absent) + "\":"), std::string::npos) << absent;
}

}  // namespace
}  // namespace tiberlin::analysis
