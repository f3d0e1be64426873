#include "audio/player.hpp"

#include "platform/filedec/decoder.hpp"
#include "platform/filedec/regular_file.hpp"

namespace tiberlin::audio {

namespace {
constexpr std::size_t kDecoderReadBufferBytes = 8192;
}  // namespace

std::optional<std::chrono::nanoseconds> get_audio_duration(const std::filesystem::path& path) {
    std::optional<platform::filedec::RegularFile> file = platform::filedec::RegularFile::open(path);
    if (!file) return std::nullopt;
    platform::filedec::DecoderOptions options;
    options.read_buffer_bytes = kDecoderReadBufferBytes;
    auto decoder = platform::filedec::open_audio_file_decoder(file->fd(), options);
    if (!decoder) return std::nullopt;
    return (*decoder)->total_duration();
}

}  // namespace tiberlin::audio
