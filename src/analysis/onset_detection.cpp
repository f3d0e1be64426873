// The onset curve in single precision, in a fixed order (built without
// floating-point contraction), so that tempo results do not move between
// builds.

#include "analysis/onset_detection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/frame_analysis.hpp"
#include "util/saturating_cast.hpp"

namespace tiberlin::analysis {

std::optional<OnsetStrengthCurve> compute_spectral_flux_onset_curve(std::span<const float> samples, float sample_rate,
                                                                    const std::atomic<bool>* cancel) {
    if (samples.empty() || !std::isfinite(sample_rate) || !(sample_rate > 0.0f)) return std::nullopt;
    FrameAnalyser frames(sample_rate, false, true, cancel);
    frames.push(samples);
    frames.finish();
    return frames.take_onset_curve();
}

std::vector<OnsetCandidate> extract_onset_candidates(std::span<const float> values, std::size_t hop,
                                                     std::uint64_t min_interval_ms, float sample_rate,
                                                     float threshold_factor) {
    std::vector<OnsetCandidate> out;
    if (!(sample_rate > 0.0f) || hop == 0 || values.empty()) return out;
    float sum = 0.0f;
    for (float v : values) sum += v;
    const float mean = sum / static_cast<float>(values.size());
    const float threshold = threshold_factor * mean;
    const float frame_ms = static_cast<float>(hop) / sample_rate * 1000.0f;
    const std::size_t min_gap =
        frame_ms > 0.0f
            ? util::saturating_ceil<std::size_t>(static_cast<double>(static_cast<float>(min_interval_ms) / frame_ms))
            : 1;
    if (values.size() < 3) return out;
    std::optional<std::size_t> last;
    for (std::size_t j = 1; j + 1 < values.size(); ++j) {
        const float v = values[j];
        if (v < threshold || !(v > values[j - 1]) || !(v > values[j + 1])) continue;
        if (last && j - *last < min_gap) continue;
        std::size_t samples_in = 0;
        if (__builtin_mul_overflow(j, hop, &samples_in)) samples_in = std::numeric_limits<std::size_t>::max();
        const auto position = static_cast<float>(samples_in);
        out.push_back({util::saturating_trunc<std::uint64_t>(std::round(position / sample_rate * 1000.0f)), v});
        last = j;
    }
    return out;
}

}  // namespace tiberlin::analysis
