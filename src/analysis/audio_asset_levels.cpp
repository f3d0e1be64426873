// Waveform summaries and six-band magnitudes of a sample sequence. The
// precision of every step is fixed (single here, double there; this file is
// built without floating-point contraction) so that cached assets and fresh
// ones agree to the bit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "analysis/audio_asset.hpp"
#include "analysis/fft.hpp"
#include "analysis/float_lanes.hpp"
#include "audio/waveform.hpp"
#include "util/large_pages.hpp"
#include "util/saturating_cast.hpp"

namespace tiberlin::analysis {

namespace {

constexpr std::array<float, 3> kLevelSeconds = {0.15f, 0.03f, 0.005f};
constexpr std::array<float, 7> kBandEdgesHz = {20.0f, 80.0f, 250.0f, 800.0f, 2500.0f, 8000.0f, 20000.0f};
constexpr std::size_t kHighestBin = kAnalysisFftBins - 1;
constexpr float kBandSilence = 1e-12f;

bool positive_finite_rate(float rate) { return std::isfinite(rate) && rate > 0.0f; }

std::uint64_t level_bucket_count(std::uint64_t samples, std::uint64_t size) {
    return samples / size + (samples % size != 0 ? 1 : 0);
}

// One bucket's running summary, the samples added in order.
struct Summary {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    double sum_abs = 0;
    double sum_sq = 0;

    void add(const float* samples, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const float raw = samples[i];
            const float x = std::isfinite(raw) ? raw : 0.0f;
            if (x < lo) lo = x;
            if (x > hi) hi = x;
            const auto d = static_cast<double>(x);
            sum_abs += std::fabs(d);
            sum_sq += d * d;
        }
    }
    WaveformSummaryBucket bucket(std::uint64_t start, std::uint64_t len) const {
        const auto m = static_cast<double>(len);
        WaveformSummaryBucket b;
        b.start_sample = start;
        b.end_sample = start + len;
        b.min = std::isfinite(lo) ? lo : 0.0f;
        b.max = std::isfinite(hi) ? hi : 0.0f;
        b.rms = static_cast<float>(std::sqrt(sum_sq / m));
        b.abs_avg = static_cast<float>(sum_abs / m);
        b.peak = std::max(std::fabs(b.min), std::fabs(b.max));
        return b;
    }
};

// The energies of a bucket's frames, summed in frame order.
struct BandSums {
    std::array<double, 6> sums{};
    std::size_t frames = 0;

    void add(const std::array<float, 6>& energies) {
        for (std::size_t k = 0; k < sums.size(); ++k) sums[k] += static_cast<double>(energies[k]);
        ++frames;
    }
};

FrequencyBandBucket band_bucket(const BandSums& s, std::uint64_t start, std::uint64_t end) {
    FrequencyBandBucket b;
    b.start_sample = start;
    b.end_sample = end;
    std::array<float, 6> means{};
    if (s.frames > 0) {
        const auto count = static_cast<double>(s.frames);
        for (std::size_t k = 0; k < means.size(); ++k) means[k] = static_cast<float>(s.sums[k] / count);
    }
    float norm = 0.0f;
    for (float m : means)
        if (m > norm) norm = m;
    std::array<float, 6> values = means;
    b.dominant_band = FrequencyBand::mid;
    if (norm > kBandSilence) {
        for (float& v : values) v /= norm;
        // Of equal values the lower band wins: the first largest.
        b.dominant_band = static_cast<FrequencyBand>(std::ranges::max_element(values) - values.begin());
    }
    b.sub = values[0];
    b.low = values[1];
    b.low_mid = values[2];
    b.mid = values[3];
    b.high = values[4];
    b.air = values[5];
    return b;
}

}  // namespace

std::uint64_t analysis_bucket_size(float sample_rate, std::uint8_t level) {
    const float product = sample_rate * kLevelSeconds[std::min<std::size_t>(level, kLevelSeconds.size() - 1)];
    return std::max<std::uint64_t>(1, util::saturating_ceil<std::uint64_t>(product));
}

