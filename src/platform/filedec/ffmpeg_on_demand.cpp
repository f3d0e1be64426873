// libavformat and libavcodec are opened the first time the engine calls into
// them, not when the process starts. Their dependencies are over a hundred
// libraries (codecs, network and crypto libraries, image libraries): loading
// and relocating them, and the sanitizer's scan of their data at exit, were
// most of what a start and an exit of the engine cost, and an engine that
// never decodes media never needs them. Every function the engine calls in
// the two libraries is defined here and forwards to the library's own; the
// definitions are checked against the libraries' headers by the compiler. A
// program that links the libraries as well (the tests) forwards to the copies
// already loaded.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavformat/version.h>
#include <libavutil/error.h>
#include <libavutil/macros.h>
}

#include "diagnostics/logging.hpp"
#include "util/on_demand_library.hpp"

namespace tiberlin::platform::filedec {
namespace {

// The libraries of the major versions the engine was built against.
constexpr const char* kAvformatLibrary = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* kAvcodecLibrary = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);

struct OnDemandFfmpeg {
    decltype(&::av_find_best_stream) av_find_best_stream;
    decltype(&::av_read_frame) av_read_frame;
    decltype(&::avformat_alloc_context) avformat_alloc_context;
    decltype(&::avformat_close_input) avformat_close_input;
    decltype(&::avformat_find_stream_info) avformat_find_stream_info;
    decltype(&::avformat_open_input) avformat_open_input;
    decltype(&::avformat_seek_file) avformat_seek_file;
    decltype(&::avio_alloc_context) avio_alloc_context;
    decltype(&::avio_context_free) avio_context_free;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_packet_unref) av_packet_unref;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_find_decoder) avcodec_find_decoder;
    decltype(&::avcodec_flush_buffers) avcodec_flush_buffers;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_get_name) avcodec_get_name;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame;
    decltype(&::avcodec_send_packet) avcodec_send_packet;
};

// A library that cannot be opened (a broken installation) leaves the table
// empty: every media file then fails to open with the loader's reason in the
// log, and the engine goes on running its show without media.
void ffmpeg_on_demand_failed(const char* what, const char* reason) {
    diagnostics::logger("tiberlin::platform::filedec")
        ->error("Cannot load {}: {}; media files cannot be decoded", what, reason ? reason : "unknown error");
}

template <typename Function>
bool ffmpeg_on_demand_find(void* library, const char* name, Function& slot) {
    return util::on_demand::find(library, name, slot, ffmpeg_on_demand_failed);
}

OnDemandFfmpeg ffmpeg_on_demand_load() {
    void* format = util::on_demand::open(kAvformatLibrary, ffmpeg_on_demand_failed);
    void* codec = format ? util::on_demand::open(kAvcodecLibrary, ffmpeg_on_demand_failed) : nullptr;
    if (!codec) return {};
    OnDemandFfmpeg f{};
    // All or nothing: a table with a gap would fail half way through a file.
    const bool found = ffmpeg_on_demand_find(format, "av_find_best_stream", f.av_find_best_stream) &
                       ffmpeg_on_demand_find(format, "av_read_frame", f.av_read_frame) &
                       ffmpeg_on_demand_find(format, "avformat_alloc_context", f.avformat_alloc_context) &
                       ffmpeg_on_demand_find(format, "avformat_close_input", f.avformat_close_input) &
                       ffmpeg_on_demand_find(format, "avformat_find_stream_info", f.avformat_find_stream_info) &
                       ffmpeg_on_demand_find(format, "avformat_open_input", f.avformat_open_input) &
                       ffmpeg_on_demand_find(format, "avformat_seek_file", f.avformat_seek_file) &
                       ffmpeg_on_demand_find(format, "avio_alloc_context", f.avio_alloc_context) &
                       ffmpeg_on_demand_find(format, "avio_context_free", f.avio_context_free) &
                       ffmpeg_on_demand_find(codec, "av_packet_alloc", f.av_packet_alloc) &
                       ffmpeg_on_demand_find(codec, "av_packet_free", f.av_packet_free) &
                       ffmpeg_on_demand_find(codec, "av_packet_unref", f.av_packet_unref) &
                       ffmpeg_on_demand_find(codec, "avcodec_alloc_context3", f.avcodec_alloc_context3) &
                       ffmpeg_on_demand_find(codec, "avcodec_find_decoder", f.avcodec_find_decoder) &
                       ffmpeg_on_demand_find(codec, "avcodec_flush_buffers", f.avcodec_flush_buffers) &
                       ffmpeg_on_demand_find(codec, "avcodec_free_context", f.avcodec_free_context) &
                       ffmpeg_on_demand_find(codec, "avcodec_get_name", f.avcodec_get_name) &
                       ffmpeg_on_demand_find(codec, "avcodec_open2", f.avcodec_open2) &
                       ffmpeg_on_demand_find(codec, "avcodec_parameters_to_context", f.avcodec_parameters_to_context) &
                       ffmpeg_on_demand_find(codec, "avcodec_receive_frame", f.avcodec_receive_frame) &
                       ffmpeg_on_demand_find(codec, "avcodec_send_packet", f.avcodec_send_packet);
    return found ? f : OnDemandFfmpeg{};
}

