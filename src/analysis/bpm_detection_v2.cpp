#include "analysis/bpm_detection_v2.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "analysis/bpm_detection.hpp"

namespace tiberlin::analysis::bpm_detection_v2 {

namespace {

void normalise_to_largest(std::vector<float>& values) {
    const float largest = *std::ranges::max_element(values);
    if (largest > 1e-12f)
        for (float& v : values) v /= largest;
}

}  // namespace

std::optional<OnsetStrengthCurve> kick_likelihood_curve_from_frequency_levels(
    std::span<const FrequencyBandLevel> levels) {
    const auto* level = bpm_detection::finest_band_level(levels);
    if (!level) return std::nullopt;
    const auto& buckets = level->buckets;
    const std::size_t n = buckets.size();
    std::vector<float> e(n);
    for (std::size_t i = 0; i < n; ++i) e[i] = buckets[i].sub + buckets[i].low + buckets[i].low_mid;
    OnsetStrengthCurve curve{bpm_detection::band_frame_rate(buckets), std::vector<float>(n, 0.0f)};
    for (std::size_t i = 0; i < n; ++i) {
        const float rise = i == 0 ? 0.0f : std::max(e[i] - e[i - 1], 0.0f);
        float sum = e[i];
        float count = 1.0f;
        if (i > 0) {
            sum += e[i - 1];
            count += 1.0f;
        }
        if (i + 1 < n) {
            sum += e[i + 1];
            count += 1.0f;
        }
        const float local = std::max(sum / count, 0.0f);
        curve.values[i] = std::min(rise / std::max(local, 1e-12f), 10.0f);
    }
    normalise_to_largest(curve.values);
    return curve;
}

std::optional<OnsetStrengthCurve> high_band_curve_from_frequency_levels(std::span<const FrequencyBandLevel> levels) {
    const auto* level = bpm_detection::finest_band_level(levels);
    if (!level) return std::nullopt;
    const auto& buckets = level->buckets;
    OnsetStrengthCurve curve{bpm_detection::band_frame_rate(buckets), std::vector<float>(buckets.size(), 0.0f)};
    for (std::size_t i = 1; i < buckets.size(); ++i) {
        const float h = buckets[i].high + buckets[i].air;
        const float previous = buckets[i - 1].high + buckets[i - 1].air;
        curve.values[i] = std::max(h - previous, 0.0f);
    }
    normalise_to_largest(curve.values);
    return curve;
}

double pulse_score(const OnsetStrengthCurve& curve, double bpm) {
    const auto& x = curve.values;
    const std::size_t length = x.size();
    const double f = static_cast<double>(curve.frame_rate_hz);
    if (!(f > 0) || length < 4 || !std::isfinite(bpm) || bpm <= 0) return 0.0;
    const double lag_value = std::round(60.0 / bpm * f);
    if (lag_value < 1.0 || lag_value >= static_cast<double>(length)) return 0.0;
    const auto lag = static_cast<std::size_t>(lag_value);
    const std::size_t phases = std::min<std::size_t>(lag, 16);
    const std::size_t step = lag <= 1 ? 1 : lag / phases;
    const double expected = static_cast<double>(length) / static_cast<double>(lag);
    double best = 0;
    bool scored = false;
    for (std::size_t p = 0; p < phases; ++p) {
        const std::size_t start = p * step;
        if (start >= length) continue;
        double sum = 0;
        std::size_t k = 0;
        for (std::size_t i = start; i < length; i += lag, ++k) sum += static_cast<double>(x[i]);
        const double kd = static_cast<double>(k);
        const double score = (sum / kd) * (0.5 * std::min(kd / expected, 1.0) + 0.5);
        if (!scored || score > best) best = score;
        scored = true;
    }
    return scored ? best : 0.0;
}

std::optional<BpmDetectionV2Result> detect_bpm_v2_from_asset(const AudioAnalysisAsset& asset) {
    if (!asset.onset_curve) return std::nullopt;
    const auto& broadband = *asset.onset_curve;
    const auto kick = kick_likelihood_curve_from_frequency_levels(asset.frequency_levels);
    const auto high = high_band_curve_from_frequency_levels(asset.frequency_levels);
    const auto v1 = bpm_detection::detect_bpm_from_onset_curve(broadband);
    if (!v1) return std::nullopt;

    BpmDetectionV2Result result;
    for (const auto& c : v1->candidates) {
        BpmV2Candidate v;
        v.bpm = c.bpm;
        v.broadband_score = pulse_score(broadband, c.bpm);
        v.kick_score = kick ? pulse_score(*kick, c.bpm) : 0.0;
        v.high_score = high ? pulse_score(*high, c.bpm) : 0.0;
        v.subdivision_penalty = c.bpm > 150.0 && v.high_score > 0.1 && v.high_score > 1.3 * v.kick_score ? 0.65 : 1.0;
        v.combined_score =
            (0.35 * v.broadband_score + 0.55 * v.kick_score + 0.1 * v.high_score) * v.subdivision_penalty;
        result.candidates.push_back(v);
    }
    std::ranges::stable_sort(result.candidates, [](const BpmV2Candidate& a, const BpmV2Candidate& b) {
        return a.combined_score > b.combined_score;
    });
    result.primary_bpm = result.candidates.front().bpm;
    result.confidence = std::min(result.candidates.front().combined_score, 1.0);
    return result;
}

}  // namespace tiberlin::analysis::bpm_detection_v2

