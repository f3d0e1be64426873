#pragma once
// Relative magnitudes of six frequency bands of an analysed file at one time
// resolution, with the same bucket spans as the waveform level of that size.
// Each bucket's values are relative to its own strongest band (1.0).

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tiberlin::analysis {

// Capitalised in JSON ("LowMid"), unlike the display buckets' band names.
enum class FrequencyBand : std::uint8_t { sub, low, low_mid, mid, high, air };

struct FrequencyBandBucket {
    std::uint64_t start_sample = 0;
    std::uint64_t end_sample = 0;
    float sub = 0;
    float low = 0;
    float low_mid = 0;
    float mid = 0;
    float high = 0;
    float air = 0;
    FrequencyBand dominant_band = FrequencyBand::mid;

    bool operator==(const FrequencyBandBucket&) const = default;
};

struct FrequencyBandLevel {
    std::uint8_t level = 0;
    std::uint64_t bucket_size_samples = 1;
    std::vector<FrequencyBandBucket> buckets;

    bool operator==(const FrequencyBandLevel&) const = default;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(analysis::FrequencyBand, "FrequencyBand", "Sub", "Low", "LowMid", "Mid", "High", "Air");

TIBERLIN_JSON_DESCRIBE(analysis::FrequencyBandBucket, "FrequencyBandBucket",
                       member("start_sample", &T::start_sample),
                       member("end_sample", &T::end_sample),
                       member("sub", &T::sub),
                       member("low", &T::low),
                       member("low_mid", &T::low_mid),
                       member("mid", &T::mid),
                       member("high", &T::high),
                       member("air", &T::air),
                       member("dominant_band", &T::dominant_band));

TIBERLIN_JSON_DESCRIBE(analysis::FrequencyBandLevel, "FrequencyBandLevel",
                       member("level", &T::level),
                       member("bucket_size_samples", &T::bucket_size_samples),
                       member("buckets", &T::buckets));

}  // namespace tiberlin::json

// Compiled once, in frequency_band_level.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::FrequencyBandBucket)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::FrequencyBandLevel)
