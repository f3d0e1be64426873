#include "analysis/bpm_detection.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <utility>

namespace tiberlin::analysis::bpm_detection {

namespace {

constexpr double min_bpm = 60.0;
constexpr double max_bpm = 200.0;

bool is_half_or_double(const BpmCandidate& c) { return c.label == "Half tempo" || c.label == "Double tempo"; }

// Stable, so equal confidences keep their order.
void sort_by_confidence(std::vector<BpmCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const BpmCandidate& a, const BpmCandidate& b) { return a.confidence > b.confidence; });
}

void mark_primary(std::vector<BpmCandidate>& candidates) {
    if (!candidates.empty()) candidates.front().label = "Primary";
}

// A subdivision tempo found in a detector's scores: its BPM, the score it is
// compared by, its ratio to the primary and the confidence it would get.
struct SubdivisionEntry {
    double bpm = 0;
    double score = 0;
    double ratio = 0;
    double confidence = 0;
};

using SubdivisionLookup = std::function<std::optional<SubdivisionEntry>(double)>;

void apply_subdivision_guardrail(std::vector<BpmCandidate>& candidates, double& confidence, std::string& label,
                                 const SubdivisionLookup& lookup) {
    const double primary = candidates.front().bpm;
    std::optional<SubdivisionEntry> chosen;
    std::string_view chosen_word;
    const std::pair<double, std::string_view> subdivisions[] = {{primary * 0.5, "half tempo"},
                                                                {primary / 1.5, "two-thirds tempo"}};
    for (const auto& [value, word] : subdivisions) {
        if (value < min_bpm) continue;
        const auto entry = lookup(value);
        if (!entry || entry->ratio < 0.6) continue;
        if (!chosen || entry->score > chosen->score) {
            chosen = entry;
            chosen_word = word;
        }
    }
    if (!chosen) return;
    const bool present =
        std::ranges::any_of(candidates, [&](const BpmCandidate& c) { return std::abs(c.bpm - chosen->bpm) < 3.0; });
    if (!present) {
        candidates.push_back(
            {"Subdivision guardrail (" + std::string(chosen_word) + ")", chosen->bpm, chosen->confidence});
        sort_by_confidence(candidates);
        mark_primary(candidates);
        for (std::size_t i = 1; i < candidates.size(); ++i)
            if (candidates[i].label == "Primary") candidates[i].label = "Alternative";
    }
    confidence *= 0.85;
    label = confidence_label(confidence);
}

bool ambiguous(double primary, double second) {
    const double ratio = second > 1e-12 ? primary / second : std::numeric_limits<double>::infinity();
    return std::isfinite(ratio) && ratio < 1.3;
}

double tolerance_for(double v) { return std::max(v * 0.05, 2.0); }

struct Bin {
    double bpm = 0;
    std::size_t count = 0;
};

}  // namespace

std::string confidence_label(double c) {
    if (c >= 0.8) return "High";
    if (c >= 0.55) return "Medium";
    if (c >= 0.3) return "Low";
    return "Unclear";
}

double compute_confidence(std::span<const BpmCandidate> candidates, double s, double e) {
    double base = s;
    double crowd_penalty = 0;
    if (candidates.size() >= 2) {
        const auto rest = candidates.subspan(1);
        const auto rival = std::ranges::find_if(rest, [](const BpmCandidate& c) { return !is_half_or_double(c); });
        if (rival != rest.end() && rival->confidence > 1e-12) base = s * std::min((s / rival->confidence) / 5.0, 1.0);
        const auto crowd = std::ranges::count_if(
            rest, [&](const BpmCandidate& c) { return !is_half_or_double(c) && c.confidence > 0.1 * s; });
        crowd_penalty = 0.08 * static_cast<double>(crowd);
    }
    const double scarcity = e < 6.0 ? (6.0 - e) * 0.12 : 0.0;
    const double bonus = std::min(e / 20.0, 1.0) * 0.08;
    const double result = ((base - crowd_penalty) - scarcity) + bonus;
    if (result < 0.0) return 0.0;
    if (result > 1.0) return 1.0;
    return result;
}

void add_half_double_candidates(std::vector<BpmCandidate>& candidates) {
    if (candidates.empty()) return;
    const double p = candidates.front().bpm;
    const double s = candidates.front().confidence;
    const auto near = [&](double bpm) {
        return std::ranges::any_of(candidates, [&](const BpmCandidate& c) { return std::abs(c.bpm - bpm) < 2.0; });
    };
    const double half = p * 0.5;
    if (half >= min_bpm && !near(half)) candidates.push_back({"Half tempo", half, s * 0.5});
    const double twice = p * 2.0;
    if (twice <= max_bpm && !near(twice)) candidates.push_back({"Double tempo", twice, s * 0.3});
}

