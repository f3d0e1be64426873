#include "analysis/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "audio/finite_peak.hpp"

namespace tiberlin::analysis {

namespace {

// Every FFTW planner call of the process goes through this lock.
std::mutex& fft_planning_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The one plan, made on first use with buffers from fftwf_malloc; running it
// on other fftwf_malloc buffers (same alignment) is what FFTW's new-array
// execute allows from any thread. Kept for the life of the process.
fftwf_plan shared_forward_plan() {
    static const fftwf_plan plan = [] {
        std::lock_guard lock(fft_planning_mutex());
        auto* in = static_cast<float*>(fftwf_malloc(sizeof(float) * kAnalysisFftSize));
        auto* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kAnalysisFftBins));
        fftwf_plan made = nullptr;
        if (in != nullptr && out != nullptr)
            made = fftwf_plan_dft_r2c_1d(static_cast<int>(kAnalysisFftSize), in, out, FFTW_ESTIMATE);
        fftwf_free(in);
        fftwf_free(out);
        return made;
    }();
    return plan;
}

}  // namespace

const std::array<float, kAnalysisFftSize>& analysis_window() {
    static const std::array<float, kAnalysisFftSize> window = [] {
        std::array<float, kAnalysisFftSize> w{};
        constexpr float kTwoPi = 6.2831855f;
        const auto last = static_cast<float>(kAnalysisFftSize - 1);
        for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.5f - 0.5f * std::cos(kTwoPi * static_cast<float>(i) / last);
        return w;
    }();
    return window;
}

std::size_t analysis_frame_count(std::size_t samples) {
    return (std::max(samples, kAnalysisFftSize) - kAnalysisFftSize) / kAnalysisHop + 1;
}

RealFft::RealFft()
    : input_(static_cast<float*>(fftwf_malloc(sizeof(float) * kAnalysisFftSize))),
      spectrum_(reinterpret_cast<std::complex<float>*>(fftwf_malloc(sizeof(fftwf_complex) * kAnalysisFftBins))) {
    if (input_ == nullptr || spectrum_ == nullptr) {
        fftwf_free(input_);
        fftwf_free(spectrum_);
        throw std::bad_alloc();
    }
    std::fill_n(input_, kAnalysisFftSize, 0.0f);
    std::fill_n(spectrum_, kAnalysisFftBins, std::complex<float>());
}

RealFft::~RealFft() {
    fftwf_free(input_);
    fftwf_free(spectrum_);
}

float RealFft::load_window(std::span<const float> window, float limit) {
    const auto& w = analysis_window();
    const std::size_t take = std::min(kAnalysisFftSize, window.size());
    constexpr float kLargestFinite = std::numeric_limits<float>::max();
    // Branch-free, so that the loop vectorises: NaN fails the comparison.
    for (std::size_t i = 0; i < take; ++i) {
        const float x = window[i];
        const bool finite = std::fabs(x) <= kLargestFinite;
        const float clamped = x < -limit ? -limit : (limit < x ? limit : x);
        input_[i] = (finite ? clamped : 0.0f) * w[i];
    }
    std::fill(input_ + take, input_ + kAnalysisFftSize, 0.0f);
    return audio::largest_finite_magnitude(window.data(), take);
}

void RealFft::magnitudes(std::span<float, kAnalysisFftBins> out) const { magnitudes(out.data(), 1); }

void RealFft::magnitudes(float* out, std::size_t stride) const {
    // std::complex<float> is laid out as float[2].
    const auto* s = reinterpret_cast<const float*>(spectrum_);
    for (std::size_t b = 0; b < kAnalysisFftBins; ++b) {
        const float re = s[2 * b];
        const float im = s[2 * b + 1];
        out[b * stride] = std::sqrt(re * re + im * im);
    }
}

bool RealFft::transform() {
    const fftwf_plan plan = shared_forward_plan();
    if (plan == nullptr) return false;
    // std::complex<float> is laid out as FFTW's float[2].
    fftwf_execute_dft_r2c(plan, input_, reinterpret_cast<fftwf_complex*>(spectrum_));
    return true;
}

}  // namespace tiberlin::analysis
