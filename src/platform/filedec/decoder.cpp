#include "platform/filedec/decoder.hpp"

#include <cstring>
#include <optional>
#include <string>

#include "platform/filedec/fd_reader.hpp"
#include "platform/filedec/ffmpeg_decoder.hpp"
#include "platform/filedec/sndfile_decoder.hpp"

namespace tiberlin::platform::filedec {

namespace {

// libsndfile 1.2 leaks its Vorbis header state (about 6 KiB) on every Ogg
// file it fails to open, so a damaged Ogg file probed again and again would
// leak for good; FFmpeg decodes Ogg (Vorbis, Opus, FLAC) without it.
bool filedec_is_ogg(int fd, std::uint64_t length) {
    char magic[4] = {};
    FdReader head(fd, length, 0);
    return head.read(magic, sizeof magic) == static_cast<std::int64_t>(sizeof magic) &&
           std::memcmp(magic, "OggS", sizeof magic) == 0;
}

}  // namespace

Result<std::unique_ptr<AudioFileDecoder>> open_audio_file_decoder(int fd, const DecoderOptions& options) {
    std::uint64_t length = 0;
    if (options.byte_len) {
        length = *options.byte_len;
    } else {
        Result<std::uint64_t> measured = FdReader::file_length(fd);
        if (!measured) return fail(measured.error());
        length = *measured;
    }
    const bool ogg = filedec_is_ogg(fd, length);
    std::optional<std::string> sndfile_refusal;
    if (!ogg) {
        Result<std::unique_ptr<AudioFileDecoder>> sndfile =
            open_sndfile_decoder(std::make_unique<FdReader>(fd, length, options.read_buffer_bytes));
        if (sndfile) return sndfile;
        sndfile_refusal = std::move(sndfile.error());
    }
    // FFmpeg keeps a buffer of its own.
    media::MediaResult<std::unique_ptr<AudioFileDecoder>> ffmpeg =
        open_ffmpeg_decoder(std::make_unique<FdReader>(fd, length, 0), options.read_buffer_bytes);
    if (ffmpeg) return std::move(*ffmpeg);
    // Content neither knows reads best in libsndfile's words; content FFmpeg
    // recognised but cannot decode, in FFmpeg's.
    const media::MediaErrorKind kind = ffmpeg.error().kind;
    if (sndfile_refusal && (kind == media::MediaErrorKind::InvalidMedia || kind == media::MediaErrorKind::Internal))
        return fail(std::move(*sndfile_refusal));
    return fail(ffmpeg.error().message);
}

}  // namespace tiberlin::platform::filedec
