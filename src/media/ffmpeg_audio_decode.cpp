#include "media/ffmpeg_audio_decode.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "media/ffmpeg_input.hpp"
#include "util/uuid.hpp"

namespace tiberlin::media {

namespace {

// Samples per work block of the whole-file decode, before rounding down to
// whole frames.
constexpr std::size_t kWholeFileBlockSamples = 8192;

// A damaged header may state any length, so the samples reserved ahead are
// bounded: at most 1 GiB of f32, and at most 16 samples per byte of the file
// (more than any codec yields outside of long silences; past it the output
// simply grows).
constexpr std::uint64_t kMaxReservedSamples = std::uint64_t{1} << 28;
constexpr std::uint64_t kMaxReservedSamplesPerByte = 16;

std::size_t samples_to_reserve(const std::filesystem::path& path, std::uint64_t frames, std::size_t channels) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error || channels == 0) return 0;
    const std::uint64_t bound = std::min<std::uint64_t>(kMaxReservedSamples, bytes * kMaxReservedSamplesPerByte);
    if (frames > bound / channels) return 0;
    return static_cast<std::size_t>(frames * channels) + kWholeFileBlockSamples;
}

std::unexpected<MediaError> handle_not_found() {
    return media_fail(MediaErrorKind::Internal, "Decode handle not found");
}

using StatedFrames = std::function<std::optional<std::uint64_t>(std::string_view key)>;

MediaResult<PcmBuffer> decode_whole_file(MediaAudioDecodeBackend& backend, const std::filesystem::path& path,
                                         const StatedFrames& stated_frames) {
    const std::string key = "decode-file-" + util::new_uuid_v4();
    if (MediaResult<void> opened = backend.open_audio(key, path); !opened) return media_fail(std::move(opened.error()));
    MediaResult<MediaStreamInfo> info = backend.stream_info(key);
    if (!info) {
        backend.close(key);
        return media_fail(std::move(info.error()));
    }
    PcmBuffer out;
    out.channels = info->channels.value_or(2);
    out.sample_rate = info->sample_rate.value_or(44100);
    const std::size_t channels = out.channels;
    // One allocation of the right size, where the file says it, in place of
    // repeated growth (each a copy of everything so far).
    if (const std::optional<std::uint64_t> frames = stated_frames(key))
        out.samples.reserve(samples_to_reserve(path, *frames, channels));
    const std::size_t block_frames = std::max<std::size_t>(kWholeFileBlockSamples / std::max<std::size_t>(channels, 1), 1);
    std::vector<float> work(block_frames * channels);
    for (;;) {
        MediaResult<std::size_t> got = backend.decode_next(key, work);
        if (!got) {
            backend.close(key);
            return media_fail(std::move(got.error()));
        }
        if (*got == 0) break;
        out.samples.insert(out.samples.end(), work.begin(), work.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    backend.close(key);
    if (channels > 0) out.samples.resize(out.samples.size() - out.samples.size() % channels);
    return out;
}

}  // namespace

FfmpegAudioDecodeBackend::FfmpegAudioDecodeBackend() = default;
FfmpegAudioDecodeBackend::FfmpegAudioDecodeBackend(FfmpegAudioDecodeBackend&&) noexcept = default;
FfmpegAudioDecodeBackend& FfmpegAudioDecodeBackend::operator=(FfmpegAudioDecodeBackend&&) noexcept = default;
FfmpegAudioDecodeBackend::~FfmpegAudioDecodeBackend() = default;

MediaResult<void> FfmpegAudioDecodeBackend::open_audio(std::string_view key, const std::filesystem::path& path) {
    if (MediaResult<void> checked = check_media_path(path); !checked) return checked;
    MediaResult<FfmpegInput> input = open_ffmpeg_file(path);
    if (!input) return media_fail(std::move(input.error()));
    MediaResult<DecodeHandle> handle = DecodeHandle::open(std::move(*input), path.native());
    if (!handle) return media_fail(std::move(handle.error()));
    handles_.insert_or_assign(std::string(key), std::move(*handle));
    return {};
}

MediaResult<std::size_t> FfmpegAudioDecodeBackend::decode_next(std::string_view key, std::span<float> dst) {
    auto found = handles_.find(key);
    if (found == handles_.end()) return handle_not_found();
    return found->second.decode_next(dst);
}

MediaResult<MediaStreamInfo> FfmpegAudioDecodeBackend::stream_info(std::string_view key) {
    auto found = handles_.find(key);
    if (found == handles_.end()) return handle_not_found();
    return found->second.stream_info();
}

MediaResult<void> FfmpegAudioDecodeBackend::seek(std::string_view key, std::uint64_t position_ms) {
    auto found = handles_.find(key);
    if (found == handles_.end()) return handle_not_found();
    return found->second.seek(position_ms);
}

void FfmpegAudioDecodeBackend::close(std::string_view key) {
    if (auto found = handles_.find(key); found != handles_.end()) handles_.erase(found);
}

std::optional<std::uint64_t> FfmpegAudioDecodeBackend::stated_frames(std::string_view key) const {
    auto found = handles_.find(key);
    if (found == handles_.end()) return std::nullopt;
    return found->second.duration_frames();
}

MediaResult<PcmBuffer> decode_file_to_pcm_buffer(const std::filesystem::path& path) {
    FfmpegAudioDecodeBackend backend;
    return decode_whole_file(backend, path, [&backend](std::string_view key) { return backend.stated_frames(key); });
}

MediaResult<PcmBuffer> decode_file_to_pcm_buffer(MediaAudioDecodeBackend& backend,
                                                 const std::filesystem::path& path) {
    return decode_whole_file(backend, path, [](std::string_view) { return std::optional<std::uint64_t>(); });
}

}  // namespace tiberlin::media
