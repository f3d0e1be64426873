#include "audio/meter_reading.hpp"

namespace tiberlin::audio {

float meter_hold(float level, float previous_hold) {
    return level > previous_hold ? level : previous_hold * kMeterHoldDecay;
}

float meter_energy_coefficient(float level, float previous_energy) {
    return level > previous_energy ? kMeterEnergyRise : kMeterEnergyFall;
}

MeterReading next_meter_reading(const MeterReading* previous, float gain) {
    const float level = gain > 0.0f ? (gain < 1.0f ? gain : 1.0f) : 0.0f;
    const float previous_hold = previous ? previous->hold_level : 0.0f;
    const float previous_energy = previous ? previous->energy : 0.0f;
    MeterReading reading;
    reading.gain_level = level;
    reading.hold_level = meter_hold(level, previous_hold);
    reading.energy = previous_energy + meter_energy_coefficient(level, previous_energy) * (level - previous_energy);
    return reading;
}

}  // namespace tiberlin::audio

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::ChannelMeter)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::MeterReading)
