#include "analysis/first_beat_alignment.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

#include "analysis/onset_detection.hpp"
#include "audio/waveform.hpp"
#include "diagnostics/logging.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::analysis::first_beat_alignment {

namespace {

// Never destroyed: analysis threads may still log while the process exits.
const diagnostics::Log& first_beat_log() {
    static const diagnostics::Log& log =
        *new diagnostics::Log(diagnostics::logger("tiberlin::analysis::first_beat_alignment"));
    return log;
}

using FirstBeatClock = std::chrono::steady_clock;

bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// The checks every entry point makes first, in this order.
std::optional<std::string> entry_error(const CancelFlag& cancel, double bpm) {
    if (!std::isfinite(bpm) || bpm <= 0) return "BPM must be a positive number";
    if (cancelled(cancel)) return "Cancelled";
    return std::nullopt;
}

struct Phase {
    double phase_ms = 0;
    double score = 0;
};

}  // namespace

std::pair<double, std::string> compute_confidence(std::span<const float> values, double best, double second) {
    double sum = 0;
    for (const float v : values) sum += static_cast<double>(v);
    const double mean = sum / static_cast<double>(values.size());
    if (!std::isfinite(mean) || mean < 1e-12) return {0.15, "Unclear"};
    const double separation = second > 1e-12 ? best / second : 5.0;
    const double prominence = best / mean;
    if (separation >= 2.0 && prominence >= 2.0)
        return {std::min(std::min(separation - 2.0, 3.0) * 0.05 + 0.75, 0.95), "High"};
    if (separation >= 1.3 && prominence >= 1.0)
        return {std::min(std::min(separation - 1.3, 1.0) * 0.15 + 0.5, 0.74), "Medium"};
    if (prominence >= 0.5) return {std::min(std::min(prominence - 0.5, 1.0) * 0.15 + 0.25, 0.49), "Low"};
    return {std::min(prominence * 0.2 + 0.1, 0.24), "Unclear"};
}

FirstBeatOutcome FirstBeatAnalyzer::analyze_from_onset_curve(const OnsetStrengthCurve& curve, const CancelFlag& cancel,
                                                             double bpm) {
    if (auto error = entry_error(cancel, bpm)) return std::unexpected(std::move(*error));
    const auto& values = curve.values;
    if (values.empty()) return std::unexpected("Onset curve is empty");

    const double rate = static_cast<double>(curve.frame_rate_hz);
    const double frame_ms = 1000.0 / rate;
    const double window_ms = std::min(std::trunc(static_cast<double>(values.size()) / rate * 1000.0), 60000.0);
    const double beat_ms = 60000.0 / bpm;
    if (!(std::floor(window_ms / beat_ms) >= 4.0)) return std::unexpected("Audio too short to evaluate beat alignment");

    const std::size_t last = values.size() - 1;
    const auto value_at = [&](double t) {
        const double p = t / frame_ms;
        const double kf = std::floor(p);
        if (kf > static_cast<double>(last)) return 0.0;
        const auto k = static_cast<std::size_t>(kf);
        if (k == last) return static_cast<double>(values[k]);
        const double a = values[k];
        const double b = values[k + 1];
        return a + (p - kf) * (b - a);
    };

    std::vector<Phase> phases;
    for (std::size_t i = 0; static_cast<double>(i) * 5.0 < beat_ms; ++i) {
        if (i % 50 == 0 && cancelled(cancel)) return std::unexpected("Cancelled");
        const double phase = static_cast<double>(i) * 5.0;
        double sum = 0;
        std::size_t taps = 0;
        for (double t = 2.0 * beat_ms + phase; t < window_ms; t += beat_ms) {
            sum += value_at(t);
            ++taps;
        }
        phases.push_back({phase, taps == 0 ? 0.0 : sum / static_cast<double>(taps)});
    }
    if (cancelled(cancel)) return std::unexpected("Cancelled");

    std::vector<Phase> peaks;
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const double s = phases[i].score;
        const bool above_previous = i == 0 || s > phases[i - 1].score;
        const double next = i + 1 < phases.size() ? phases[i + 1].score : 0.0;
        if (s > 0 && above_previous && s > next) peaks.push_back(phases[i]);
    }
    std::ranges::stable_sort(peaks, [](const Phase& a, const Phase& b) { return a.score > b.score; });

    const double min_gap = std::max(0.15 * beat_ms, 30.0);
    std::vector<Phase> kept;
    for (const Phase& p : peaks)
        if (std::ranges::all_of(kept, [&](const Phase& k) { return std::abs(p.phase_ms - k.phase_ms) >= min_gap; }))
            kept.push_back(p);
    if (kept.empty()) return std::unexpected("No clear first-beat candidate found");

    for (Phase& p : kept) p.phase_ms = std::fmod(p.phase_ms + 2.0 * frame_ms, beat_ms);
    const double best = kept[0].score;
    const double second = kept.size() > 1 ? kept[1].score : 0.0;
    auto [confidence, label] = compute_confidence(values, best, second);

    FirstBeatSuggestion out;
    for (std::size_t i = 0; i < kept.size() && i < 3; ++i) {
        const double c = best > 1e-12 ? std::min(kept[i].score / best * confidence, 1.0) : 0.0;
        out.candidates.push_back(
            {static_cast<std::uint64_t>(std::max(kept[i].phase_ms, 0.0)), c, i == 0 ? "Primary" : "Alternative"});
    }
    out.first_beat_ms = out.candidates.front().first_beat_ms;
    out.confidence = confidence;
    out.confidence_label = std::move(label);
    out.warnings = {"Experimental first-beat alignment \u2014 verify by listening before applying",
                    "This suggests grid start only, not musical downbeat", "Existing markers are not moved"};
    if (out.confidence_label == "Unclear" || out.confidence_label == "Low")
        out.warnings.emplace_back("Grid start suggestion is uncertain \u2014 verify manually");
    out.algorithm = first_beat_algorithm;
    return out;
}

