// Peak envelopes and display buckets. The arithmetic is single precision in
// a fixed order (this file is built without floating-point contraction), so
// the same samples give the same envelope on every machine and after every
// rebuild: cached waveforms and freshly computed ones must match.

#include "audio/waveform.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "audio/finite_peak.hpp"
#include "audio/float_lanes.hpp"
#include "util/saturating_cast.hpp"

namespace tiberlin::audio {

namespace {

// Below this largest magnitude the buckets are left unscaled.
constexpr float kBucketNormalisationThreshold = 1e-12f;

// A non-finite sample counts as silence in every envelope and bucket.
float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// Scaled levels stay within full scale: near the top of the float range the
// reciprocal of the loudest value is subnormal and a product can overshoot 1
// by a little.
float at_most_one(float x) { return std::min(x, 1.0f); }

std::size_t to_index(float x) { return util::saturating_trunc<std::size_t>(x); }

// The largest value, starting from 0; NaN never wins.
float largest_of(std::span<const float> values) {
    float top = 0.0f;
    for (float v : values)
        if (v > top) top = v;
    return top;
}

using BucketSums = BasicBucketsBuilder::Sums;

// One sample, the `position`th of the sequence, added to a bucket's sums.
void add_sample(BucketSums& s, float raw, std::uint64_t position, float prescale) {
    const float x = finite_or_zero(raw) * prescale;
    const float a = std::fabs(x);
    if (a > s.a) s.a = a;
    if (x < s.lo) s.lo = x;
    if (x > s.hi) s.hi = x;
    s.sums.take(position, a, x * x);
}

// The samples from `position` on, added to a bucket's sums: one at a time up
// to a group's start and after the last whole group; the whole groups four
// lanes at once, a lane to each of the sums' slots. The extremes are kept
// lane by lane: from 0, a zero of either sign never replaces one, so the
// lanes' extremes are those one at a time would reach. The sums are held in
// locals for the loop: through the reference, every step would store and
// reload them (they might be among the samples).
void add_bucket_sums(BucketSums& sums, const float* samples, std::uint64_t position, std::size_t n, float prescale) {
    BucketSums s = sums;
    std::size_t i = 0;
    for (; i < n && ((position + i) & 3) != 0; ++i) add_sample(s, samples[i], position + i, prescale);
    if (n - i >= 4) {
        Floats4 top = {s.a, s.a, s.a, s.a};
        Floats4 lo = {s.lo, s.lo, s.lo, s.lo};
        Floats4 hi = {s.hi, s.hi, s.hi, s.hi};
        Floats4 added_abs;
        Floats4 added_sq;
        std::memcpy(&added_abs, s.sums.abs, sizeof added_abs);
        std::memcpy(&added_sq, s.sums.sq, sizeof added_sq);
        const Floats4 scale = {prescale, prescale, prescale, prescale};
        for (; i + 4 <= n; i += 4) {
            Floats4 x;
            std::memcpy(&x, samples + i, sizeof x);
            Lanes4 finite;
            magnitudes_of(x, finite);  // only which lanes are finite
            x = (finite ? x : Floats4{}) * scale;
            const Floats4 a = magnitudes_of(x, finite);
            top = a > top ? a : top;
            lo = x < lo ? x : lo;
            hi = x > hi ? x : hi;
            added_abs += a;
            added_sq += x * x;
        }
        for (int k = 0; k < 4; ++k) {
            if (top[k] > s.a) s.a = top[k];
            if (lo[k] < s.lo) s.lo = lo[k];
            if (hi[k] > s.hi) s.hi = hi[k];
        }
        std::memcpy(s.sums.abs, &added_abs, sizeof added_abs);
        std::memcpy(s.sums.sq, &added_sq, sizeof added_sq);
    }
    for (; i < n; ++i) add_sample(s, samples[i], position + i, prescale);
    sums = s;
}

bool sums_finite(const BucketSums& s) { return std::isfinite(s.sums.sum_sq()) && std::isfinite(s.sums.sum_abs()); }

// `post` scales the sums of unscaled samples; sums of samples scaled first
// come with a `post` of 1.
WaveformBucket basic_bucket(const BucketSums& s, std::size_t samples, float post) {
    const float m = std::max(static_cast<float>(samples), 1.0f);
    WaveformBucket b;
    b.peak = at_most_one(post * s.a);
    b.low = b.peak;
    b.mid = b.peak;
    b.high = b.peak;
    b.min = std::max(post * s.lo, -1.0f);
    b.max = at_most_one(post * s.hi);
    b.rms = at_most_one(post * std::sqrt(s.sums.sum_sq() / m));
    b.abs_avg = at_most_one(post * (s.sums.sum_abs() / m));
    return b;
}

// The first index `i` of each slot, for the slot of index i being
// min(count - 1, ⌊(i ÷ total) × count⌋) in single precision, as the envelope
// places samples. That slot never falls as i rises, so each slot is a run of
// indices and its start is found by bisection.
std::vector<std::uint64_t> slot_starts(std::uint64_t total, std::size_t count) {
    const auto len = static_cast<float>(total);
    const auto n = static_cast<float>(count);
    const auto slot_of = [&](std::uint64_t i) {
        return std::min(count - 1, to_index((static_cast<float>(i) / len) * n));
    };
    std::vector<std::uint64_t> starts(count + 1, std::numeric_limits<std::uint64_t>::max());
    starts[0] = 0;
    for (std::size_t s = 1; s < count; ++s) {
        // The last index lands in the last slot (i ÷ total is then 1).
        std::uint64_t lo = starts[s - 1];
        std::uint64_t hi = total;
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (slot_of(mid) >= s)
                hi = mid;
            else
                lo = mid + 1;
        }
        starts[s] = lo;
    }
    return starts;
}

WaveformBucket merge_buckets(std::span<const WaveformBucket> members) {
    const auto k = static_cast<float>(members.size());
    const auto kd = static_cast<double>(members.size());
    WaveformBucket out;
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    float low = 0, mid = 0, high = 0;
    double rms_sq = 0, abs_avg = 0;
    std::array<float, 6> bands{};
    for (const WaveformBucket& b : members) {
        if (b.peak > out.peak) out.peak = b.peak;
        if (b.min < min) min = b.min;
        if (b.max > max) max = b.max;
        low += b.low;
        mid += b.mid;
        high += b.high;
        rms_sq += static_cast<double>(b.rms) * static_cast<double>(b.rms);
        abs_avg += static_cast<double>(b.abs_avg);
        bands[0] += b.freq_sub;
        bands[1] += b.freq_low;
        bands[2] += b.freq_low_mid;
        bands[3] += b.freq_mid;
        bands[4] += b.freq_high;
        bands[5] += b.freq_air;
    }
    out.min = min;
    out.max = max;
    out.low = std::clamp(low / k, 0.0f, 1.0f);
    out.mid = std::clamp(mid / k, 0.0f, 1.0f);
    out.high = std::clamp(high / k, 0.0f, 1.0f);
    out.rms = static_cast<float>(std::sqrt(rms_sq / kd));
    out.abs_avg = static_cast<float>(abs_avg / kd);
    out.freq_sub = bands[0] / k;
    out.freq_low = bands[1] / k;
    out.freq_low_mid = bands[2] / k;
    out.freq_mid = bands[3] / k;
    out.freq_high = bands[4] / k;
    out.freq_air = bands[5] / k;
    // Ties go to the lower band; buckets without bands have no dominant one.
    float best = std::max(bands[0], 0.0f);
    std::size_t candidate = 0;
    for (std::size_t i = 1; i < bands.size(); ++i) {
        if (bands[i] > best) {
            best = bands[i];
            candidate = i;
        }
    }
    if (best > 0.0f) out.dominant_band = static_cast<DominantBand>(candidate);
    return out;
}

}  // namespace

