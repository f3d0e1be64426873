/*
 * Adapts an FdReader to the engine's FFmpeg layer and presents the result as an AudioFileDecoder.
 * open_ffmpeg_decoder wraps the reader in a byte source, opens the container over it, then opens a
 * decode handle on that input; each step takes ownership of the one before. After that, the
 * decoder object translates between the handle's frame counts and the interface's durations, and
 * turns media errors into plain messages.
 */
#include "platform/filedec/ffmpeg_decoder.hpp"

#include <algorithm>
#include <climits>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "media/ffmpeg_decode_handle.hpp"
#include "media/ffmpeg_input.hpp"
#include "platform/filedec/duration.hpp"

namespace tiberlin::platform::filedec {

namespace {

// The file's bytes for FFmpeg, which buffers them itself.
class FdByteSource final : public media::ByteSource {
public:
    explicit FdByteSource(std::unique_ptr<FdReader> reader) : reader_(std::move(reader)) {}

    int read(std::uint8_t* buffer, int size) noexcept override {
        if (size <= 0) return 0;
        const std::int64_t got = reader_->read(buffer, static_cast<std::size_t>(size));
        if (got < 0) return AVERROR(EIO);
        // FFmpeg expects AVERROR_EOF at the end of the data, not a count of 0.
        if (got == 0) return AVERROR_EOF;
        return static_cast<int>(got);
    }

    std::int64_t seek(std::int64_t offset, int whence) noexcept override {
        // AVSEEK_SIZE is a question about the total size and must not move the position.
        if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(reader_->length());
        // AVSEEK_FORCE is a flag added to whence; FdReader::seek would refuse the combined value,
        // so it is masked off.
        const std::int64_t at = reader_->seek(offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(EINVAL) : at;
    }

private:
    std::unique_ptr<FdReader> reader_;
};

class FfmpegFileDecoder final : public AudioFileDecoder {
public:
    explicit FfmpegFileDecoder(media::DecodeHandle handle) : handle_(std::move(handle)) {}

    std::uint32_t sample_rate() const override { return handle_.sample_rate(); }
    std::uint16_t channels() const override { return handle_.channels(); }

    std::optional<std::chrono::nanoseconds> total_duration() const override {
        const std::optional<std::uint64_t> frames = handle_.duration_frames();
        if (!frames) return std::nullopt;
        return frames_to_duration(*frames, sample_rate());
    }
    bool duration_is_estimate() const override { return handle_.duration_is_estimate(); }

    Result<std::size_t> read(std::span<float> dst) override {
        // A partial frame at the end of dst is left untouched: 7 floats in stereo become a request
        // for 6.
        const std::size_t whole = dst.size() - dst.size() % channels();
        media::MediaResult<std::size_t> got = handle_.decode_next(dst.first(whole));
        if (!got) return fail(got.error().message);
        return *got;
    }

    Result<void> seek(std::chrono::nanoseconds position) override {
        // The position is rounded down to a frame, and a negative one becomes frame 0: 1.5 s at
        // 48000 Hz is frame 72000.
        media::MediaResult<void> moved = handle_.seek_to_frame(duration_to_frames(position, sample_rate()));
        if (!moved) return fail(moved.error().message);
        return {};
    }

private:
    media::DecodeHandle handle_;
};

}  // namespace

media::MediaResult<std::unique_ptr<AudioFileDecoder>> open_ffmpeg_decoder(std::unique_ptr<FdReader> reader,
                                                                          std::size_t read_buffer_bytes) {
    // Sizes under 4096, including 0, are raised to 4096; the upper bound keeps the value within
    // int.
    const int buffer_bytes = static_cast<int>(std::clamp<std::size_t>(read_buffer_bytes, 4096, INT_MAX / 2));
    media::MediaResult<media::FfmpegInput> input =
        media::open_ffmpeg_source(std::make_unique<FdByteSource>(std::move(reader)), "audio file", buffer_bytes);
    // The whole error is passed on, not just its message, because open_audio_file_decoder looks at
    // its kind to decide whether to report libsndfile's reason or FFmpeg's.
    if (!input) return media::media_fail(std::move(input.error()));
    media::MediaResult<media::DecodeHandle> handle = media::DecodeHandle::open(std::move(*input), "audio file");
    if (!handle) return media::media_fail(std::move(handle.error()));
    return std::unique_ptr<AudioFileDecoder>(new FfmpegFileDecoder(std::move(*handle)));
}

}  // namespace tiberlin::platform::filedec
