#pragma once
// The level of one playing voice as the backends measure it at each meter
// update, with per-source-channel levels where the backend has them.

#include <optional>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tiberlin::audio {

// One source channel of a voice; each level 0.0 to 1.0.
struct ChannelMeter {
    float peak = 0;
    float hold = 0;
    float energy = 0;

    bool operator==(const ChannelMeter&) const = default;
};

struct MeterReading {
    float gain_level = 0;  // the voice's gain, clamped to 0.0..1.0
    float hold_level = 0;  // peak hold of the gain level
    float energy = 0;      // smoothed gain level
    // None for voices whose backend measures no per-channel levels.
    std::optional<std::vector<ChannelMeter>> channels;

    bool operator==(const MeterReading&) const = default;
};

// The meter rule every backend applies to each live voice at every meter
// update. The hold follows a rising level at once and otherwise decays by
// kMeterHoldDecay per update; the energy moves towards the level by
// kMeterEnergyRise of the difference while the level is above it, else by
// kMeterEnergyFall.
inline constexpr float kMeterHoldDecay = 0.98f;
inline constexpr float kMeterEnergyRise = 0.6f;
inline constexpr float kMeterEnergyFall = 0.02f;

// The new hold of a level against the previous hold.
float meter_hold(float level, float previous_hold);
// The share of the difference the energy moves by this update.
float meter_energy_coefficient(float level, float previous_energy);
// The voice's reading for its current gain (clamped to 0.0..1.0, a
// non-number counting as 0.0) from its previous reading; without one, hold
// and energy start from 0.0. Per-channel levels are left to the backend.
MeterReading next_meter_reading(const MeterReading* previous, float gain);

}  // namespace tiberlin::audio

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(audio::ChannelMeter, "ChannelMeter",
                       member("peak", &T::peak),
                       member("hold", &T::hold),
                       member("energy", &T::energy));

TIBERLIN_JSON_DESCRIBE(audio::MeterReading, "MeterReading",
                       member("gain_level", &T::gain_level),
                       member("hold_level", &T::hold_level),
                       member("energy", &T::energy),
                       member("channels", &T::channels).defaulted().omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in meter_reading.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::ChannelMeter)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::MeterReading)
