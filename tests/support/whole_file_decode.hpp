#pragma once
// The whole sound of a file in one buffer, through a block-wise decode
// backend: what the tests and the decode benchmark compare against the
// engine's streaming paths, which never hold a whole file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "media/ffmpeg_audio_decode.hpp"
#include "util/uuid.hpp"

namespace tiberlin::testing {

namespace whole_file_detail {

// Samples per work block, before rounding down to whole frames.
inline constexpr std::size_t kWholeFileBlockSamples = 8192;

// A damaged header may state any length, so the samples reserved ahead are
// bounded: at most 1 GiB of f32, and at most 16 samples per byte of the file
// (more than any codec yields outside of long silences; past it the output
// simply grows).
inline std::size_t samples_to_reserve(const std::filesystem::path& path, std::uint64_t frames, std::size_t channels) {
    constexpr std::uint64_t kMaxReservedSamples = std::uint64_t{1} << 28;
    constexpr std::uint64_t kMaxReservedSamplesPerByte = 16;
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error || channels == 0) return 0;
    const std::uint64_t bound = std::min<std::uint64_t>(kMaxReservedSamples, bytes * kMaxReservedSamplesPerByte);
    if (frames > bound / channels) return 0;
    return static_cast<std::size_t>(frames * channels) + kWholeFileBlockSamples;
}

using StatedFrames = std::function<std::optional<std::uint64_t>(std::string_view key)>;

inline media::MediaResult<media::PcmBuffer> decode_whole_file(media::MediaAudioDecodeBackend& backend,
                                                              const std::filesystem::path& path,
                                                              const StatedFrames& stated_frames) {
    const std::string key = "decode-file-" + util::new_uuid_v4();
    if (media::MediaResult<void> opened = backend.open_audio(key, path); !opened)
        return media::media_fail(std::move(opened.error()));
    media::MediaResult<media::MediaStreamInfo> info = backend.stream_info(key);
    if (!info) {
        backend.close(key);
        return media::media_fail(std::move(info.error()));
    }
    media::PcmBuffer out;
    out.channels = info->channels.value_or(2);
    out.sample_rate = info->sample_rate.value_or(44100);
    const std::size_t channels = out.channels;
    // One allocation of the right size, where the file says it, in place of
    // repeated growth (each a copy of everything so far).
    if (const std::optional<std::uint64_t> frames = stated_frames(key))
        out.samples.reserve(samples_to_reserve(path, *frames, channels));
    const std::size_t block_frames =
        std::max<std::size_t>(kWholeFileBlockSamples / std::max<std::size_t>(channels, 1), 1);
    std::vector<float> work(block_frames * channels);
    for (;;) {
        media::MediaResult<std::size_t> got = backend.decode_next(key, work);
        if (!got) {
            backend.close(key);
            return media::media_fail(std::move(got.error()));
        }
        if (*got == 0) break;
        out.samples.insert(out.samples.end(), work.begin(), work.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    backend.close(key);
    if (channels > 0) out.samples.resize(out.samples.size() - out.samples.size() % channels);
    return out;
}

}  // namespace whole_file_detail

// The whole sound of the file, whole frames only; the first error otherwise.
inline media::MediaResult<media::PcmBuffer> decode_file_to_pcm_buffer(const std::filesystem::path& path) {
    media::FfmpegAudioDecodeBackend backend;
    return whole_file_detail::decode_whole_file(
        backend, path, [&backend](std::string_view key) { return backend.stated_frames(key); });
}

// The same through `backend`, which must hold no stream under the key it
// uses ("decode-file-" and a new UUID).
inline media::MediaResult<media::PcmBuffer> decode_file_to_pcm_buffer(media::MediaAudioDecodeBackend& backend,
                                                                      const std::filesystem::path& path) {
    return whole_file_detail::decode_whole_file(backend, path,
                                                [](std::string_view) { return std::optional<std::uint64_t>(); });
}

}  // namespace tiberlin::testing
