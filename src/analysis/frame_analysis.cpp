// Built without floating-point contraction, as the analyses it stands for:
// every sum runs in the order of the separate walks it replaces.

#include "analysis/frame_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/float_lanes.hpp"
#include "util/large_pages.hpp"

namespace tiberlin::analysis {

namespace {

constexpr float kOnsetSampleClamp = 1'000'000.0f;
constexpr float kOnsetNormalisationThreshold = 1e-12f;

bool positive_finite(float rate) { return std::isfinite(rate) && rate > 0.0f; }

float finite_energy(double sum) {
    const auto energy = static_cast<float>(sum);
    return std::isfinite(energy) ? energy : 0.0f;
}

}  // namespace

FrameAnalyser::FrameAnalyser(float sample_rate, bool bands, bool onset, const std::atomic<bool>* cancel)
    : bands_(bands && positive_finite(sample_rate) && sample_rate / 2.0f > 0.0f),
      onset_(onset && positive_finite(sample_rate)),
      cancel_(cancel) {
    if (bands_) bins_ = frequency_band_bins(sample_rate);
    if (onset_) curve_.frame_rate_hz = sample_rate / static_cast<float>(kAnalysisHop);
    pending_.reserve(kAnalysisFftSize);
    if (bands_ || onset_) batch_.resize(kAnalysisFftBins * kBatchStride);
}

void FrameAnalyser::expect(std::uint64_t samples, bool keep_bands) {
    const std::size_t frames = analysis_frame_count(static_cast<std::size_t>(samples));
    if (bands_ && keep_bands) {
        util::reserve_large(energies_.energies, frames);
        util::reserve_large(energies_.centres, frames);
    }
    if (onset_) util::reserve_large(curve_.values, frames);
}

namespace {

// Whether every sample is finite and within the onset's clamp: a window of
// such samples loads the same for the bands and the onset, with nothing to
// check. Looked at once a block, where each sample lies in four windows.
bool tame(std::span<const float> samples) {
    constexpr float kClamp = kOnsetSampleClamp;
    const audio::Floats4 clamp = {kClamp, kClamp, kClamp, kClamp};
    audio::Lanes4 within = {-1, -1, -1, -1};
    std::size_t i = 0;
    for (; i + 4 <= samples.size(); i += 4) {
        audio::Floats4 x;
        std::memcpy(&x, samples.data() + i, sizeof x);
        audio::Lanes4 finite;
        // NaN compares false, an infinity above the clamp.
        within &= audio::magnitudes_of(x, finite) <= clamp;
    }
    bool all = (within[0] & within[1] & within[2] & within[3]) != 0;
    for (; i < samples.size(); ++i) all = all && std::fabs(samples[i]) <= kClamp;
    return all;
}

}  // namespace

void FrameAnalyser::push(std::span<const float> samples) {
    total_ += samples.size();
    if (cancelled_ || (!bands_ && !onset_) || samples.empty()) return;
    const bool block_tame = tame(samples);
    std::size_t used = 0;
    // Windows that begin in the samples held back from earlier blocks.
    while (!pending_.empty()) {
        const std::size_t need = kAnalysisFftSize - pending_.size();
        pending_tame_ = pending_tame_ && block_tame;
        if (samples.size() - used < need) {
            pending_.insert(pending_.end(), samples.begin() + static_cast<std::ptrdiff_t>(used), samples.end());
            return;
        }
        pending_.insert(pending_.end(), samples.begin() + static_cast<std::ptrdiff_t>(used),
                        samples.begin() + static_cast<std::ptrdiff_t>(used + need));
        used += need;
        analyse(pending_, pending_tame_);
        if (cancelled_) return;
        // The window ends `used` samples into this block; the next begins a
        // hop after it. Once that is in this block, the held samples are done
        // with and the windows are read where they lie: carried on a hop at
        // a time, every window would be copied in and shifted out again.
        if (used + kAnalysisHop >= kAnalysisFftSize) {
            used = used + kAnalysisHop - kAnalysisFftSize;
            pending_.clear();
            break;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(kAnalysisHop));
    }
    // Windows that lie wholly in this block are read where they are.
    while (samples.size() - used >= kAnalysisFftSize) {
        analyse(samples.subspan(used, kAnalysisFftSize), block_tame);
        if (cancelled_) return;
        used += kAnalysisHop;
    }
    pending_.assign(samples.begin() + static_cast<std::ptrdiff_t>(used), samples.end());
    pending_tame_ = block_tame;
}

void FrameAnalyser::finish() {
    if (!cancelled_ && frame_ == 0 && total_ > 0 && (bands_ || onset_)) analyse(pending_);
    settle();
    pending_.clear();
}

std::optional<FrameBandEnergies> FrameAnalyser::take_band_energies() {
    if (!bands_ || cancelled_ || total_ == 0) return std::nullopt;
    return std::move(energies_);
}

std::optional<OnsetStrengthCurve> FrameAnalyser::take_onset_curve() {
    if (!onset_ || cancelled_ || total_ == 0) return std::nullopt;
    if (largest_flux_ > kOnsetNormalisationThreshold && !curve_.values.empty())
        for (float& v : curve_.values) v /= largest_flux_;
    return std::move(curve_);
}

void FrameAnalyser::analyse(std::span<const float> window, bool tame) {
    if (cancel_ && frame_ % kAnalysisCancelFrames == 0 && cancel_->load(std::memory_order_relaxed)) {
        cancelled_ = true;
        return;
    }
    // A tame window's largest magnitude is within the clamp: that is all
    // that is asked of it below.
    float largest = 0.0f;
    if (tame && window.size() == kAnalysisFftSize)
        fft_.load_checked_window(window.data());
    else
        largest = fft_.load_window(window, bands_ ? std::numeric_limits<float>::infinity() : kOnsetSampleClamp);
    const bool transformed = fft_.transform();
    // A frame with a previous one for its flux, whose bands and onset see
    // the same input, goes into the batch.
    if (transformed && (!onset_ || have_previous_) && !(bands_ && onset_ && largest > kOnsetSampleClamp)) {
        fft_.magnitudes(batch_.data() + 1 + batched_, kBatchStride);
        ++frame_;
        if (++batched_ == kBatchFrames) settle();
        return;
    }
    // Any other goes alone, after the batch before it.
    settle();
    std::array<float, 6> energies{};
    if (transformed) {
        fft_.magnitudes(magnitudes_);
        if (bands_) add_bands(magnitudes_.data(), energies);
        if (onset_) {
            // A sample beyond the clamp: the onset's input differs.
            if (bands_ && largest > kOnsetSampleClamp) {
                fft_.load_window(window, kOnsetSampleClamp);
                fft_.transform();
                fft_.magnitudes(magnitudes_);
            }
            add_onset(magnitudes_.data());
        }
    } else if (onset_) {
        curve_.values.push_back(0.0f);
    }
    if (bands_) {
        energies_.energies.push_back(energies);
        energies_.centres.push_back(frame_ * kAnalysisHop + kAnalysisFftSize / 2);
    }
    ++frame_;
}

void FrameAnalyser::add_bands(const float* magnitudes, std::array<float, 6>& energies) const {
    for (std::size_t band = 0; band < bins_.size(); ++band) {
        if (!bins_[band]) continue;
        double sum = 0;
        for (std::size_t b = bins_[band]->first; b <= bins_[band]->last; ++b) sum += static_cast<double>(magnitudes[b]);
        energies[band] = finite_energy(sum);
    }
}

void FrameAnalyser::add_onset(const float* magnitudes) {
    if (!have_previous_) {
        std::copy_n(magnitudes, kAnalysisFftBins, previous_.begin());
        have_previous_ = true;
        curve_.values.push_back(0.0f);
        return;
    }
    for (std::size_t b = 0; b < kAnalysisFftBins; ++b) rise_[b] = std::max(magnitudes[b] - previous_[b], 0.0f);
    float flux = 0.0f;
    for (std::size_t b = 0; b < kAnalysisFftBins; ++b) flux += rise_[b];
    std::copy_n(magnitudes, kAnalysisFftBins, previous_.begin());
    add_flux(flux);
}

namespace {

// The eight lanes in vectors of the machine's width, which stay in
// registers: the flux in two vectors of four floats, a band's sum in four
// of two doubles.
using Floats = audio::Floats4;

struct LaneFlux {
    Floats low{};
    Floats high{};
    float operator[](std::size_t j) const { return j < 4 ? low[j] : high[j - 4]; }
};

struct LaneSum {
    audio::Doubles pairs[4]{};
    double operator[](std::size_t j) const { return pairs[j / 2][j % 2]; }
};

Floats floats_at(const float* at) {
    Floats v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The rise since the frame before, half-wave rectified as std::max(rise,
// 0.0f) does, of four lanes.
Floats rectified_rise(const float* before) {
    const Floats rise = floats_at(before + 1) - floats_at(before);
    return rise < 0.0f ? Floats{} : rise;
}

// The rise of the magnitude at one bin of each batched frame since the frame
// before it, added to the frames' fluxes.
void add_rise(LaneFlux& flux, const float* row) {
    flux.low += rectified_rise(row);
    flux.high += rectified_rise(row + 4);
}

// Widened four at a time: two floats widened apart are widened one by one.
void add_magnitude(LaneSum& sum, const float* row) {
    for (std::size_t k = 0; k < 2; ++k) {
        const audio::Doubles4 wide = __builtin_convertvector(floats_at(row + 1 + 4 * k), audio::Doubles4);
        sum.pairs[2 * k] += __builtin_shufflevector(wide, wide, 0, 1);
        sum.pairs[2 * k + 1] += __builtin_shufflevector(wide, wide, 2, 3);
    }
}

}  // namespace

// Each lane adds its frame's bins in ascending order, as a frame alone
// would; the flux is added alongside the bands so that their chains overlap.
void FrameAnalyser::settle() {
    static_assert(kBatchFrames == 8);
    const std::size_t n = batched_;
    if (n == 0) return;
    batched_ = 0;
    float* rows = batch_.data();
    for (std::size_t b = 0; b < kAnalysisFftBins; ++b) rows[b * kBatchStride] = previous_[b];
    LaneFlux flux;
    std::array<std::array<float, 6>, kBatchFrames> energies{};
    std::size_t next = 0;  // the first bin the flux has not added
    for (std::size_t band = 0; bands_ && band < bins_.size(); ++band) {
        if (!bins_[band]) continue;
        const std::size_t first = bins_[band]->first;
        const std::size_t last = bins_[band]->last;
        if (onset_)
            for (; next < first; ++next) add_rise(flux, rows + next * kBatchStride);
        LaneSum sum;
        std::size_t b = first;
        // Bins a band shares with the one before it.
        for (; b <= last && b < next; ++b) add_magnitude(sum, rows + b * kBatchStride);
        for (; b <= last; ++b) {
            add_magnitude(sum, rows + b * kBatchStride);
            if (onset_) add_rise(flux, rows + b * kBatchStride);
        }
        if (onset_) next = std::max(next, last + 1);
        for (std::size_t j = 0; j < n; ++j) energies[j][band] = finite_energy(sum[j]);
    }
    if (onset_) {
        for (; next < kAnalysisFftBins; ++next) add_rise(flux, rows + next * kBatchStride);
        for (std::size_t b = 0; b < kAnalysisFftBins; ++b) previous_[b] = rows[b * kBatchStride + n];
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (onset_) add_flux(flux[j]);
        if (bands_) {
            energies_.energies.push_back(energies[j]);
            energies_.centres.push_back((frame_ - n + j) * kAnalysisHop + kAnalysisFftSize / 2);
        }
    }
}

void FrameAnalyser::add_flux(float flux) {
    if (!std::isfinite(flux)) flux = 0.0f;
    curve_.values.push_back(flux);
    if (flux > largest_flux_) largest_flux_ = flux;
}

}  // namespace tiberlin::analysis
