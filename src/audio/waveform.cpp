// Peak envelopes and display buckets. The arithmetic is single precision in
// a fixed order (this file is built without floating-point contraction), so
// the same samples give the same envelope on every machine and after every
// rebuild: cached waveforms and freshly computed ones must match.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "audio/waveform.hpp"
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

float largest_magnitude(std::span<const float> samples) {
    float top = 0.0f;
    for (float x : samples) {
        const float a = std::fabs(finite_or_zero(x));
        if (a > top) top = a;
    }
    return top;
}

struct BucketSums {
    float a = 0, lo = 0, hi = 0, sum_abs = 0, sum_sq = 0;
};

BucketSums bucket_sums(std::span<const float> samples, float prescale) {
    BucketSums s;
    for (float raw : samples) {
        const float x = finite_or_zero(raw) * prescale;
        const float a = std::fabs(x);
        if (a > s.a) s.a = a;
        if (x < s.lo) s.lo = x;
        if (x > s.hi) s.hi = x;
        s.sum_abs += a;
        s.sum_sq += x * x;
    }
    return s;
}

WaveformBucket basic_bucket(std::span<const float> samples, float scale) {
    const float m = std::max(static_cast<float>(samples.size()), 1.0f);
    BucketSums s = bucket_sums(samples, 1.0f);
    float post = scale;
    // Samples near the top of the float range overflow the sums; scaling
    // each sample first keeps the bucket finite (the results agree).
    if (!std::isfinite(s.sum_sq) || !std::isfinite(s.sum_abs)) {
        s = bucket_sums(samples, scale);
        post = 1.0f;
    }
    WaveformBucket b;
    b.peak = at_most_one(post * s.a);
    b.low = b.peak;
    b.mid = b.peak;
    b.high = b.peak;
    b.min = std::max(post * s.lo, -1.0f);
    b.max = at_most_one(post * s.hi);
    b.rms = at_most_one(post * std::sqrt(s.sum_sq / m));
    b.abs_avg = at_most_one(post * (s.sum_abs / m));
    return b;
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

std::vector<float> compute_peaks_from_mono(std::span<const float> samples, std::size_t count) {
    std::vector<float> p(count, 0.0f);
    if (count == 0 || samples.empty()) return p;
    const auto len = static_cast<float>(samples.size());
    const auto n = static_cast<float>(count);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t slot = std::min(count - 1, to_index((static_cast<float>(i) / len) * n));
        const float a = std::fabs(finite_or_zero(samples[i]));
        if (a > p[slot]) p[slot] = a;
    }
    const float top = largest_of(p);
    if (top > 0.0f) {
        const float r = 1.0f / top;
        for (float& v : p) v = at_most_one(v * r);
    }
    return p;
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

std::vector<WaveformBucket> compute_basic_buckets_from_mono(std::span<const float> samples, std::size_t count) {
    const std::size_t len = samples.size();
    if (len == 0 || count == 0) return {};
    if (len < count) return std::vector<WaveformBucket>(count);
    const float top = largest_magnitude(samples);
    const float scale = top > kBucketNormalisationThreshold ? 1.0f / top : 1.0f;
    const std::size_t chunk = len / count;
    std::vector<WaveformBucket> out;
    out.reserve(count);
    for (std::size_t b = 0; b < count; ++b) {
        const std::size_t start = b * chunk;
        const std::size_t end = b + 1 == count ? len : start + chunk;
        out.push_back(basic_bucket(samples.subspan(start, end - start), scale));
    }
    return out;
}

std::vector<WaveformBucket> resample_waveform_buckets(std::span<const WaveformBucket> buckets, std::size_t count) {
    const std::size_t len = buckets.size();
    if (len == 0 || count == 0) return {};
    if (count == len) return {buckets.begin(), buckets.end()};
    std::vector<WaveformBucket> out;
    out.reserve(count);
    if (count > len) {
        const float ratio = static_cast<float>(len) / static_cast<float>(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t source = std::min(len - 1, to_index(ratio * (static_cast<float>(i) + 0.5f)));
            out.push_back(buckets[source]);
        }
        return out;
    }
    const double ratio = static_cast<double>(len) / static_cast<double>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t start = std::min(len, util::saturating_trunc<std::size_t>(ratio * static_cast<double>(i)));
        const std::size_t end =
            i + 1 == count ? len : std::min(len, util::saturating_trunc<std::size_t>(ratio * static_cast<double>(i + 1)));
        out.push_back(start < end ? merge_buckets(buckets.subspan(start, end - start)) : WaveformBucket{});
    }
    return out;
}

}  // namespace tiberlin::audio

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::WaveformMetrics)
