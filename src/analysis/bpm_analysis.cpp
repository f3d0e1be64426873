#include "analysis/bpm_analysis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "analysis/beat_grid_confidence.hpp"
#include "analysis/bpm_detection_v2.hpp"
#include "analysis/onset_detection.hpp"
#include "audio/waveform.hpp"
#include "diagnostics/logging.hpp"
#include "json/describe.hpp"
#include "util/saturating_cast.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::analysis::bpm_analysis {

namespace {

// Never destroyed: analysis threads may still log while the process exits.
const diagnostics::Log& bpm_analysis_log() {
    static const diagnostics::Log& log = *new diagnostics::Log(diagnostics::logger("tiberlin::analysis::bpm_analysis"));
    return log;
}

using AnalysisClock = std::chrono::steady_clock;

double low_band_score(const OnsetStrengthCurve& curve, double bpm) {
    const auto& v = curve.values;
    const double f = static_cast<double>(curve.frame_rate_hz);
    if (!(f > 0) || v.size() < 4 || !std::isfinite(bpm) || bpm <= 0) return 0.0;
    const double lag_value = std::round(60.0 / bpm * f);
    if (lag_value < 1.0 || lag_value >= static_cast<double>(v.size())) return 0.0;
    double energy = 0;
    for (const float x : v) energy += static_cast<double>(x) * static_cast<double>(x);
    if (energy < 1e-24) return 0.0;
    const auto lag = static_cast<std::size_t>(lag_value);
    double acc = 0;
    for (std::size_t k = 0; k + lag < v.size(); ++k) acc += static_cast<double>(v[k]) * static_cast<double>(v[k + lag]);
    return std::max(acc / energy, 0.0);
}

constexpr std::string_view recommendation_text(BeatGridOperatorRecommendation r) {
    return json::Describe<BeatGridOperatorRecommendation>::spellings[static_cast<std::size_t>(r)];
}

}  // namespace

BpmReferenceSource reference_source_from_text(std::optional<std::string_view> text) {
    if (!text) return BpmReferenceSource::Other;
    if (*text == "tap_tempo") return BpmReferenceSource::TapTempo;
    if (*text == "manual") return BpmReferenceSource::Manual;
    if (*text == "detected") return BpmReferenceSource::Detected;
    if (*text == "grid") return BpmReferenceSource::Grid;
    return BpmReferenceSource::Other;
}

std::optional<BpmReference> make_reference(std::optional<double> bpm, std::optional<std::string_view> source) {
    if (!bpm || !std::isfinite(*bpm) || *bpm <= 0) return std::nullopt;
    return BpmReference{*bpm, reference_source_from_text(source)};
}

bool apply_low_band_check(bpm_detection::BpmDetectionResult& detection, const OnsetStrengthCurve& low_band,
                          std::string_view path) {
    auto& candidates = detection.candidates;
    if (candidates.empty()) return false;
    const double p = detection.bpm;
    const double primary_score = low_band_score(low_band, p);
    const double threshold = 1.4 * primary_score;
    std::size_t picked = 0;
    double picked_score = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const double s = low_band_score(low_band, candidates[i].bpm);
        if (s > 0.05 && s > threshold && (picked == 0 || s > picked_score)) {
            picked = i;
            picked_score = s;
        }
    }
    if (picked == 0) return false;
    const double a = candidates[picked].bpm;
    bpm_analysis_log().info(
        "[bpm-analysis] low_band_boost path={} primary_bpm={:.1f} primary_low={:.3f} alt_bpm={:.1f} alt_low={:.3f}",
        path, p, primary_score, a, picked_score);
    if (!(p > 150.0 && a < p && (std::abs(a - p * 0.5) <= 5.0 || std::abs(a - p / 1.5) <= 5.0))) return false;
    candidates[picked].confidence = std::max(candidates[picked].confidence, 0.92 * candidates.front().confidence);
    detection.bpm = a;
    detection.confidence *= 0.9;
    detection.confidence_label = bpm_detection::confidence_label(detection.confidence);
    return true;
}

