#include "platform/filedec/decoder.hpp"

#include "platform/filedec/fd_reader.hpp"
#include "platform/filedec/ffmpeg_decoder.hpp"
#include "platform/filedec/sndfile_decoder.hpp"

namespace tiberlin::platform::filedec {

Result<std::unique_ptr<AudioFileDecoder>> open_audio_file_decoder(int fd, const DecoderOptions& options) {
    std::uint64_t length = 0;
    if (options.byte_len) {
        length = *options.byte_len;
    } else {
        Result<std::uint64_t> measured = FdReader::file_length(fd);
        if (!measured) return fail(measured.error());
        length = *measured;
    }
    Result<std::unique_ptr<AudioFileDecoder>> sndfile =
        open_sndfile_decoder(std::make_unique<FdReader>(fd, length, options.read_buffer_bytes));
    if (sndfile) return sndfile;
    // FFmpeg keeps a buffer of its own.
    media::MediaResult<std::unique_ptr<AudioFileDecoder>> ffmpeg =
        open_ffmpeg_decoder(std::make_unique<FdReader>(fd, length, 0), options.read_buffer_bytes);
    if (ffmpeg) return std::move(*ffmpeg);
    // Content neither knows reads best in libsndfile's words; content FFmpeg
    // recognised but cannot decode, in FFmpeg's.
    const media::MediaErrorKind kind = ffmpeg.error().kind;
    if (kind == media::MediaErrorKind::InvalidMedia || kind == media::MediaErrorKind::Internal) return sndfile;
    return fail(ffmpeg.error().message);
}

}  // namespace tiberlin::platform::filedec
