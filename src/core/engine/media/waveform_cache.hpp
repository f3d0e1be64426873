#pragma once
// What the engine holds of a file's waveform: the full-resolution buckets
// once the analysis has finished (empty while only a preview exists), and
// the preview's peaks. Keyed by file path in the engine.

#include <vector>

#include "audio/waveform_bucket.hpp"

namespace tiberlin::core {

struct WaveformCacheEntry {
    std::vector<audio::WaveformBucket> buckets;
    std::vector<float> peaks;
    std::vector<float> thumbnail_peaks;
};

}  // namespace tiberlin::core
