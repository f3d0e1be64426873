// The onset curve in single precision, in a fixed order (built without
// floating-point contraction), so that tempo results do not move between
// builds.

#include "analysis/onset_detection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/fft.hpp"
#include "util/saturating_cast.hpp"

namespace tiberlin::analysis {

namespace {

constexpr float kOnsetSampleClamp = 1'000'000.0f;
constexpr float kOnsetNormalisationThreshold = 1e-12f;
constexpr std::size_t kOnsetCancelFrames = 256;

}  // namespace

std::optional<OnsetStrengthCurve> compute_spectral_flux_onset_curve(std::span<const float> samples,
                                                                    float sample_rate,
                                                                    const std::atomic<bool>* cancel) {
    if (samples.empty() || !std::isfinite(sample_rate) || !(sample_rate > 0.0f)) return std::nullopt;
    RealFft fft;
    const std::size_t frames = analysis_frame_count(samples.size());
    OnsetStrengthCurve curve;
    curve.frame_rate_hz = sample_rate / static_cast<float>(kAnalysisHop);
    curve.values.reserve(frames);
    std::vector<float> previous(kAnalysisFftBins, 0.0f);
    bool have_previous = false;
    float largest = 0.0f;
    for (std::size_t k = 0; k < frames; ++k) {
        if (cancel && k % kOnsetCancelFrames == 0 && cancel->load(std::memory_order_relaxed)) return std::nullopt;
        fft.load_frame(samples, k, kOnsetSampleClamp);
        if (!fft.transform()) {
            curve.values.push_back(0.0f);
            continue;
        }
        float flux = 0.0f;
        for (std::size_t b = 0; b < kAnalysisFftBins; ++b) {
            const float m = fft.magnitude(b);
            if (have_previous) flux += std::max(m - previous[b], 0.0f);
            previous[b] = m;
        }
        if (!have_previous) {
            have_previous = true;
            curve.values.push_back(0.0f);
            continue;
        }
        if (!std::isfinite(flux)) flux = 0.0f;
        curve.values.push_back(flux);
        if (flux > largest) largest = flux;
    }
    if (largest > kOnsetNormalisationThreshold && !curve.values.empty())
        for (float& v : curve.values) v /= largest;
    return curve;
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
