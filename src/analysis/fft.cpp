#include "analysis/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "audio/float_lanes.hpp"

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
    // No limit (the bands' window) clamps nothing: the comparisons are left out.
    const bool clamps = limit <= kLargestFinite;
    // One walk, eight samples at a time, for the input and the largest
    // magnitude both: the compiler vectorises neither loop of its own, and a
    // maximum is exact in any order (two of them side by side, so that each
    // waits on its own). NaN fails every comparison.
    using Floats = audio::Floats4;
    // In locals: the input's stores might otherwise change the member and
    // the span, to be read again at every step.
    float* const input = input_;
    const float* const samples = window.data();
    const auto load_four = [&](std::size_t at, Floats& top) {
        Floats x;
        std::memcpy(&x, samples + at, sizeof x);
        audio::Lanes4 finite;
        const Floats magnitude = audio::magnitudes_of(x, finite);
        const Floats counted = finite ? magnitude : Floats{};
        top = top < counted ? counted : top;
        Floats clamped = x;
        if (clamps) clamped = x < -limit ? -limit : (limit < x ? limit : x);
        Floats weights;
        std::memcpy(&weights, w.data() + at, sizeof weights);
        const Floats weighted = (finite ? clamped : Floats{}) * weights;
        std::memcpy(input + at, &weighted, sizeof weighted);
    };
    Floats top0{};
    Floats top1{};
    std::size_t i = 0;
    for (; i + 8 <= take; i += 8) {
        load_four(i, top0);
        load_four(i + 4, top1);
    }
    if (i + 4 <= take) {
        load_four(i, top0);
        i += 4;
    }
    const Floats top = top0 < top1 ? top1 : top0;
    float largest = 0.0f;
    for (int j = 0; j < 4; ++j) largest = largest < top[j] ? top[j] : largest;
    for (; i < take; ++i) {
        const float x = samples[i];
        const float magnitude = std::fabs(x);
        const bool finite = magnitude <= kLargestFinite;
        const float clamped = x < -limit ? -limit : (limit < x ? limit : x);
        input[i] = (finite ? clamped : 0.0f) * w[i];
        const float counted = finite ? magnitude : 0.0f;
        largest = largest < counted ? counted : largest;
    }
    std::fill(input + take, input + kAnalysisFftSize, 0.0f);
    return largest;
}

void RealFft::load_checked_window(const float* samples) {
    const float* __restrict w = analysis_window().data();
    const float* __restrict x = samples;
    float* __restrict input = input_;
    for (std::size_t i = 0; i < kAnalysisFftSize; ++i) input[i] = x[i] * w[i];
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