// Loaded once, by the first caller; the callers after it read the table
// without a lock.
const OnDemandFfmpeg& ffmpeg() {
    static const OnDemandFfmpeg loaded = ffmpeg_on_demand_load();
    return loaded;
}

template <auto Slot, typename... Args>
auto on_demand_call_or(Args... args) {
    return util::on_demand::call_or<ffmpeg, Slot>(args...);
}

template <auto Slot, typename... Args>
void on_demand_call(Args... args) {
    util::on_demand::call<ffmpeg, Slot>(args...);
}

}  // namespace
}  // namespace tiberlin::platform::filedec

using tiberlin::platform::filedec::on_demand_call;
using tiberlin::platform::filedec::on_demand_call_or;
using tiberlin::platform::filedec::OnDemandFfmpeg;

extern "C" {

int av_find_best_stream(AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                        const AVCodec** decoder_ret, int flags) {
    return on_demand_call_or<&OnDemandFfmpeg::av_find_best_stream>(AVERROR_STREAM_NOT_FOUND, ic, type, wanted_stream_nb,
                                                                   related_stream, decoder_ret, flags);
}

int av_read_frame(AVFormatContext* s, AVPacket* pkt) {
    return on_demand_call_or<&OnDemandFfmpeg::av_read_frame>(AVERROR(ENOSYS), s, pkt);
}

AVFormatContext* avformat_alloc_context(void) {
    return on_demand_call_or<&OnDemandFfmpeg::avformat_alloc_context>(nullptr);
}

void avformat_close_input(AVFormatContext** s) { on_demand_call<&OnDemandFfmpeg::avformat_close_input>(s); }

int avformat_find_stream_info(AVFormatContext* ic, AVDictionary** options) {
    return on_demand_call_or<&OnDemandFfmpeg::avformat_find_stream_info>(AVERROR(ENOSYS), ic, options);
}

int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options) {
    return on_demand_call_or<&OnDemandFfmpeg::avformat_open_input>(AVERROR(ENOSYS), ps, url, fmt, options);
}

int avformat_seek_file(AVFormatContext* s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags) {
    return on_demand_call_or<&OnDemandFfmpeg::avformat_seek_file>(AVERROR(ENOSYS), s, stream_index, min_ts, ts, max_ts,
                                                                  flags);
}

AVIOContext* avio_alloc_context(unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                                int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                                int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                                int64_t (*seek)(void* opaque, int64_t offset, int whence)) {
    return on_demand_call_or<&OnDemandFfmpeg::avio_alloc_context>(nullptr, buffer, buffer_size, write_flag, opaque,
                                                                  read_packet, write_packet, seek);
}

void avio_context_free(AVIOContext** s) { on_demand_call<&OnDemandFfmpeg::avio_context_free>(s); }

AVPacket* av_packet_alloc(void) { return on_demand_call_or<&OnDemandFfmpeg::av_packet_alloc>(nullptr); }

void av_packet_free(AVPacket** pkt) { on_demand_call<&OnDemandFfmpeg::av_packet_free>(pkt); }

void av_packet_unref(AVPacket* pkt) { on_demand_call<&OnDemandFfmpeg::av_packet_unref>(pkt); }

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
    return on_demand_call_or<&OnDemandFfmpeg::avcodec_alloc_context3>(nullptr, codec);
}

const AVCodec* avcodec_find_decoder(enum AVCodecID id) {
    return on_demand_call_or<&OnDemandFfmpeg::avcodec_find_decoder>(nullptr, id);
}

void avcodec_flush_buffers(AVCodecContext* avctx) { on_demand_call<&OnDemandFfmpeg::avcodec_flush_buffers>(avctx); }

void avcodec_free_context(AVCodecContext** avctx) { on_demand_call<&OnDemandFfmpeg::avcodec_free_context>(avctx); }

const char* avcodec_get_name(enum AVCodecID id) {
    return on_demand_call_or<&OnDemandFfmpeg::avcodec_get_name>("unknown", id);
}

int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
    return on_demand_call_or<&OnDemandFfmpeg::avcodec_open2>(AVERROR(ENOSYS), avctx, codec, options);
}

int avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par) {
    return on_demand_call_or<&OnDemandFfmpeg::avcodec_parameters_to_context>(AVERROR(ENOSYS), codec, par);
}

int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
    return on_demand_call_or<&OnDemandFfmpeg::avcodec_receive_frame>(AVERROR(ENOSYS), avctx, frame);
}

int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
    return on_demand_call_or<&OnDemandFfmpeg::avcodec_send_packet>(AVERROR(ENOSYS), avctx, avpkt);
}

}  // extern "C"
