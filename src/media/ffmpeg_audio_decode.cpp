#include "media/ffmpeg_audio_decode.hpp"

#include "media/ffmpeg_input.hpp"

namespace tiberlin::media {

namespace {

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

std::optional<std::uint64_t> FfmpegAudioDecodeBackend::stated_frames(std::string_view key) const {
    auto found = handles_.find(key);
    if (found == handles_.end()) return std::nullopt;
    return found->second.duration_frames();
}

}  // namespace tiberlin::media