BeatGridSuggestion suggestion_from_detection(const bpm_detection::BpmDetectionResult& detection,
                                             const std::optional<BpmReference>& reference, std::string_view source_word,
                                             std::uint64_t analysis_ms) {
    BeatGridSuggestion out;
    double bpm = detection.bpm;
    double confidence = detection.confidence;
    std::string label = detection.confidence_label;
    std::vector<BpmCandidate> candidates = detection.candidates;

    out.warnings = {"Experimental BPM analysis \u2014 verify before applying",
                    "First beat detection not implemented yet \u2014 set manually"};
    for (const auto& w : detection.warnings)
        if (std::ranges::find(out.warnings, w) == out.warnings.end()) out.warnings.push_back(w);

    if (reference && !candidates.empty()) {
        const double r = reference->reference_bpm;
        const BpmCandidate* nearest = &candidates.front();
        for (const auto& c : candidates)
            if (std::abs(c.bpm - r) < std::abs(nearest->bpm - r)) nearest = &c;
        const double tolerance = std::max(r * 0.03, 3.0);
        if (std::abs(nearest->bpm - r) <= tolerance && reference->reference_source == BpmReferenceSource::TapTempo) {
            const double p = bpm;
            const double c = confidence;
            std::optional<std::string> new_label;
            if (c < 0.55)
                new_label = "Low";
            else if (std::abs(p - r) / r * 100.0 > 5.0 || std::abs(p - r) > 8.0)
                new_label = "Medium";
            if (new_label) {
                const double adopted = nearest->bpm;
                const double nearest_confidence = nearest->confidence;
                bpm = adopted;
                confidence = std::max(std::min(nearest_confidence, c), 0.3);
                label = *new_label;
                const auto tap = std::ranges::find_if(
                    candidates, [&](const BpmCandidate& k) { return std::abs(k.bpm - adopted) < 0.1; });
                if (tap != candidates.end()) tap->label = "Tap-aligned";
                const bool has_p =
                    std::ranges::any_of(candidates, [&](const BpmCandidate& k) { return std::abs(k.bpm - p) < 0.1; });
                if (!has_p) {
                    candidates.push_back({"Faster interpretation", p, c * 0.5});
                } else {
                    const auto former = std::ranges::find_if(candidates, [&](const BpmCandidate& k) {
                        return std::abs(k.bpm - p) < 0.1 && k.label == "Primary";
                    });
                    if (former != candidates.end()) former->label = "Faster interpretation";
                }
                out.warnings.push_back(fmt::format(
                    "Automatic analysis found multiple tempo interpretations. Your tapped tempo ({:.1f} BPM) matches "
                    "an alternative candidate.",
                    r));
                out.promotion_reason = fmt::format(
                    "Automatic analysis first preferred {:.1f} BPM, but your tapped tempo is closest to {:.1f} BPM.", p,
                    adopted);
                out.reference_bpm_matched = true;
            }
        }
    }

    std::ranges::stable_sort(candidates,
                             [](const BpmCandidate& a, const BpmCandidate& b) { return a.confidence > b.confidence; });
    const auto proposed = std::ranges::find_if(candidates, [&](const BpmCandidate& k) { return k.bpm == bpm; });
    if (proposed != candidates.end()) std::rotate(candidates.begin(), proposed, proposed + 1);
    if (!candidates.empty() && candidates.front().label != "Tap-aligned") candidates.front().label = "Primary";
    for (std::size_t i = 1; i < candidates.size(); ++i)
        if (candidates[i].label == "Primary") candidates[i].label = "Alternative";
    if (candidates.size() > 5) candidates.resize(5);

    out.algorithm = fmt::format("{}_{}", source_word, detection.algorithm);
    out.bpm = bpm;
    out.confidence = confidence;
    out.confidence_label = std::move(label);
    out.candidates = std::move(candidates);
    out.first_beat_ms = 0;
    out.analysis_ms = analysis_ms;

    if (reference) {
        beat_grid_confidence::BeatGridTrustInputs in;
        in.detected_bpm = out.bpm;
        in.confidence = out.confidence;
        in.expected_bpm = reference->reference_bpm;
        in.expected_bpm_applies = true;
        in.diagnostic_only = false;
        in.tolerance_percent = 3.0;
        out.trust_evaluation = beat_grid_confidence::evaluate_beat_grid_trust(in);
        out.operator_recommendation = std::string(recommendation_text(out.trust_evaluation->recommendation));
    }
    out.recommendation_source = out.reference_bpm_matched ? "tap_aligned" : "v1";
    return out;
}

