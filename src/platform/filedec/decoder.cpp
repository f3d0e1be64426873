#include "platform/filedec/decoder.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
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

std::uint32_t filedec_le(const unsigned char* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// A RIFF WAVE header's channels, rate and data length, checked before
// libsndfile or FFmpeg see the file: either may size buffers from them.
// Only what the first chunks say is read; anything else is left to the
// decoders.
std::optional<std::string> wav_header_refusal(int fd, std::uint64_t length) {
    FdReader head(fd, length, 0);
    unsigned char riff[12] = {};
    if (head.read(riff, sizeof riff) != static_cast<std::int64_t>(sizeof riff)) return std::nullopt;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return std::nullopt;
    std::optional<std::uint64_t> byte_rate;
    for (int chunk = 0; chunk < 64; ++chunk) {
        unsigned char header[8] = {};
        if (head.read(header, sizeof header) != static_cast<std::int64_t>(sizeof header)) return std::nullopt;
        const std::uint32_t size = filedec_le(header + 4, 4);
        if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt_chunk[16] = {};
            if (head.read(fmt_chunk, sizeof fmt_chunk) != static_cast<std::int64_t>(sizeof fmt_chunk))
                return std::nullopt;
            const std::uint32_t channels = filedec_le(fmt_chunk + 2, 2);
            const std::uint32_t rate = filedec_le(fmt_chunk + 4, 4);
            if (auto refused = claimed_format_refusal(channels, rate, std::nullopt)) return refused;
            const std::uint32_t block_align = filedec_le(fmt_chunk + 12, 2);
            if (block_align > 0) byte_rate = static_cast<std::uint64_t>(block_align) * rate;
            if (head.seek(static_cast<std::int64_t>(size) - 16 + (size & 1), SEEK_CUR) < 0) return std::nullopt;
            continue;
        }
        if (std::memcmp(header, "data", 4) == 0) {
            // 0xFFFFFFFF is how streamed and RF64-style writers say "unknown".
            if (!byte_rate || size == 0xFFFFFFFFu) return std::nullopt;
            const std::chrono::nanoseconds claimed{
                static_cast<std::int64_t>(static_cast<long double>(size) / *byte_rate * 1e9L)};
            return claimed_format_refusal(std::nullopt, std::nullopt, claimed);
        }
        if (head.seek(static_cast<std::int64_t>(size) + (size & 1), SEEK_CUR) < 0) return std::nullopt;
    }
    return std::nullopt;
}

// What the open decoder reports, against the same limits.
Result<std::unique_ptr<AudioFileDecoder>> checked(std::unique_ptr<AudioFileDecoder> decoder) {
    if (auto refused = claimed_format_refusal(decoder->channels(), decoder->sample_rate(), decoder->total_duration()))
        return fail(std::move(*refused));
    return decoder;
}

}  // namespace

std::optional<std::string> claimed_format_refusal(std::optional<std::uint64_t> channels,
                                                  std::optional<std::uint64_t> sample_rate,
                                                  std::optional<std::chrono::nanoseconds> duration) {
    if (channels && *channels > kMaxChannels)
        return fmt::format("the file claims {} channels (at most {})", *channels, kMaxChannels);
    if (sample_rate && (*sample_rate < kMinSampleRate || *sample_rate > kMaxSampleRate))
        return fmt::format("the file claims a sample rate of {} Hz (from {} to {})", *sample_rate, kMinSampleRate,
                           kMaxSampleRate);
    if (duration && *duration > kMaxDuration)
        return fmt::format("the file claims {} hours of audio (at most {})",
                           std::chrono::duration_cast<std::chrono::hours>(*duration).count(), kMaxDuration.count());
    return std::nullopt;
}

std::optional<std::string> header_claim_refusal(int fd) {
    Result<std::uint64_t> length = FdReader::file_length(fd);
    if (!length) return std::nullopt;
    return wav_header_refusal(fd, *length);
}

Result<std::unique_ptr<AudioFileDecoder>> open_audio_file_decoder(int fd, const DecoderOptions& options) {
    std::uint64_t length = 0;
    if (options.byte_len) {
        length = *options.byte_len;
    } else {
        Result<std::uint64_t> measured = FdReader::file_length(fd);
        if (!measured) return fail(measured.error());
        length = *measured;
    }
    if (auto refused = wav_header_refusal(fd, length)) return fail(std::move(*refused));
    const bool ogg = filedec_is_ogg(fd, length);
    std::optional<std::string> sndfile_refusal;
    if (!ogg) {
        Result<std::unique_ptr<AudioFileDecoder>> sndfile =
            open_sndfile_decoder(std::make_unique<FdReader>(fd, length, options.read_buffer_bytes));
        if (sndfile) return checked(std::move(*sndfile));
        sndfile_refusal = std::move(sndfile.error());
    }
    // FFmpeg keeps a buffer of its own.
    media::MediaResult<std::unique_ptr<AudioFileDecoder>> ffmpeg =
        open_ffmpeg_decoder(std::make_unique<FdReader>(fd, length, 0), options.read_buffer_bytes);
    if (ffmpeg) return checked(std::move(*ffmpeg));
    // Content neither knows reads best in libsndfile's words; content FFmpeg
    // recognised but cannot decode, in FFmpeg's.
    const media::MediaErrorKind kind = ffmpeg.error().kind;
    if (sndfile_refusal && (kind == media::MediaErrorKind::InvalidMedia || kind == media::MediaErrorKind::Internal))
        return fail(std::move(*sndfile_refusal));
    return fail(ffmpeg.error().message);
}

}  // namespace tiberlin::platform::filedec