FirstBeatOutcome FirstBeatAnalyzer::analyze_samples(std::span<const float> samples, const CancelFlag& cancel,
                                                    float sample_rate, double bpm) {
    if (auto error = entry_error(cancel, bpm)) return std::unexpected(std::move(*error));
    const auto curve = compute_spectral_flux_onset_curve(samples, sample_rate);
    if (!curve) return std::unexpected("Failed to compute onset strength curve");
    return analyze_from_onset_curve(*curve, cancel, bpm);
}

FirstBeatOutcome FirstBeatAnalyzer::analyze(std::string_view path, const CancelFlag& cancel, double bpm) {
    const auto start = FirstBeatClock::now();
    if (auto error = entry_error(cancel, bpm)) return std::unexpected(std::move(*error));
    const auto audio = audio::decode_audio_to_mono(path);
    if (!audio) return std::unexpected("Failed to decode audio: " + std::string(path));
    if (audio->samples.empty()) return std::unexpected("Audio file is empty or unreadable");
    const auto decode_ms = util::ms_between(start, FirstBeatClock::now());
    auto out = analyze_samples(audio->samples, cancel, audio->sample_rate, bpm);
    if (!out) return out;
    out->analysis_ms = util::ms_between(start, FirstBeatClock::now());
    first_beat_log().info("[first-beat] independent path={} decode_ms={} total_ms={} bpm={:.1f} offset_ms={}", path,
                          decode_ms, out->analysis_ms, bpm, out->first_beat_ms);
    return out;
}

FirstBeatOutcome FirstBeatAnalyzer::analyze_from_asset(const AudioAnalysisAsset& asset, const CancelFlag& cancel,
                                                       double bpm) {
    const auto start = FirstBeatClock::now();
    if (auto error = entry_error(cancel, bpm)) return std::unexpected(std::move(*error));
    const auto& path = asset.metadata.file_path;
    OnsetStrengthCurve curve;
    if (asset.onset_curve) {
        first_beat_log().info("[first-beat] reuse_onset path={} frames={}", path, asset.onset_curve->values.size());
        curve = *asset.onset_curve;
    } else {
        first_beat_log().warn("[first-beat] onset_missing path={} falling_back_to_independent_decode", path);
        const auto audio = audio::decode_audio_to_mono(path);
        if (!audio) return std::unexpected("Failed to decode audio: " + path);
        if (audio->samples.empty()) return std::unexpected("Audio file is empty or unreadable");
        auto computed = compute_spectral_flux_onset_curve(audio->samples, audio->sample_rate);
        if (!computed) return std::unexpected("Failed to compute onset strength curve");
        curve = std::move(*computed);
    }
    if (curve.values.empty()) return std::unexpected("Onset curve is empty");
    if (cancelled(cancel)) return std::unexpected("Cancelled");
    auto out = analyze_from_onset_curve(curve, cancel, bpm);
    if (!out) return out;
    out->analysis_ms = util::ms_between(start, FirstBeatClock::now());
    first_beat_log().info("[first-beat] asset_reuse path={} total_ms={} bpm={:.1f} offset_ms={}", path,
                          out->analysis_ms, bpm, out->first_beat_ms);
    return out;
}

}  // namespace tiberlin::analysis::first_beat_alignment