BeatGridOutcome AudioBpmAnalyzer::analyze_from_asset(const AudioAnalysisAsset& asset,
                                                     const std::optional<BpmReference>& reference) {
    const auto t0 = AnalysisClock::now();
    const auto& path = asset.metadata.file_path;
    OnsetStrengthCurve curve;
    std::string_view source_word;
    if (asset.onset_curve) {
        bpm_analysis_log().info("[bpm-analysis] reuse_onset path={} frames={}", path, asset.onset_curve->values.size());
        curve = *asset.onset_curve;
        source_word = "spectral_flux_reuse";
    } else {
        bpm_analysis_log().warn("[bpm-analysis] onset_missing path={} falling_back_to_independent_decode", path);
        const auto audio = audio::decode_audio_to_mono(path);
        if (!audio) return std::unexpected("Failed to decode audio file: " + path);
        if (audio->samples.empty()) return std::unexpected("Decoded audio is empty");
        auto computed = compute_spectral_flux_onset_curve(audio->samples, audio->sample_rate);
        if (!computed) return std::unexpected("Failed to compute onset curve");
        curve = std::move(*computed);
        source_word = "spectral_flux_fallback";
    }
    const auto onset_ms = util::ms_between(t0, AnalysisClock::now());
    const auto t1 = AnalysisClock::now();
    auto detection = bpm_detection::detect_bpm_from_onset_curve(curve);
    if (!detection) return std::unexpected("Unable to detect BPM from audio \u2014 try tap tempo");
    const auto detect_ms = util::ms_between(t1, AnalysisClock::now());

    if (!asset.frequency_levels.empty())
        if (const auto low = bpm_detection::low_band_onset_curve_from_frequency_levels(asset.frequency_levels))
            apply_low_band_check(*detection, *low, path);

    const auto analysis_ms = util::ms_between(t0, AnalysisClock::now());
    bpm_analysis_log().info(
        "[bpm-analysis] asset_reuse path={} onset_ms={} detect_ms={} total_ms={} bpm={:.1f} confidence={:.2f}", path,
        onset_ms, detect_ms, analysis_ms, detection->bpm, detection->confidence);

    auto out = suggestion_from_detection(*detection, reference, source_word, analysis_ms);

    const auto t2 = AnalysisClock::now();
    const auto v2 = bpm_detection_v2::detect_bpm_v2_from_asset(asset);
    const auto v2_ms = util::ms_between(t2, AnalysisClock::now());
    if (!v2) {
        bpm_analysis_log().warn("[bpm-analysis] v2_unavailable path={} ms={}", path, v2_ms);
        out.v2_diagnostic = BpmV2Diagnostic::unavailable("asset lacks onset curve or frequency levels", v2_ms);
    } else {
        bpm_analysis_log().info(
            "[bpm-analysis] v2_diagnostic path={} primary={:.1f} confidence={:.2f} candidates={} ms={}", path,
            v2->primary_bpm, v2->confidence, v2->candidates.size(), v2_ms);
        out.v2_diagnostic = BpmV2Diagnostic::from_result(*v2, out.bpm, v2_ms);
    }
    return out;
}

BeatGridOutcome AudioBpmAnalyzer::analyze(std::string_view path, std::uint64_t duration_hint_ms,
                                          const std::optional<BpmReference>& reference) {
    const auto t0 = AnalysisClock::now();
    const auto audio = audio::decode_audio_to_mono(path);
    if (!audio) return std::unexpected("Failed to decode audio file: " + std::string(path));
    if (audio->samples.empty()) return std::unexpected("Decoded audio is empty");
    if (!std::isfinite(audio->sample_rate) || audio->sample_rate <= 0)
        return std::unexpected("Invalid sample rate in audio file");

    AudioAnalysisMetadata metadata;
    metadata.file_path = std::string(path);
    metadata.duration_ms =
        duration_hint_ms != 0 ? duration_hint_ms
                              : util::saturating_trunc<std::uint64_t>(static_cast<double>(audio->samples.size()) /
                                                                      static_cast<double>(audio->sample_rate) * 1000.0);
    metadata.sample_rate = audio->sample_rate;
    metadata.channels = 0;
    metadata.analysis_version = kAnalysisSubstrateVersion;
    const auto asset = AudioAnalysisAsset::from_samples(std::move(metadata), audio->samples, audio->sample_rate);
    const auto prepare_ms = util::ms_between(t0, AnalysisClock::now());
    bpm_analysis_log().info("[bpm-analysis] independent path={} prepare_ms={} onset_frames={} band_levels={}", path,
                            prepare_ms, asset.onset_curve ? asset.onset_curve->values.size() : 0,
                            asset.frequency_levels.size());
    auto out = analyze_from_asset(asset, reference);
    if (out) out->total_elapsed_ms = prepare_ms;
    return out;
}

}  // namespace tiberlin::analysis::bpm_analysis
