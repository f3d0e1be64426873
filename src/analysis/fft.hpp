#pragma once
// The analysis FFT: the unscaled forward transform of 2048 real samples into
// 1025 complex bins (DC to Nyquist), with the symmetric Hann window the
// band and onset analyses apply before it.
//
// FFTW's planner is not thread-safe; one plan is made once per process,
// under a mutex, and every transform object runs it on buffers of its own,
// so any number of analysis threads transform at once.

#include <array>
#include <complex>
#include <cstddef>
#include <limits>
#include <span>

namespace tiberlin::analysis {

inline constexpr std::size_t kAnalysisFftSize = 2048;
inline constexpr std::size_t kAnalysisFftBins = kAnalysisFftSize / 2 + 1;
inline constexpr std::size_t kAnalysisHop = 512;

// w(i) = 0.5 − 0.5 × cos(2π × i ÷ 2047) in single precision: w(0) = w(2047) = 0.
const std::array<float, kAnalysisFftSize>& analysis_window();

// The number of analysis frames of `samples` samples: one for anything up
// to a window, then one per hop whose whole window lies inside.
std::size_t analysis_frame_count(std::size_t samples);

class RealFft {
public:
    RealFft();
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    // The 2048 input values; the transform may use them as working space,
    // so they must be filled again before every transform.
    std::span<float> input() { return {input_, kAnalysisFftSize}; }
    // Fills the input with the first 2048 samples of `window` times the
    // window: a non-finite sample counts as 0, any other is clamped to
    // ±`limit`; zeros past the last sample. Returns the largest magnitude of
    // its finite samples before the clamp, so a caller can tell whether
    // another `limit` would load the same.
    float load_window(std::span<const float> window, float limit = std::numeric_limits<float>::infinity());
    // The same for 2048 samples all finite and within the limit, which the
    // caller has checked: each sample times the window, nothing to clamp.
    void load_checked_window(const float* samples);
    // Transforms the input; false when no plan could be made (then the
    // spectrum is unchanged).
    bool transform();
    std::span<const std::complex<float>> spectrum() const { return {spectrum_, kAnalysisFftBins}; }
    // sqrt(re² + im²) of every bin, in single precision.
    void magnitudes(std::span<float, kAnalysisFftBins> out) const;
    // The same, bin b's at out[b × stride].
    void magnitudes(float* out, std::size_t stride) const;

private:
    float* input_;
    std::complex<float>* spectrum_;
};

}  // namespace tiberlin::analysis
