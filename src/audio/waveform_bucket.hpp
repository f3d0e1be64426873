#pragma once
// One display bucket of a waveform: level statistics and the six frequency
// band strengths the front end draws. Written into the waveform cache file
// and into replies and events; read back from the cache file only.

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::audio {

// In ascending frequency; where two bands tie the lower one wins.
enum class DominantBand : std::uint8_t { sub, low, low_mid, mid, high, air };

struct WaveformBucket {
    float peak = 0;
    float low = 0;
    float mid = 0;
    float high = 0;
    float min = 0;
    float max = 0;
    float rms = 0;
    float abs_avg = 0;
    float freq_sub = 0;
    float freq_low = 0;
    float freq_low_mid = 0;
    float freq_mid = 0;
    float freq_high = 0;
    float freq_air = 0;
    // None when the bucket has no frequency analysis.
    std::optional<DominantBand> dominant_band;

    bool operator==(const WaveformBucket&) const = default;
};

}  // namespace tiberlin::audio

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(audio::DominantBand, "DominantBand", "sub", "low", "low_mid", "mid", "high", "air");

TIBERLIN_JSON_DESCRIBE(audio::WaveformBucket, "WaveformBucket",
                       member("peak", &T::peak),
                       member("low", &T::low),
                       member("mid", &T::mid),
                       member("high", &T::high),
                       member("min", &T::min).defaulted(),
                       member("max", &T::max).defaulted(),
                       member("rms", &T::rms).defaulted(),
                       member("abs_avg", &T::abs_avg).defaulted(),
                       member("freq_sub", &T::freq_sub).defaulted(),
                       member("freq_low", &T::freq_low).defaulted(),
                       member("freq_low_mid", &T::freq_low_mid).defaulted(),
                       member("freq_mid", &T::freq_mid).defaulted(),
                       member("freq_high", &T::freq_high).defaulted(),
                       member("freq_air", &T::freq_air).defaulted(),
                       member("dominant_band", &T::dominant_band).defaulted().omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in waveform_bucket.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::WaveformBucket)
