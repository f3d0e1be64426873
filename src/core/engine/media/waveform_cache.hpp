#pragma once
// What the engine holds of a file's waveform, keyed by file path: the newest
// buckets (empty while only a peak envelope has arrived), the envelope and
// its thumbnail, and the file version they were made from.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/waveform.hpp"
#include "audio/waveform_bucket.hpp"

namespace tiberlin::core {

// Entries kept in memory; the least recently used goes first.
inline constexpr std::size_t kWaveformMemoryCacheCapacity = 64;

struct CachedWaveform {
    std::vector<audio::WaveformBucket> buckets;
    std::vector<float> peaks;
    std::vector<float> thumbnail_peaks;
    // The file version (zeros when unknown at creation).
    std::int64_t file_modified_seconds = 0;
    std::uint32_t file_modified_nanos = 0;
    std::uint64_t file_size = 0;
    std::chrono::steady_clock::time_point last_used{};
    audio::WaveformMetrics metrics;
    std::uint32_t analysis_version = audio::kWaveformAnalysisVersion;
    // The job's last buckets came: a preview or level-only buckets alone
    // are the file's waveform only while the job that finishes them runs.
    bool finished = false;
};

// A file version that failed to decode, and why: its waveform, analysis and
// readiness stay failed, and it is not decoded again, until the file's size
// or modification time changes.
struct FailedMediaFile {
    std::int64_t file_modified_seconds = 0;
    std::uint32_t file_modified_nanos = 0;
    std::uint64_t file_size = 0;
    std::string reason;
};

}  // namespace tiberlin::core