PeakEnvelopeBuilder::PeakEnvelopeBuilder(std::uint64_t total, std::size_t count) : peaks_(count, 0.0f), total_(total) {
    if (count > 0 && total > 0) starts_ = slot_starts(total, count);
}

void PeakEnvelopeBuilder::push(std::span<const float> samples) {
    if (starts_.empty()) {
        pushed_ += samples.size();
        return;
    }
    std::size_t at = 0;
    while (at < samples.size()) {
        const std::uint64_t index = pushed_ + at;
        while (index >= starts_[slot_ + 1]) ++slot_;
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(samples.size() - at, starts_[slot_ + 1] - index));
        const float a = largest_finite_magnitude(samples.data() + at, take);
        if (a > peaks_[slot_]) peaks_[slot_] = a;
        at += take;
    }
    pushed_ += samples.size();
}

std::optional<std::vector<float>> PeakEnvelopeBuilder::finish() && {
    if (pushed_ != total_) return std::nullopt;
    std::vector<float> p = std::move(peaks_);
    scale_peaks_to_unit(p);
    return p;
}

void scale_peaks_to_unit(std::span<float> peaks) {
    const float top = largest_of(peaks);
    if (top > 0.0f) {
        const float r = 1.0f / top;
        for (float& v : peaks) v = at_most_one(v * r);
    }
}

