#include "media/resample_buffer.hpp"

#include <utility>

#include "platform/filedec/resampler.hpp"

namespace tiberlin::media {

Result<PcmBuffer> resample_buffer(PcmBuffer buffer, std::uint32_t rate) {
    const std::size_t frames = buffer.channels == 0 ? 0 : buffer.samples.size() / buffer.channels;
    if (buffer.sample_rate == rate || frames == 0) return buffer;
    auto converter = platform::filedec::Resampler::create(buffer.channels, buffer.sample_rate, rate, frames);
    if (!converter) return fail(std::move(converter.error()));
    PcmBuffer out{{}, rate, buffer.channels};
    auto converted = converter->convert(buffer.samples);
    if (!converted) return fail(std::move(converted.error()));
    out.samples.assign(converted->begin(), converted->end());
    for (;;) {
        auto tail = converter->flush();
        if (!tail) return fail(std::move(tail.error()));
        if (tail->empty()) break;
        out.samples.insert(out.samples.end(), tail->begin(), tail->end());
    }
    // Shorter than one frame at the new rate, it still sounds as one: a loop
    // of it must not turn into silence that ends at once.
    if (out.samples.empty()) out.samples.assign(buffer.samples.begin(), buffer.samples.begin() + buffer.channels);
    return out;
}

}  // namespace tiberlin::media
