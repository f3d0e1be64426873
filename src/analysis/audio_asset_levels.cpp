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
#include "audio/float_lanes.hpp"
#include "audio/waveform.hpp"
#include "audio/waveform_group_sums.hpp"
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

// One bucket's running summary: the extremes in sample order, the sums as
// GroupSums adds them.
struct Summary {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    audio::GroupSums<double> sums;

    // The sample at `position`, a non-finite one as 0.
    void add(float raw, std::uint64_t position) {
        const float x = std::isfinite(raw) ? raw : 0.0f;
        if (x < lo) lo = x;
        if (x > hi) hi = x;
        const auto d = static_cast<double>(x);
        sums.take(position, std::fabs(d), d * d);
    }
    void add(const float* samples, std::uint64_t position, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) add(samples[i], position + i);
    }
    WaveformSummaryBucket bucket(std::uint64_t start, std::uint64_t len) {
        sums.close();
        const auto m = static_cast<double>(len);
        WaveformSummaryBucket b;
        b.start_sample = start;
        b.end_sample = start + len;
        b.min = std::isfinite(lo) ? lo : 0.0f;
        b.max = std::isfinite(hi) ? hi : 0.0f;
        b.rms = static_cast<float>(std::sqrt(sums.sum_sq / m));
        b.abs_avg = static_cast<float>(sums.sum_abs / m);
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
// them fills: one loop feeds all three, and the display bucket beside them
// when given. Whole groups of four samples are taken four lanes at once:
// each group's sums are made once, in double precision, and added to each
// level's, so that each waits on one addition a group; the display bucket's
// four slots take the group's four lanes. The samples before the first
// whole group and after the last are added one at a time. The groups'
// extremes are kept lane by lane in the loop and added to each bucket's
// after it.
template <bool kBeside>
void add_groups(Summary& a, Summary& b, Summary& c, audio::BasicBucketsBuilder::Sums* d, const float* samples,
                std::size_t n) {
    using Floats = audio::Floats4;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    Floats lo = {kInf, kInf, kInf, kInf};
    Floats hi = -lo;
    // In locals, each level's two sums side by side: through the references
    // they would be stored and reloaded at every group.
    audio::Doubles sums_a = {a.sums.sum_abs, a.sums.sum_sq};
    audio::Doubles sums_b = {b.sums.sum_abs, b.sums.sum_sq};
    audio::Doubles sums_c = {c.sums.sum_abs, c.sums.sum_sq};
    Floats slots_abs{};
    Floats slots_sq{};
    if constexpr (kBeside) {
        std::memcpy(&slots_abs, d->sums.abs, sizeof slots_abs);
        std::memcpy(&slots_sq, d->sums.sq, sizeof slots_sq);
    }
    for (std::size_t i = 0; i < n; i += 4) {
        // The four samples and their magnitudes, a non-finite one as 0.
        Floats x;
        std::memcpy(&x, samples + i, sizeof x);
        audio::Lanes4 finite;
        Floats magnitude = audio::magnitudes_of(x, finite);
        x = finite ? x : Floats{};
        magnitude = finite ? magnitude : Floats{};
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
        // (v0 + v2) + (v1 + v3) of the magnitudes and of the squares. Widened
        // as one vector of four: the halves converted apart, the compiler
        // widens the upper one lane by lane.
        const audio::Doubles4 wide = __builtin_convertvector(x, audio::Doubles4);
        const audio::Doubles low = __builtin_shufflevector(wide, wide, 0, 1);
        const audio::Doubles high = __builtin_shufflevector(wide, wide, 2, 3);
        const audio::Doubles magnitudes = audio::magnitudes_of(low) + audio::magnitudes_of(high);
        const audio::Doubles squares = low * low + high * high;
        const audio::Doubles group =
            __builtin_shufflevector(magnitudes, squares, 0, 2) + __builtin_shufflevector(magnitudes, squares, 1, 3);
        sums_a += group;
        sums_b += group;
        sums_c += group;
        if constexpr (kBeside) {
            slots_abs += magnitude;
            slots_sq += x * x;
        }
    }
    a.sums.sum_abs = sums_a[0];
    a.sums.sum_sq = sums_a[1];
    b.sums.sum_abs = sums_b[0];
    b.sums.sum_sq = sums_b[1];
    c.sums.sum_abs = sums_c[0];
    c.sums.sum_sq = sums_c[1];
    // The groups' extremes, the first of equal values kept as one at a time
    // keeps it: lane by lane that holds but for zeros of both signs, so a
    // zero extreme takes the sign of the first zero.
    float low = lo[0];
    float high = hi[0];
    for (int k = 1; k < 4; ++k) {
        if (lo[k] < low) low = lo[k];
        if (hi[k] > high) high = hi[k];
    }
    if (low == 0.0f || high == 0.0f) {
        float zero = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
            if (x == 0.0f) {
                zero = x;
                break;
            }
        }
        if (low == 0.0f) low = zero;
        if (high == 0.0f) high = zero;
    }
    for (Summary* s : {&a, &b, &c}) {
        if (low < s->lo) s->lo = low;
        if (high > s->hi) s->hi = high;
    }
    if constexpr (kBeside) {
        if (low < d->lo) d->lo = low;
        if (high > d->hi) d->hi = high;
        std::memcpy(d->sums.abs, &slots_abs, sizeof slots_abs);
        std::memcpy(d->sums.sq, &slots_sq, sizeof slots_sq);
    }
}

template <bool kBeside>
void add_to_three(Summary& a, Summary& b, Summary& c, audio::BasicBucketsBuilder::Sums* d, const float* samples,
                  std::uint64_t position, std::size_t n) {
    const auto add_one = [&](std::size_t i) {
        const float raw = samples[i];
        a.add(raw, position + i);
        b.add(raw, position + i);
        c.add(raw, position + i);
        if constexpr (kBeside) {
            const float x = std::isfinite(raw) ? raw : 0.0f;
            if (x < d->lo) d->lo = x;
            if (x > d->hi) d->hi = x;
            d->sums.take(position + i, std::fabs(x), x * x);
        }
    };
    std::size_t i = 0;
    for (; i < n && ((position + i) & 3) != 0; ++i) add_one(i);
    const std::size_t whole = (n - i) & ~std::size_t{3};
    if (whole > 0) add_groups<kBeside>(a, b, c, d, samples + i, whole);
    for (i += whole; i < n; ++i) add_one(i);
    if constexpr (kBeside) {
        // The largest magnitude from the extremes (both from 0): the larger
        // of the highest and the lowest negated, +0 when every sample was a
        // zero, as comparing each magnitude in turn finds it.
        const float top = -d->lo > d->hi ? -d->lo : d->hi;
        if (top > d->a) d->a = top;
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
        const std::uint64_t position = total_ + at;
        if (open != nullptr) {
            add_to_three<true>(levels_[0].open, levels_[1].open, levels_[2].open, open, samples.data() + at, position,
                               take);
            beside->added(take);
        } else if (levels_.size() == 3) {
            add_to_three<false>(levels_[0].open, levels_[1].open, levels_[2].open, nullptr, samples.data() + at,
                                position, take);
        } else {
            for (Level& l : levels_) l.open.add(samples.data() + at, position, take);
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