std::vector<float> compute_peaks_from_mono(std::span<const float> samples, std::size_t count) {
    PeakEnvelopeBuilder builder(samples.size(), count);
    builder.push(samples);
    return *std::move(builder).finish();
}

std::vector<float> downsample_peaks(std::span<const float> peaks, std::size_t count) {
    const std::size_t len = peaks.size();
    if (count == 0 || count >= len) return {peaks.begin(), peaks.end()};
    const float ratio = static_cast<float>(len) / static_cast<float>(count);
    std::vector<float> out(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t start = to_index(ratio * static_cast<float>(i));
        const std::size_t end = std::min(len, to_index(ratio * static_cast<float>(i + 1)));
        if (start < end) out[i] = largest_of(peaks.subspan(start, end - start));
    }
    return out;
}

std::vector<float> resample_peaks(std::span<const float> peaks, std::size_t count) {
    const std::size_t len = peaks.size();
    if (len == 0 || count == 0) return {};
    if (count == len) return {peaks.begin(), peaks.end()};
    if (count < len) return downsample_peaks(peaks, count);
    const float step = static_cast<float>(len - 1) / static_cast<float>(std::max<std::size_t>(count - 1, 1));
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = step * static_cast<float>(i);
        const std::size_t k = to_index(x);
        const float a = peaks[std::min(k, len - 1)];
        const float b = peaks[k >= len - 1 ? len - 1 : k + 1];
        out[i] = a + (x - static_cast<float>(k)) * (b - a);
    }
    return out;
}

BasicBucketsBuilder::BasicBucketsBuilder(std::uint64_t total, std::size_t count, std::optional<float> largest)
    : total_(total), count_(count) {
    // Fewer samples than buckets give empty buckets: nothing is summed.
    if (count == 0 || total < count) return;
    chunk_ = total / count;
    raw_.resize(count);
    if (largest) {
        prescale_ = *largest > kBucketNormalisationThreshold ? 1.0f / *largest : 1.0f;
        prescaled_.resize(count);
    }
}

// Samples come in order: the bucket of the next is the last one's or a later
// one, found without a division (the walk beside the levels asks at every
// few hundred samples).
std::size_t BasicBucketsBuilder::bucket_of(std::uint64_t index) {
    while (bucket_ + 1 < count_ && index >= (bucket_ + 1) * chunk_) ++bucket_;
    return bucket_;
}

// The last bucket takes the rest.
std::uint64_t BasicBucketsBuilder::bucket_end(std::size_t b) const {
    return b + 1 == count_ ? std::numeric_limits<std::uint64_t>::max() : (b + 1) * chunk_;
}

