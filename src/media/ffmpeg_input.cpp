#include "media/ffmpeg_input.hpp"

#include <cstdarg>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "diagnostics/logging.hpp"
#include "util/utf8.hpp"

namespace tiberlin::media {

namespace {

int ffmpeg_input_read(void* opaque, std::uint8_t* buffer, int size) {
    return static_cast<ByteSource*>(opaque)->read(buffer, size);
}

std::int64_t ffmpeg_input_seek(void* opaque, std::int64_t offset, int whence) {
    return static_cast<ByteSource*>(opaque)->seek(offset, whence);
}

MediaErrorKind open_error_kind(int code) {
    if (code == AVERROR_INVALIDDATA) return MediaErrorKind::InvalidMedia;
    if (code == AVERROR_DECODER_NOT_FOUND) return MediaErrorKind::UnsupportedCodec;
    return MediaErrorKind::Internal;
}

MediaError open_error(std::string_view label, int code, const char* step) {
    return MediaError{open_error_kind(code),
                      fmt::format("FFmpeg could not open '{}': {}", label, ffmpeg_error_text(code)), step};
}

// Opens `url` (empty: the custom I/O set on `context`) and analyses it.
// Nested inputs (playlists, references inside a container) stay on local
// files too. On failure avformat_open_input frees the context (not the
// custom I/O).
std::optional<MediaError> open_and_analyse(AVFormatContext*& context, const char* url, std::string_view label) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int code = avformat_open_input(&context, url, nullptr, &options);
    av_dict_free(&options);
    if (code < 0) return open_error(label, code, "avformat_open_input");
    code = avformat_find_stream_info(context, nullptr);
    if (code < 0) return open_error(label, code, "avformat_find_stream_info");
    return std::nullopt;
}

// FFmpeg's own complaints (a damaged file can give hundreds) would go to
// standard error; they go to the log at debug level instead, since every
// failure that matters comes back as a MediaError.
void ffmpeg_log_line(void* object, int level, const char* format, va_list args) {
    static const diagnostics::Log log = diagnostics::logger("tiberlin::media::ffmpeg");
    if (level > av_log_get_level() || !log.enabled(diagnostics::LogLevel::debug)) return;
    char line[1024];
    int print_prefix = 1;
    va_list copy;
    va_copy(copy, args);
    const int written = av_log_format_line2(object, level, format, copy, line, sizeof line, &print_prefix);
    va_end(copy);
    if (written < 0) return;
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!text.empty()) log.write(diagnostics::LogLevel::debug, text);
}

void route_ffmpeg_log() {
    static std::once_flag routed;
    std::call_once(routed, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(&ffmpeg_log_line);
    });
}

}  // namespace

std::string ffmpeg_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0) return fmt::format("unknown error (code {})", code);
    return fmt::format("{} (code {})", text, code);
}

FfmpegInput::FfmpegInput(FfmpegInput&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      io_(std::exchange(other.io_, nullptr)),
      source_(std::move(other.source_)) {}

FfmpegInput& FfmpegInput::operator=(FfmpegInput&& other) noexcept {
    if (this != &other) {
        reset();
        context_ = std::exchange(other.context_, nullptr);
        io_ = std::exchange(other.io_, nullptr);
        source_ = std::move(other.source_);
    }
    return *this;
}

FfmpegInput::~FfmpegInput() { reset(); }

void FfmpegInput::reset() noexcept {
    if (context_ != nullptr) avformat_close_input(&context_);
    if (io_ != nullptr) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    source_.reset();
}

MediaResult<void> check_media_path(const std::filesystem::path& path) {
    std::error_code error;
    (void)std::filesystem::status(path, error);
    if (error) return media_fail(MediaErrorKind::FileNotFound, fmt::format("File not found: {}", path.string()));
    if (util::first_invalid_utf8(path.native()) != std::string_view::npos)
        return media_fail(MediaErrorKind::InvalidMedia, "Path is not valid UTF-8");
    return {};
}

MediaResult<FfmpegInput> open_ffmpeg_file(const std::filesystem::path& path) {
    route_ffmpeg_log();
    const std::string& text = path.native();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return media_fail(MediaError{MediaErrorKind::InvalidMedia,
                                     fmt::format("FFmpeg could not open '{}': not a regular file", text),
                                     "avformat_open_input"});

    FfmpegInput input;
    const std::string url = "file:" + text;
    if (auto failed = open_and_analyse(input.context_, url.c_str(), text)) return media_fail(std::move(*failed));
    return input;
}

MediaResult<FfmpegInput> open_ffmpeg_source(std::unique_ptr<ByteSource> source, std::string_view label,
                                            int buffer_size) {
    route_ffmpeg_log();
    FfmpegInput input;
    input.source_ = std::move(source);
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(buffer_size)));
    if (buffer == nullptr) return media_fail(open_error(label, AVERROR(ENOMEM), "avio_alloc_context"));
    input.io_ = avio_alloc_context(buffer, buffer_size, 0, input.source_.get(), &ffmpeg_input_read, nullptr,
                                   &ffmpeg_input_seek);
    if (input.io_ == nullptr) {
        av_free(buffer);
        return media_fail(open_error(label, AVERROR(ENOMEM), "avio_alloc_context"));
    }
    input.context_ = avformat_alloc_context();
    if (input.context_ == nullptr) return media_fail(open_error(label, AVERROR(ENOMEM), "avformat_alloc_context"));
    input.context_->pb = input.io_;
    input.context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (auto failed = open_and_analyse(input.context_, "", label)) return media_fail(std::move(*failed));
    return input;
}

}  // namespace tiberlin::media
