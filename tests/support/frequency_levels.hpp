#pragma once
// The six-band levels of a whole sample sequence at once: what the analysis
// builds from blocks as they are decoded (MixAnalyser), for the tests and
// benchmarks of the band arithmetic itself.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/audio_asset.hpp"
#include "analysis/frame_analysis.hpp"

namespace tiberlin::testing {

// None without samples, without a positive finite rate, or once `cancel`
// (may be null) is raised.
inline std::optional<analysis::FrameBandEnergies> compute_frame_band_energies(
    std::span<const float> samples, float sample_rate, const std::atomic<bool>* cancel = nullptr) {
    if (samples.empty() || !std::isfinite(sample_rate) || !(sample_rate > 0.0f) || !(sample_rate / 2.0f > 0.0f))
        return std::nullopt;
    analysis::FrameAnalyser frames(sample_rate, true, false, cancel);
    frames.push(samples);
    frames.finish();
    return frames.take_band_energies();
}

// Levels 0, 1 and 2 (150, 30 and 5 ms buckets); none on the terms above.
inline std::vector<analysis::FrequencyBandLevel> compute_frequency_band_levels_default(
    std::span<const float> samples, float sample_rate, const std::atomic<bool>* cancel = nullptr) {
    std::vector<analysis::FrequencyBandLevel> out;
    const std::optional<analysis::FrameBandEnergies> frames = compute_frame_band_energies(samples, sample_rate, cancel);
    if (!frames || frames->energies.empty()) return out;
    for (std::uint8_t level = 0; level < 3; ++level)
        if (auto l = analysis::build_frequency_band_level(*frames, samples.size(),
                                                          analysis::analysis_bucket_size(sample_rate, level), level))
            out.push_back(std::move(*l));
    return out;
}

}  // namespace tiberlin::testing
