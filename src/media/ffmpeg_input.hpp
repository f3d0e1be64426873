#pragma once
// An open FFmpeg input (a demuxer over a file or over bytes from a source of
// our own), the checks made before a path is handed to FFmpeg, and FFmpeg's
// error codes as text. Shared by decoding, probing and the platform decoders.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "media/error.hpp"

struct AVFormatContext;
struct AVIOContext;

namespace tiberlin::media {

// FFmpeg's description of an error code, with the code: "Invalid data found
// when processing input (code -1094995529)".
std::string ffmpeg_error_text(int code);

// Where a custom input's bytes come from. Both calls answer in FFmpeg's
// terms and never throw (FFmpeg calls them through C).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`: the count, AVERROR_EOF at the end,
    // or another negative AVERROR code.
    virtual int read(std::uint8_t* buffer, int size) noexcept = 0;
    // Moves to `offset` (whence SEEK_SET, SEEK_CUR or SEEK_END) and answers
    // the new position; whence AVSEEK_SIZE asks for the total size. A
    // negative AVERROR code when it cannot.
    virtual std::int64_t seek(std::int64_t offset, int whence) noexcept = 0;
};

// An opened and analysed input; closing it closes the demuxer and then the
// custom I/O it read through.
class FfmpegInput {
public:
    FfmpegInput() = default;
    FfmpegInput(FfmpegInput&& other) noexcept;
    FfmpegInput& operator=(FfmpegInput&& other) noexcept;
    FfmpegInput(const FfmpegInput&) = delete;
    FfmpegInput& operator=(const FfmpegInput&) = delete;
    ~FfmpegInput();

    AVFormatContext* get() const { return context_; }

private:
    friend MediaResult<FfmpegInput> open_ffmpeg_source(std::unique_ptr<ByteSource>, std::string_view, int);
    friend MediaResult<FfmpegInput> open_ffmpeg_file(const std::filesystem::path&);
    void reset() noexcept;

    AVFormatContext* context_ = nullptr;
    AVIOContext* io_ = nullptr;
    std::unique_ptr<ByteSource> source_;
};

// The path's metadata can be read ("File not found: {}") and the path is
// UTF-8 ("Path is not valid UTF-8").
MediaResult<void> check_media_path(const std::filesystem::path& path);

// Opens and analyses a checked path: "FFmpeg could not open '{}': {}" of
// kind InvalidMedia, UnsupportedCodec or Internal by FFmpeg's error. Only
// regular files are opened (a FIFO would block the caller for good) and only
// through FFmpeg's file protocol, so a path never becomes a network address.
MediaResult<FfmpegInput> open_ffmpeg_file(const std::filesystem::path& path);

// Opens and analyses the bytes of `source` (content detection only);
// `label` stands for the input in the error message.
MediaResult<FfmpegInput> open_ffmpeg_source(std::unique_ptr<ByteSource> source, std::string_view label,
                                            int buffer_size);

}  // namespace tiberlin::media
