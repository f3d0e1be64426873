#pragma once
// The band and onset analyses walk the same 2048-sample frames at the same
// 512-sample hop. This walks them once, with one transform per frame for
// both (a second only when a sample beyond the onset clamp makes their
// inputs differ), over blocks of samples as they arrive: a decode never has
// to hold the whole file for them. The results are the same, bit for bit,
// however the samples are split into blocks.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/audio_asset.hpp"
#include "analysis/fft.hpp"
#include "analysis/onset_strength_curve.hpp"

namespace tiberlin::analysis {

class FrameAnalyser {
public:
    // Either analysis may be left out. `cancel` (may be null) is tested per
    // kAnalysisCancelFrames frames; once it is raised nothing more is done.
    FrameAnalyser(float sample_rate, bool bands, bool onset, const std::atomic<bool>* cancel = nullptr);

    // Makes room for the frames of about `samples` samples (a hint); for
    // the onset curve alone when the band energies are drained as they come.
    void expect(std::uint64_t samples, bool keep_bands = true);
    // The next samples of the sequence, in blocks of any size.
    void push(std::span<const float> samples);
    // After the last push: a sequence shorter than one window still has its
    // one (zero-padded) frame.
    void finish();

    // None when cancelled, without samples, without a usable rate, or when
    // the analysis was left out.
    std::optional<FrameBandEnergies> take_band_energies();
    std::optional<OnsetStrengthCurve> take_onset_curve();
    // Hands `fold(centre, energies)` the band energies of the frames
    // analysed since the last call, in frame order, and keeps them no
    // longer: for a caller that folds them into levels as they come.
    template <class Fold>
    void drain_band_energies(Fold&& fold) {
        for (std::size_t f = 0; f < energies_.energies.size(); ++f) fold(energies_.centres[f], energies_.energies[f]);
        energies_.energies.clear();
        energies_.centres.clear();
    }

private:
    // Frames whose sums are run side by side, a lane each: a band's sum and
    // the flux are chains of dependent additions over the bins, and the
    // chains of different frames overlap where one frame's would wait.
    static constexpr std::size_t kBatchFrames = 8;
    // At bin b of the batch: the magnitude of the frame before the batch,
    // then those of the batch's frames in order.
    static constexpr std::size_t kBatchStride = kBatchFrames + 1;

    // `tame`: every sample of the window is finite and within the onset's
    // clamp, so the window is loaded without checking each sample again.
    void analyse(std::span<const float> window, bool tame = false);
    void add_bands(const float* magnitudes, std::array<float, 6>& energies) const;
    void add_onset(const float* magnitudes);
    void add_flux(float flux);
    // The bands and flux of the batched frames, added to the results.
    void settle();

    bool bands_;
    bool onset_;
    const std::atomic<bool>* cancel_;
    bool cancelled_ = false;
    std::array<std::optional<BandBins>, 6> bins_{};
    RealFft fft_;
    std::uint64_t total_ = 0;
    std::size_t frame_ = 0;
    // The samples from the next frame's start on, fewer than a window, and
    // whether they are all tame.
    std::vector<float> pending_;
    bool pending_tame_ = false;
    std::array<float, kAnalysisFftBins> magnitudes_{};
    std::array<float, kAnalysisFftBins> rise_{};
    std::array<float, kAnalysisFftBins> previous_{};
    bool have_previous_ = false;
    std::vector<float> batch_;  // kAnalysisFftBins rows of kBatchStride
    std::size_t batched_ = 0;
    float largest_flux_ = 0.0f;
    FrameBandEnergies energies_;
    OnsetStrengthCurve curve_;
};

}  // namespace tiberlin::analysis