void BasicBucketsBuilder::push(std::span<const float> samples) {
    if (raw_.empty()) {
        pushed_ += samples.size();
        return;
    }
    std::size_t at = 0;
    while (at < samples.size()) {
        const std::uint64_t index = pushed_ + at;
        const std::size_t b = bucket_of(index);
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size() - at, bucket_end(b) - index));
        add_bucket_sums(raw_[b], samples.data() + at, index, take, 1.0f);
        if (prescale_) add_bucket_sums(prescaled_[b], samples.data() + at, index, take, *prescale_);
        if (raw_[b].a > largest_) largest_ = raw_[b].a;
        at += take;
    }
    pushed_ += samples.size();
}

std::optional<BasicBucketsBuilder::OpenBucket> BasicBucketsBuilder::open_bucket() {
    if (raw_.empty() || prescale_) return std::nullopt;
    const std::size_t b = bucket_of(pushed_);
    return OpenBucket{&raw_[b], bucket_end(b) - pushed_};
}

void BasicBucketsBuilder::added(std::size_t n) {
    const std::size_t b = bucket_of(pushed_);
    if (raw_[b].a > largest_) largest_ = raw_[b].a;
    pushed_ += n;
}

std::optional<std::vector<WaveformBucket>> BasicBucketsBuilder::finish() && {
    if (pushed_ != total_) return std::nullopt;
    if (total_ == 0 || count_ == 0) return std::vector<WaveformBucket>{};
    if (raw_.empty()) return std::vector<WaveformBucket>(count_);
    const float scale = largest_ > kBucketNormalisationThreshold ? 1.0f / largest_ : 1.0f;
    std::vector<WaveformBucket> out;
    out.reserve(count_);
    for (std::size_t b = 0; b < count_; ++b) {
        const std::uint64_t len = b + 1 == count_ ? total_ - b * chunk_ : chunk_;
        // Samples near the top of the float range overflow the sums; scaling
        // each sample first keeps the bucket finite (the results agree).
        if (sums_finite(raw_[b])) {
            out.push_back(basic_bucket(raw_[b], len, scale));
        } else if (prescale_) {
            out.push_back(basic_bucket(prescaled_[b], len, 1.0f));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::vector<WaveformBucket> compute_basic_buckets_from_mono(std::span<const float> samples, std::size_t count) {
    BasicBucketsBuilder builder(samples.size(), count);
    builder.push(samples);
    const float largest = builder.largest();
    if (auto buckets = std::move(builder).finish()) return std::move(*buckets);
    // A bucket overflowed: again, each sample scaled first.
    BasicBucketsBuilder prescaled(samples.size(), count, largest);
    prescaled.push(samples);
    return std::move(*std::move(prescaled).finish());
}

std::vector<WaveformBucket> resample_waveform_buckets(std::span<const WaveformBucket> buckets, std::size_t count) {
    return resample_waveform_buckets(buckets.size(), count, [buckets](std::size_t start, std::size_t end) {
        return buckets.subspan(start, end - start);
    });
}

std::vector<WaveformBucket> resample_waveform_buckets(std::size_t len, std::size_t count,
                                                      const WaveformBucketRun& run) {
    if (len == 0 || count == 0) return {};
    if (count == len) {
        const std::span<const WaveformBucket> all = run(0, len);
        return {all.begin(), all.end()};
    }
    std::vector<WaveformBucket> out;
    out.reserve(count);
    if (count > len) {
        const float ratio = static_cast<float>(len) / static_cast<float>(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t source = std::min(len - 1, to_index(ratio * (static_cast<float>(i) + 0.5f)));
            out.push_back(run(source, source + 1).front());
        }
        return out;
    }
    const double ratio = static_cast<double>(len) / static_cast<double>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t start = std::min(len, util::saturating_trunc<std::size_t>(ratio * static_cast<double>(i)));
        const std::size_t end =
            i + 1 == count ? len
                           : std::min(len, util::saturating_trunc<std::size_t>(ratio * static_cast<double>(i + 1)));
        out.push_back(start < end ? merge_buckets(run(start, end)) : WaveformBucket{});
    }
    return out;
}

}  // namespace tiberlin::audio

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::WaveformMetrics)