std::optional<BpmDetectionResult> detect_bpm_from_onset_candidates(std::span<const OnsetCandidate> onsets) {
    if (onsets.size() < 4) return std::nullopt;

    std::vector<double> tempi;
    bool any_interval = false;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const double d = static_cast<double>(onsets[i].time_ms) - static_cast<double>(onsets[i - 1].time_ms);
        if (!(d > 0)) continue;
        any_interval = true;
        double t = 60000.0 / d;
        while (t < min_bpm) t *= 2.0;
        while (t > max_bpm) t *= 0.5;
        if (t >= min_bpm && t <= max_bpm) tempi.push_back(t);
    }
    if (!any_interval || tempi.empty()) return std::nullopt;

    std::vector<Bin> bins;
    for (const double t : tempi) {
        const double key = std::round(t * 0.5) * 2.0;
        const auto bin = std::ranges::find_if(bins, [&](const Bin& b) { return std::abs(b.bpm - key) < 0.1; });
        if (bin != bins.end())
            ++bin->count;
        else
            bins.push_back({key, 1});
    }
    std::ranges::stable_sort(bins, {}, &Bin::bpm);

    std::vector<std::vector<Bin>> clusters;
    for (const Bin& bin : bins) {
        bool joined = false;
        for (auto& cluster : clusters) {
            double sum = 0;
            for (const Bin& b : cluster) sum += b.bpm;
            const double m = sum / static_cast<double>(cluster.size());
            if (std::abs(bin.bpm - m) <= std::max(m * 0.03, 2.0)) {
                cluster.push_back(bin);
                joined = true;
                break;
            }
        }
        if (!joined) clusters.push_back({bin});
    }

    std::vector<BpmCandidate> candidates;
    for (const auto& cluster : clusters) {
        double weighted = 0;
        double count = 0;
        for (const Bin& b : cluster) {
            weighted += b.bpm * static_cast<double>(b.count);
            count += static_cast<double>(b.count);
        }
        candidates.push_back({"Alternative", weighted / count, count});
    }
    sort_by_confidence(candidates);

    const double top = candidates.empty() ? 1.0 : candidates.front().confidence;
    std::vector<std::pair<double, double>> histogram;  // cluster BPM, raw count
    for (std::size_t i = 0; i < candidates.size() && i < 10; ++i)
        histogram.emplace_back(candidates[i].bpm, candidates[i].confidence);

    for (auto& c : candidates) {
        c.confidence /= top;
        c.label = "Alternative";
    }
    mark_primary(candidates);
    add_half_double_candidates(candidates);
    sort_by_confidence(candidates);
    mark_primary(candidates);
    if (candidates.empty()) return std::nullopt;

    BpmDetectionResult result;
    const double s = candidates.front().confidence;
    const double second = candidates.size() > 1 ? candidates[1].confidence : 0.0;
    result.confidence = compute_confidence(candidates, s, static_cast<double>(onsets.size()));
    result.confidence_label = confidence_label(result.confidence);
    if (ambiguous(s, second)) result.warnings.emplace_back(ambiguity_warning);

    if (candidates.front().bpm > 150.0) {
        const double largest = histogram.front().second;
        apply_subdivision_guardrail(
            candidates, result.confidence, result.confidence_label, [&](double v) -> std::optional<SubdivisionEntry> {
                const auto entry = std::ranges::find_if(
                    histogram, [&](const auto& h) { return std::abs(h.first - v) <= tolerance_for(v); });
                if (entry == histogram.end()) return std::nullopt;
                const double ratio = entry->second / largest;
                return SubdivisionEntry{entry->first, ratio, ratio, s * std::min(ratio, 0.95)};
            });
    }

    result.bpm = candidates.front().bpm;
    result.candidates = std::move(candidates);
    result.algorithm = "interval_histogram";
    return result;
}

