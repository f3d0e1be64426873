#pragma once
// What every mixer that feeds a device shares, whichever backend it belongs
// to: the gain ramp that moves a voice's gain to a new value without a
// click, and the finishing step that turns a summed block into what a
// device may be sent. Real-time safe: no locks, no allocation.

#include <cstdint>
#include <span>

namespace tiberlin::platform::devio {

// A linear gain ramp run by the audio callback: a new target is reached over
// `frames` frames, one step a frame, and then held exactly.
struct GainRamp {
    float gain = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    std::uint32_t remaining = 0;
    bool started = false;

    // The first target is taken at once (a voice starts at its gain); a later
    // change ramps from where the gain is now.
    void aim(float to, std::uint32_t frames) noexcept {
        if (!started || frames == 0) {
            started = true;
            gain = target = to;
            remaining = 0;
            return;
        }
        if (to == target) return;
        target = to;
        remaining = frames;
        step = (to - gain) / static_cast<float>(frames);
    }
    // The gain for the next frame.
    float next() noexcept {
        if (remaining > 0) gain = --remaining == 0 ? target : gain + step;
        return gain;
    }
};

// The frames a gain change takes: 5 ms at the device's rate.
constexpr std::uint32_t gain_ramp_frames(std::uint32_t sample_rate) noexcept {
    return sample_rate / 200 > 0 ? sample_rate / 200 : 1;
}

// The last step before a device, once every voice of every mixer of the
// block is summed: a sample that is not a number (a damaged float file) goes
// out as silence, never as noise, and everything else, infinities included,
// is clipped to full scale.
constexpr float finish_sample(float s) noexcept {
    return s >= -1.0f ? (s <= 1.0f ? s : 1.0f) : (s < -1.0f ? -1.0f : 0.0f);
}

inline void finish_block(std::span<float> out) noexcept {
    for (float& s : out) s = finish_sample(s);
}

}  // namespace tiberlin::platform::devio