struct WaveformLevelsBuilder::Level {
    WaveformLevel out;
    Summary open;
    std::uint64_t filled = 0;  // samples in the open bucket
};

WaveformLevelsBuilder::WaveformLevelsBuilder(float sample_rate) {
    // A rate that is not a number would make every bucket one sample long.
    if (!positive_finite_rate(sample_rate)) return;
    levels_.resize(kLevelSeconds.size());
    for (std::uint8_t level = 0; level < kLevelSeconds.size(); ++level) {
        levels_[level].out.level = level;
        levels_[level].out.bucket_size_samples = analysis_bucket_size(sample_rate, level);
    }
}

void WaveformLevelsBuilder::expect(std::uint64_t samples) {
    for (Level& l : levels_)
        util::reserve_large(l.out.buckets,
                            static_cast<std::size_t>(level_bucket_count(samples, l.out.bucket_size_samples)));
}

WaveformLevelsBuilder::~WaveformLevelsBuilder() = default;
WaveformLevelsBuilder::WaveformLevelsBuilder(WaveformLevelsBuilder&&) noexcept = default;

namespace {

// The three levels' open buckets take the same samples until the first of
// them fills: one loop feeds all three, each sum still in sample order. The
// summaries are held in locals for the loop: through the references their
// extremes were compared in memory and stored at every sample. The three
// levels' extremes share a vector, and each level's two sums a vector of two
// that adds the sample's magnitude and square at once: each lane is one
// level's own running value, so every sum and extreme is the one a level
// alone would reach, with half the additions and a third of the comparisons.
// The display bucket beside them, when given, takes the extremes' fourth
// lane and a vector of its own for its two single-precision sums: its chains
// of additions run beside the levels' instead of after them. Samples are
// taken two at a time, checked, widened and squared together, then added
// in order: what limits the loop is then the wait for each addition.
template <bool kBeside>
void add_to_three(Summary& a, Summary& b, Summary& c, audio::BasicBucketsBuilder::Sums* d, const float* samples,
                  std::size_t n) {
    using Floats = Floats4;
    typedef double Doubles __attribute__((vector_size(16)));
    Floats lo = {a.lo, b.lo, c.lo, kBeside ? d->lo : 0.0f};
    Floats hi = {a.hi, b.hi, c.hi, kBeside ? d->hi : 0.0f};
    Doubles sums_a = {a.sum_abs, a.sum_sq};
    Doubles sums_b = {b.sum_abs, b.sum_sq};
    Doubles sums_c = {c.sum_abs, c.sum_sq};
    Floats sums_d = {kBeside ? d->sum_abs : 0.0f, kBeside ? d->sum_sq : 0.0f, 0.0f, 0.0f};
    const auto add_extremes = [&](float x) __attribute__((always_inline)) {
        const Floats xs = {x, x, x, x};
        lo = xs < lo ? xs : lo;
        hi = xs > hi ? xs : hi;
    };
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        // The two samples and their magnitudes, a non-finite one as 0.
        Floats x = {samples[i], samples[i + 1], 0.0f, 0.0f};
        Lanes4 finite;
        Floats magnitude = magnitudes_of(x, finite);
        x = finite ? x : Floats{};
        magnitude = finite ? magnitude : Floats{};
        add_extremes(x[0]);
        add_extremes(x[1]);
        const Doubles wide = __builtin_convertvector(__builtin_shufflevector(x, x, 0, 1), Doubles);
        const Doubles wide_magnitude =
            __builtin_convertvector(__builtin_shufflevector(magnitude, magnitude, 0, 1), Doubles);
        const Doubles squares = wide * wide;
        const Doubles first = __builtin_shufflevector(wide_magnitude, squares, 0, 2);
        const Doubles second = __builtin_shufflevector(wide_magnitude, squares, 1, 3);
        sums_a += first;
        sums_b += first;
        sums_c += first;
        sums_a += second;
        sums_b += second;
        sums_c += second;
        if constexpr (kBeside) {
            const Floats paired = __builtin_shufflevector(magnitude, x * x, 0, 4, 1, 5);
            sums_d += __builtin_shufflevector(paired, Floats{}, 0, 1, 4, 5);
            sums_d += __builtin_shufflevector(paired, Floats{}, 2, 3, 4, 5);
        }
    }
    for (; i < n; ++i) {
        const float raw = samples[i];
        const float x = std::isfinite(raw) ? raw : 0.0f;
        add_extremes(x);
        const auto wide = static_cast<double>(x);
        const Doubles added = {std::fabs(wide), wide * wide};
        sums_a += added;
        sums_b += added;
        sums_c += added;
        if constexpr (kBeside) sums_d += Floats{std::fabs(x), x * x, 0.0f, 0.0f};
    }
    a.lo = lo[0];
    b.lo = lo[1];
    c.lo = lo[2];
    a.hi = hi[0];
    b.hi = hi[1];
    c.hi = hi[2];
    a.sum_abs = sums_a[0];
    a.sum_sq = sums_a[1];
    b.sum_abs = sums_b[0];
    b.sum_sq = sums_b[1];
    c.sum_abs = sums_c[0];
    c.sum_sq = sums_c[1];
    if constexpr (kBeside) {
        d->lo = lo[3];
        d->hi = hi[3];
        // The largest magnitude from the extremes (both from 0): the larger
        // of the highest and the lowest negated, +0 when every sample was a
        // zero, as comparing each magnitude in turn finds it.
        const float top = -d->lo > d->hi ? -d->lo : d->hi;
        if (top > d->a) d->a = top;
        d->sum_abs = sums_d[0];
        d->sum_sq = sums_d[1];
    }
}

}  // namespace