std::optional<BpmDetectionResult> detect_bpm_from_onset_curve(const OnsetStrengthCurve& curve) {
    const auto& x = curve.values;
    const std::size_t n = x.size();
    const float f = curve.frame_rate_hz;
    if (n < 8 || !(f > 0.0f) || !std::isfinite(f)) return std::nullopt;

    float single_sum = 0.0f;
    for (const float v : x) single_sum += v;
    if (single_sum < 1e-12f) return std::nullopt;

    double double_sum = 0;
    for (const float v : x) double_sum += static_cast<double>(v);
    const double mean = double_sum / static_cast<double>(n);
    const double max_value = static_cast<double>(*std::ranges::max_element(x));
    double peakiness = 0;
    if (mean >= 1e-12) {
        const double r = max_value / mean;
        if (r >= 15.0)
            peakiness = 1.0;
        else if (r <= 4.0)
            peakiness = 0.2;
        else
            peakiness = (r - 4.0) / 11.0;
    }

    auto onsets = extract_onset_candidates(x, 512, 80, f * 512.0f, 2.5f);
    std::erase_if(onsets, [](const OnsetCandidate& o) { return o.strength < 0.05f; });
    if (auto result = detect_bpm_from_onset_candidates(onsets)) {
        result->confidence *= peakiness;
        result->confidence_label = confidence_label(result->confidence);
        return result;
    }

    double energy = 0;
    for (const float v : x) energy += static_cast<double>(v) * static_cast<double>(v);
    if (energy <= 1e-24) return std::nullopt;

    struct Scored {
        double bpm;
        double score;
    };
    std::vector<Scored> scored;
    for (double bpm = min_bpm; bpm <= 200.000001; bpm += 0.5) {
        const double lag_value = std::round(60.0 / bpm * static_cast<double>(f));
        if (lag_value < 1.0 || lag_value >= static_cast<double>(n)) continue;
        const auto lag = static_cast<std::size_t>(lag_value);
        double acc = 0;
        for (std::size_t k = 0; k + lag < n; ++k) acc += static_cast<double>(x[k]) * static_cast<double>(x[k + lag]);
        scored.push_back({bpm, std::max(acc / energy, 0.0)});
    }
    // A single scored tempo has no neighbour to stand out from: no peak.
    if (scored.size() < 2) return std::nullopt;

    std::vector<Scored> peaks;
    for (std::size_t i = 1; i + 1 < scored.size(); ++i)
        if (scored[i].score > 0.01 && scored[i].score > scored[i - 1].score && scored[i].score > scored[i + 1].score)
            peaks.push_back(scored[i]);
    if (scored[0].score > 0.01 && scored[0].score > scored[1].score) peaks.push_back(scored[0]);
    const std::size_t last = scored.size() - 1;
    if (scored[last].score > 0.01 && scored[last].score > scored[last - 1].score) peaks.push_back(scored[last]);
    std::ranges::stable_sort(peaks, std::greater<>{}, &Scored::score);

    std::vector<Scored> kept;
    for (const Scored& p : peaks)
        if (std::ranges::none_of(kept, [&](const Scored& k) { return std::abs(k.bpm - p.bpm) < 2.0; }))
            kept.push_back(p);
    if (kept.empty()) return std::nullopt;

    std::vector<BpmCandidate> candidates;
    for (const Scored& k : kept) candidates.push_back({"Alternative", k.bpm, k.score});
    mark_primary(candidates);
    add_half_double_candidates(candidates);
    sort_by_confidence(candidates);
    mark_primary(candidates);

    BpmDetectionResult result;
    const double s = candidates.front().confidence;
    const double second = candidates.size() > 1 ? candidates[1].confidence : 0.0;
    result.confidence = peakiness * compute_confidence(candidates, s, static_cast<double>(single_sum));
    result.confidence_label = confidence_label(result.confidence);
    if (ambiguous(s, second)) result.warnings.emplace_back(ambiguity_warning);
    if (result.confidence < 0.3) result.warnings.emplace_back(low_confidence_warning);

    if (candidates.front().bpm > 150.0 && s > 0.0) {
        apply_subdivision_guardrail(
            candidates, result.confidence, result.confidence_label, [&](double v) -> std::optional<SubdivisionEntry> {
                const Scored* nearest = nullptr;
                for (const Scored& e : scored)  // increasing BPM: the lower wins a tie
                    if (!nearest || std::abs(e.bpm - v) < std::abs(nearest->bpm - v)) nearest = &e;
                if (!nearest || std::abs(nearest->bpm - v) > tolerance_for(v) || !(nearest->score > 0.0))
                    return std::nullopt;
                return SubdivisionEntry{nearest->bpm, nearest->score, nearest->score / s,
                                        std::min(nearest->score, 0.95 * s)};
            });
    }

    result.bpm = candidates.front().bpm;
    result.candidates = std::move(candidates);
    result.algorithm = "autocorrelation";
    return result;
}

const FrequencyBandLevel* finest_band_level(std::span<const FrequencyBandLevel> levels) {
    if (levels.empty()) return nullptr;
    const FrequencyBandLevel* finest = &levels.front();
    for (const auto& level : levels)
        if (level.level >= finest->level) finest = &level;
    return finest->buckets.size() < 2 ? nullptr : finest;
}

float band_frame_rate(const std::vector<FrequencyBandBucket>& buckets) {
    const auto first = buckets.front().start_sample;
    const auto last = buckets.back().end_sample;
    if (last <= first) return 1.0f;
    return static_cast<float>(static_cast<double>(buckets.size() - 1) / (static_cast<double>(last - first) / 44100.0));
}

std::optional<OnsetStrengthCurve> low_band_onset_curve_from_frequency_levels(
    std::span<const FrequencyBandLevel> levels) {
    const FrequencyBandLevel* finest = finest_band_level(levels);
    if (!finest) return std::nullopt;
    const auto& buckets = finest->buckets;
    const auto low = [&](std::size_t i) { return buckets[i].sub + buckets[i].low + buckets[i].low_mid; };
    OnsetStrengthCurve curve{band_frame_rate(buckets), std::vector<float>(buckets.size(), 0.0f)};
    for (std::size_t i = 1; i < buckets.size(); ++i) curve.values[i] = std::max(low(i) - low(i - 1), 0.0f);
    return curve;
}

}  // namespace tiberlin::analysis::bpm_detection