namespace tiberlin::analysis {

BpmV2Diagnostic BpmV2Diagnostic::from_result(const bpm_detection_v2::BpmDetectionV2Result& r, double x,
                                             std::uint64_t analysis_ms) {
    BpmV2Diagnostic d;
    const double t = r.primary_bpm;
    for (const auto& c : r.candidates)
        d.candidates.push_back({c.bpm, c.combined_score, c.broadband_score, c.kick_score, c.high_score,
                                c.subdivision_penalty, std::abs(c.bpm - t) < 0.5 ? "Primary" : "Alternative"});
    d.bpm_delta = t - x;
    d.agrees_with_v1 = std::abs(t - x) < 5.0;
    if (d.agrees_with_v1) {
        d.notes.emplace_back("v1 and v2 agree on primary BPM");
    } else {
        d.notes.push_back(fmt::format("BPM v2 preferred {:.1f} BPM while v1 preferred {:.1f} BPM", t, x));
        if (t < x)
            d.notes.emplace_back("v1 primary may be driven by faster transient subdivisions");
        else if (t > x)
            d.notes.emplace_back("v2 score favored kick-supported beat-grid consistency");
    }

    if (t >= 55.0 && t <= 90.0 && !r.candidates.empty()) {
        const double g = 2.0 * t;
        const auto& first = r.candidates.front();
        const bool applies =
            std::ranges::any_of(r.candidates, [&](const auto& c) { return std::abs(c.bpm - g) < 5.0; }) ||
            first.kick_score > 0.25 || std::abs(x - g) < 8.0;
        if (applies) {
            const bool near_double =
                std::ranges::any_of(d.candidates, [&](const auto& c) { return std::abs(c.bpm - g) < 2.0; });
            if (near_double) {
                for (auto& c : d.candidates)
                    if (std::abs(c.bpm - g) < 2.0 && c.label == "Alternative") c.label = "Musical tempo";
            } else {
                d.candidates.push_back({g, 0.85 * first.combined_score, 0.85 * first.broadband_score,
                                        0.85 * first.kick_score, 0.85 * first.high_score, first.subdivision_penalty,
                                        "Musical tempo"});
                std::ranges::stable_sort(
                    d.candidates, [](const auto& a, const auto& b) { return a.combined_score > b.combined_score; });
            }
            for (auto& c : d.candidates)
                if (std::abs(c.bpm - t) < 0.5 && c.label == "Primary") c.label = "Base pulse";
            d.tempo_interpretation =
                fmt::format("Doubled from stable half-time pulse ({:.1f} \u2192 {:.1f} BPM)", t, g);
            d.base_pulse_bpm = t;
            d.musical_bpm = g;
            d.notes.push_back(*d.tempo_interpretation);
        }
    }
    d.available = true;
    d.primary_bpm = t;
    d.primary_score = r.confidence;
    d.analysis_ms = analysis_ms;
    return d;
}

BpmV2Diagnostic BpmV2Diagnostic::unavailable(std::string_view reason, std::uint64_t analysis_ms) {
    BpmV2Diagnostic d;
    d.notes.push_back("v2 unavailable: " + std::string(reason));
    d.analysis_ms = analysis_ms;
    return d;
}

}  // namespace tiberlin::analysis
