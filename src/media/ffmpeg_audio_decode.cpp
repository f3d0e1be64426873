#include "media/ffmpeg_audio_decode.hpp"

#include <algorithm>
#include <vector>

#include "media/ffmpeg_input.hpp"
#include "util/uuid.hpp"

namespace tiberlin::media {

namespace {

// Samples per work block of the whole-file decode, before rounding down to
// whole frames.
constexpr std::size_t kWholeFileBlockSamples = 8192;

std::unexpected<MediaError> handle_not_found() {
    return media_fail(MediaErrorKind::Internal, "Decode handle not found");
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

MediaResult<PcmBuffer> decode_file_to_pcm_buffer(const std::filesystem::path& path) {
    FfmpegAudioDecodeBackend backend;
    return decode_file_to_pcm_buffer(backend, path);
}

MediaResult<PcmBuffer> decode_file_to_pcm_buffer(MediaAudioDecodeBackend& backend,
                                                 const std::filesystem::path& path) {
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

}  // namespace tiberlin::media
