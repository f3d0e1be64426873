#pragma once
// Waveform summaries of an analysed file at one time resolution (level 0:
// 150 ms buckets, 1: 30 ms, 2: 5 ms). Sample positions index the analysed
// sequence at the decoded rate; start inclusive, end exclusive.

#include <cstdint>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tiberlin::analysis {

struct WaveformSummaryBucket {
    std::uint64_t start_sample = 0;
    std::uint64_t end_sample = 0;
    float min = 0;
    float max = 0;
    float rms = 0;
    float abs_avg = 0;
    float peak = 0;

    bool operator==(const WaveformSummaryBucket&) const = default;
};

struct WaveformLevel {
    std::uint8_t level = 0;
    std::uint64_t bucket_size_samples = 1;
    std::vector<WaveformSummaryBucket> buckets;

    bool operator==(const WaveformLevel&) const = default;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(analysis::WaveformSummaryBucket, "WaveformSummaryBucket",
                       member("start_sample", &T::start_sample),
                       member("end_sample", &T::end_sample),
                       member("min", &T::min),
                       member("max", &T::max),
                       member("rms", &T::rms),
                       member("abs_avg", &T::abs_avg),
                       member("peak", &T::peak));

TIBERLIN_JSON_DESCRIBE(analysis::WaveformLevel, "WaveformLevel",
                       member("level", &T::level),
                       member("bucket_size_samples", &T::bucket_size_samples),
                       member("buckets", &T::buckets));

}  // namespace tiberlin::json

// Compiled once, in waveform_level.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::WaveformSummaryBucket)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::WaveformLevel)
