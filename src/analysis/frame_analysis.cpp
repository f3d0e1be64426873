// Built without floating-point contraction, as the analyses it stands for:
// every sum runs in the order of the separate walks it replaces.

#include "analysis/frame_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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
}

void FrameAnalyser::expect(std::uint64_t samples, bool keep_bands) {
    const std::size_t frames = analysis_frame_count(static_cast<std::size_t>(samples));
    if (bands_ && keep_bands) {
        util::reserve_large(energies_.energies, frames);
        util::reserve_large(energies_.centres, frames);
    }
    if (onset_) util::reserve_large(curve_.values, frames);
}

void FrameAnalyser::push(std::span<const float> samples) {
    total_ += samples.size();
    if (cancelled_ || (!bands_ && !onset_) || samples.empty()) return;
    std::size_t used = 0;
    // Windows that begin in the samples held back from earlier blocks.
    while (!pending_.empty()) {
        const std::size_t need = kAnalysisFftSize - pending_.size();
        if (samples.size() - used < need) {
            pending_.insert(pending_.end(), samples.begin() + static_cast<std::ptrdiff_t>(used), samples.end());
            return;
        }
        pending_.insert(pending_.end(), samples.begin() + static_cast<std::ptrdiff_t>(used),
                        samples.begin() + static_cast<std::ptrdiff_t>(used + need));
        used += need;
        analyse(pending_);
        if (cancelled_) return;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(kAnalysisHop));
    }
    // Windows that lie wholly in this block are read where they are.
    while (samples.size() - used >= kAnalysisFftSize) {
        analyse(samples.subspan(used, kAnalysisFftSize));
        if (cancelled_) return;
        used += kAnalysisHop;
    }
    pending_.assign(samples.begin() + static_cast<std::ptrdiff_t>(used), samples.end());
}

void FrameAnalyser::finish() {
    if (!cancelled_ && frame_ == 0 && total_ > 0 && (bands_ || onset_)) analyse(pending_);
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

void FrameAnalyser::analyse(std::span<const float> window) {
    if (cancel_ && frame_ % kAnalysisCancelFrames == 0 && cancel_->load(std::memory_order_relaxed)) {
        cancelled_ = true;
        return;
    }
    const float largest = fft_.load_window(window, bands_ ? std::numeric_limits<float>::infinity() : kOnsetSampleClamp);
    std::array<float, 6> energies{};
    if (fft_.transform()) {
        fft_.magnitudes(magnitudes_);
        if (bands_ && onset_ && have_previous_ && !(largest > kOnsetSampleClamp)) {
            const float flux = flux_and_bands(magnitudes_.data(), energies);
            add_flux(flux);
        } else {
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

// The flux sum and the band sums are chains of dependent additions; run side
// by side they overlap, each still adding its bins in ascending order.
float FrameAnalyser::flux_and_bands(const float* magnitudes, std::array<float, 6>& energies) {
    for (std::size_t b = 0; b < kAnalysisFftBins; ++b) rise_[b] = std::max(magnitudes[b] - previous_[b], 0.0f);
    float flux = 0.0f;
    std::size_t next = 0;  // the first bin the flux has not added
    for (std::size_t band = 0; band < bins_.size(); ++band) {
        if (!bins_[band]) continue;
        const std::size_t first = bins_[band]->first;
        const std::size_t last = bins_[band]->last;
        for (; next < first; ++next) flux += rise_[next];
        double sum = 0;
        std::size_t b = first;
        // Bins a band shares with the one before it.
        for (; b <= last && b < next; ++b) sum += static_cast<double>(magnitudes[b]);
        for (; b <= last; ++b) {
            sum += static_cast<double>(magnitudes[b]);
            flux += rise_[b];
        }
        next = std::max(next, last + 1);
        energies[band] = finite_energy(sum);
    }
    for (; next < kAnalysisFftBins; ++next) flux += rise_[next];
    std::copy_n(magnitudes, kAnalysisFftBins, previous_.begin());
    return flux;
}

void FrameAnalyser::add_flux(float flux) {
    if (!std::isfinite(flux)) flux = 0.0f;
    curve_.values.push_back(flux);
    if (flux > largest_flux_) largest_flux_ = flux;
}

}  // namespace tiberlin::analysis