void WaveformLevelsBuilder::push(std::span<const float> samples, audio::BasicBucketsBuilder* beside) {
    // The buckets walk beside the levels only where both take every sample
    // in the one loop; otherwise they take the samples apart.
    if (beside != nullptr && (levels_.size() != 3 || !beside->open_bucket())) {
        beside->push(samples);
        beside = nullptr;
    }
    if (levels_.empty()) {
        total_ += samples.size();
        return;
    }
    std::size_t at = 0;
    while (at < samples.size()) {
        std::uint64_t run = samples.size() - at;
        for (const Level& l : levels_) run = std::min(run, l.out.bucket_size_samples - l.filled);
        audio::BasicBucketsBuilder::Sums* open = nullptr;
        if (beside != nullptr) {
            const std::optional<audio::BasicBucketsBuilder::OpenBucket> bucket = beside->open_bucket();
            run = std::min(run, bucket->room);
            open = bucket->sums;
        }
        const auto take = static_cast<std::size_t>(run);
        if (open != nullptr) {
            add_to_three<true>(levels_[0].open, levels_[1].open, levels_[2].open, open, samples.data() + at, take);
            beside->added(take);
        } else if (levels_.size() == 3) {
            add_to_three<false>(levels_[0].open, levels_[1].open, levels_[2].open, nullptr, samples.data() + at, take);
        } else {
            for (Level& l : levels_) l.open.add(samples.data() + at, take);
        }
        at += take;
        for (Level& l : levels_) {
            l.filled += take;
            const std::uint64_t size = l.out.bucket_size_samples;
            if (l.filled == size) {
                l.out.buckets.push_back(l.open.bucket(total_ + at - size, size));
                l.open = Summary{};
                l.filled = 0;
            }
        }
    }
    total_ += samples.size();
}

std::vector<WaveformLevel> WaveformLevelsBuilder::finish() && {
    std::vector<WaveformLevel> out;
    if (total_ == 0) return out;
    out.reserve(levels_.size());
    for (Level& l : levels_) {
        if (l.filled > 0) l.out.buckets.push_back(l.open.bucket(total_ - l.filled, l.filled));
        out.push_back(std::move(l.out));
    }
    levels_.clear();
    return out;
}

std::vector<WaveformLevel> compute_waveform_levels_default(std::span<const float> samples, float sample_rate) {
    if (samples.empty()) return {};
    WaveformLevelsBuilder builder(sample_rate);
    builder.push(samples);
    return std::move(builder).finish();
}

std::array<std::optional<BandBins>, 6> frequency_band_bins(float sample_rate) {
    std::array<std::optional<BandBins>, 6> bins;
    const float nyquist = sample_rate / 2.0f;
    if (!positive_finite_rate(sample_rate) || !(nyquist > 0.0f)) return bins;
    const float bin_width = sample_rate / static_cast<float>(kAnalysisFftSize);
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const float lo = std::min(nyquist, kBandEdgesHz[k]);
        const float hi = std::min(nyquist, kBandEdgesHz[k + 1]);
        if (!(lo < nyquist)) continue;
        const std::size_t first =
            std::clamp<std::size_t>(util::saturating_ceil<std::size_t>(lo / bin_width), 1, kHighestBin);
        const std::size_t last = std::clamp<std::size_t>(
            util::saturating_trunc<std::size_t>(std::floor(hi / bin_width)), first, kHighestBin);
        bins[k] = BandBins{first, last};
    }
    return bins;
}

std::optional<FrequencyBandLevel> build_frequency_band_level(const FrameBandEnergies& frames,
                                                             std::uint64_t total_samples, std::uint64_t bucket_size,
                                                             std::uint8_t level) {
    const std::size_t frame_count = std::min(frames.energies.size(), frames.centres.size());
    if (frame_count == 0 || bucket_size == 0) return std::nullopt;
    FrequencyBandLevel out;
    out.level = level;
    out.bucket_size_samples = bucket_size;
    out.buckets.reserve(level_bucket_count(total_samples, bucket_size));
    // Both the buckets and the frame centres ascend: one walk pairs them.
    std::size_t first = 0;
    for (std::uint64_t start = 0; start < total_samples; start += std::min(bucket_size, total_samples - start)) {
        const std::uint64_t end = start + std::min(bucket_size, total_samples - start);
        while (first < frame_count && frames.centres[first] < start) ++first;
        BandSums sums;
        for (; first < frame_count && frames.centres[first] < end; ++first) sums.add(frames.energies[first]);
        out.buckets.push_back(band_bucket(sums, start, end));
    }
    return out;
}

struct FrequencyLevelsBuilder::Level {
    FrequencyBandLevel out;
    std::uint64_t start = 0;  // of the open bucket
    BandSums open;

    // Closes the open bucket, ending at `end`.
    void close(std::uint64_t end) {
        out.buckets.push_back(band_bucket(open, start, end));
        open = BandSums{};
        start = end;
    }
};

FrequencyLevelsBuilder::FrequencyLevelsBuilder(float sample_rate) : levels_(kLevelSeconds.size()) {
    for (std::uint8_t level = 0; level < levels_.size(); ++level) {
        levels_[level].out.level = level;
        levels_[level].out.bucket_size_samples = analysis_bucket_size(sample_rate, level);
    }
}

FrequencyLevelsBuilder::~FrequencyLevelsBuilder() = default;
FrequencyLevelsBuilder::FrequencyLevelsBuilder(FrequencyLevelsBuilder&&) noexcept = default;

void FrequencyLevelsBuilder::expect(std::uint64_t samples) {
    for (Level& l : levels_)
        util::reserve_large(l.out.buckets,
                            static_cast<std::size_t>(level_bucket_count(samples, l.out.bucket_size_samples)));
}

void FrequencyLevelsBuilder::add(std::uint64_t centre, const std::array<float, 6>& energies) {
    for (Level& l : levels_) {
        // The buckets before the frame's are whole: the sequence goes on
        // past its centre.
        const std::uint64_t size = l.out.bucket_size_samples;
        while (centre - l.start >= size) l.close(l.start + size);
        l.open.add(energies);
    }
}

std::vector<FrequencyBandLevel> FrequencyLevelsBuilder::finish(std::uint64_t total_samples) && {
    std::vector<FrequencyBandLevel> out;
    out.reserve(levels_.size());
    for (Level& l : levels_) {
        const std::uint64_t size = l.out.bucket_size_samples;
        while (l.start < total_samples) l.close(l.start + std::min(size, total_samples - l.start));
        out.push_back(std::move(l.out));
    }
    levels_.clear();
    return out;
}

}  // namespace tiberlin::analysis
