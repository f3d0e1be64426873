#include "media/ffmpeg_decode_handle.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace tiberlin::media {

namespace {

constexpr float kS16Scale = 1.0f / 32768.0f;
constexpr double kS32Scale = 1.0 / 2147483648.0;

struct CodecContextFree {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};

MediaError decode_failed(std::string message, const char* step) {
    return MediaError{MediaErrorKind::DecodeFailed, std::move(message), step};
}

template <class Sample, class Scale>
void append_packed(const AVFrame& frame, std::size_t count, Scale scale, std::vector<float>& out) {
    const auto* values = reinterpret_cast<const Sample*>(frame.extended_data[0]);
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<float>(values[i] * scale));
}

template <class Sample, class Scale>
void append_planar(const AVFrame& frame, std::size_t samples, std::size_t channels, Scale scale,
                   std::vector<float>& out) {
    for (std::size_t i = 0; i < samples; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            out.push_back(static_cast<float>(reinterpret_cast<const Sample*>(frame.extended_data[c])[i] * scale));
}

// avformat_seek_file takes microseconds; positions past its range stay at
// its end rather than wrapping.
std::int64_t position_us(std::uint64_t position_ms) {
    constexpr std::uint64_t max_ms = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
    return position_ms >= max_ms ? std::numeric_limits<std::int64_t>::max()
                                 : static_cast<std::int64_t>(position_ms * 1000);
}

}  // namespace

MediaResult<void> append_frame_samples(const AVFrame& frame, std::vector<float>& out) {
    if (frame.nb_samples <= 0 || frame.ch_layout.nb_channels <= 0) return {};
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    switch (format) {
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            break;
        default: {
            const char* name = av_get_sample_fmt_name(format);
            return media_fail(decode_failed(fmt::format("Unsupported {} sample format: \"{}\"",
                                                        planar ? "planar" : "packed", name ? name : "none"),
                                            "frame conversion"));
        }
    }
    const auto samples = static_cast<std::size_t>(frame.nb_samples);
    const auto channels = static_cast<std::size_t>(frame.ch_layout.nb_channels);
    const auto width = static_cast<std::size_t>(av_get_bytes_per_sample(format));
    // Every plane (one, when packed) must hold what the frame claims.
    const std::size_t planes = planar ? channels : 1;
    const std::size_t plane_bytes = samples * width * (planar ? 1 : channels);
    bool readable = frame.extended_data != nullptr && frame.linesize[0] >= 0 &&
                    static_cast<std::size_t>(frame.linesize[0]) >= plane_bytes;
    for (std::size_t p = 0; readable && p < planes; ++p) readable = frame.extended_data[p] != nullptr;
    if (!readable) return media_fail(decode_failed("Decoded frame is smaller than its sample count", "frame conversion"));

    out.reserve(out.size() + samples * channels);
    switch (format) {
        case AV_SAMPLE_FMT_S16: append_packed<std::int16_t>(frame, samples * channels, kS16Scale, out); break;
        case AV_SAMPLE_FMT_S32: append_packed<std::int32_t>(frame, samples * channels, kS32Scale, out); break;
        case AV_SAMPLE_FMT_FLT: append_packed<float>(frame, samples * channels, 1.0f, out); break;
        case AV_SAMPLE_FMT_S16P: append_planar<std::int16_t>(frame, samples, channels, kS16Scale, out); break;
        case AV_SAMPLE_FMT_S32P: append_planar<std::int32_t>(frame, samples, channels, kS32Scale, out); break;
        case AV_SAMPLE_FMT_FLTP: append_planar<float>(frame, samples, channels, 1.0f, out); break;
        default: break;
    }
    return {};
}

struct DecodeHandle::State {
    std::vector<float> pending;
    std::size_t pending_head = 0;  // the oldest sample of `pending` not yet handed out
    std::optional<std::string> codec_name;
    FfmpegInput input;
    std::unique_ptr<AVCodecContext, CodecContextFree> decoder;
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::unique_ptr<AVFrame, FrameFree> frame;
    std::size_t stream_index = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    bool finished = false;
    bool eof_sent = false;
    int read_errors = 0;
    // After seek_to_frame: the first frame to hand out; earlier samples of
    // decoded frames are dropped.
    std::optional<std::int64_t> first_frame;
    std::vector<float> converted;

    std::size_t take_pending(std::span<float> dst) {
        const std::size_t count = std::min(dst.size(), pending.size() - pending_head);
        std::copy_n(pending.begin() + static_cast<std::ptrdiff_t>(pending_head), count, dst.begin());
        pending_head += count;
        if (pending_head == pending.size()) {
            pending.clear();
            pending_head = 0;
        }
        return count;
    }

    // How many leading samples of the decoded frame fall before `first_frame`.
    std::size_t samples_to_drop(const AVFrame& decoded, std::size_t converted_count) {
        if (!first_frame) return 0;
        const std::int64_t timestamp = decoded.best_effort_timestamp;
        if (timestamp == AV_NOPTS_VALUE) {
            first_frame.reset();
            return 0;
        }
        const AVStream* stream = input.get()->streams[stream_index];
        const std::int64_t start =
            av_rescale_q(timestamp, stream->time_base, AVRational{1, static_cast<int>(sample_rate)});
        if (start >= *first_frame) {
            first_frame.reset();
            return 0;
        }
        const auto drop_frames = static_cast<std::uint64_t>(*first_frame - start);
        const std::uint64_t frame_count = converted_count / channels;
        if (drop_frames >= frame_count) return converted_count;
        first_frame.reset();
        return static_cast<std::size_t>(drop_frames) * channels;
    }
};

DecodeHandle::DecodeHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
DecodeHandle::DecodeHandle(DecodeHandle&&) noexcept = default;
DecodeHandle& DecodeHandle::operator=(DecodeHandle&&) noexcept = default;
DecodeHandle::~DecodeHandle() = default;

MediaResult<DecodeHandle> DecodeHandle::open(FfmpegInput input, const std::string& label) {
    AVFormatContext* context = input.get();
    const int best = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (best < 0)
        return media_fail(MediaErrorKind::NoAudioStream, fmt::format("No audio stream found in '{}'", label));
    const AVStream* stream = context->streams[best];
    const AVCodecParameters* parameters = stream->codecpar;

    auto state = std::make_unique<State>();
    state->stream_index = static_cast<std::size_t>(best);
    const char* name = avcodec_get_name(parameters->codec_id);
    if (name != nullptr && *name != '\0') state->codec_name = name;

    auto context_failed = [](int code) {
        return media_fail(MediaError{MediaErrorKind::UnsupportedCodec,
                                     fmt::format("Could not create decoder context: {}", ffmpeg_error_text(code)),
                                     "avcodec_parameters_to_context"});
    };
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) return context_failed(AVERROR_DECODER_NOT_FOUND);
    state->decoder.reset(avcodec_alloc_context3(codec));
    if (!state->decoder) return context_failed(AVERROR(ENOMEM));
    if (const int code = avcodec_parameters_to_context(state->decoder.get(), parameters); code < 0)
        return context_failed(code);
    state->decoder->pkt_timebase = stream->time_base;
    if (const int code = avcodec_open2(state->decoder.get(), codec, nullptr); code < 0)
        return media_fail(MediaError{MediaErrorKind::UnsupportedCodec,
                                     fmt::format("Could not open audio decoder: {}", ffmpeg_error_text(code)),
                                     "avcodec_open2"});

    const int rate = state->decoder->sample_rate;
    const int channels = state->decoder->ch_layout.nb_channels;
    if (rate <= 0 || channels <= 0 || channels > std::numeric_limits<std::uint16_t>::max())
        return media_fail(MediaErrorKind::InvalidMedia, "Audio stream has invalid sample rate or channel count");
    state->sample_rate = static_cast<std::uint32_t>(rate);
    state->channels = static_cast<std::uint16_t>(channels);

    state->packet.reset(av_packet_alloc());
    state->frame.reset(av_frame_alloc());
    if (!state->packet || !state->frame)
        return media_fail(MediaErrorKind::Internal, "Could not allocate FFmpeg packet or frame");
    state->input = std::move(input);
    return DecodeHandle(std::move(state));
}

MediaResult<std::size_t> DecodeHandle::decode_next(std::span<float> dst) {
    State& s = *state_;
    if (dst.empty()) return 0;
    std::size_t written = s.take_pending(dst);
    if (written == dst.size()) return written;
    if (s.finished) return written;

    AVCodecContext* decoder = s.decoder.get();
    for (;;) {
        const int received = avcodec_receive_frame(decoder, s.frame.get());
        if (received >= 0) {
            s.converted.clear();
            MediaResult<void> converted = append_frame_samples(*s.frame, s.converted);
            const std::size_t drop = converted ? s.samples_to_drop(*s.frame, s.converted.size()) : 0;
            av_frame_unref(s.frame.get());
            if (!converted) return media_fail(std::move(converted.error()));
            const std::span<const float> fresh = std::span<const float>(s.converted).subspan(drop);
            const std::size_t fits = std::min(fresh.size(), dst.size() - written);
            std::copy_n(fresh.begin(), fits, dst.begin() + static_cast<std::ptrdiff_t>(written));
            written += fits;
            s.pending.insert(s.pending.end(), fresh.begin() + static_cast<std::ptrdiff_t>(fits), fresh.end());
            if (written == dst.size()) return written;
            continue;
        }
        if (received == AVERROR(EAGAIN)) {
            const int read = av_read_frame(s.input.get(), s.packet.get());
            if (read >= 0) {
                s.read_errors = 0;
                if (static_cast<std::size_t>(s.packet->stream_index) != s.stream_index) {
                    av_packet_unref(s.packet.get());
                    continue;
                }
                const int sent = avcodec_send_packet(decoder, s.packet.get());
                av_packet_unref(s.packet.get());
                if (sent < 0)
                    return media_fail(decode_failed(
                        fmt::format("Decoder send_packet failed: {}", ffmpeg_error_text(sent)), "avcodec_send_packet"));
                continue;
            }
            // A failed read is skipped, but one that keeps failing ends the
            // input as its end would.
            if (read != AVERROR_EOF && ++s.read_errors < kMaxConsecutiveReadErrors) continue;
            if (s.eof_sent) {
                s.finished = true;
                return written;
            }
            const int sent = avcodec_send_packet(decoder, nullptr);
            if (sent < 0)
                return media_fail(decode_failed(fmt::format("Decoder send_eof failed: {}", ffmpeg_error_text(sent)),
                                                "avcodec_send_packet(eof)"));
            s.eof_sent = true;
            continue;
        }
        if (received == AVERROR_EOF) {
            s.finished = true;
            return written;
        }
        return media_fail(decode_failed(fmt::format("Decoder receive_frame failed: {}", ffmpeg_error_text(received)),
                                        "avcodec_receive_frame"));
    }
}

MediaResult<void> DecodeHandle::seek(std::uint64_t position_ms) {
    State& s = *state_;
    const int code = avformat_seek_file(s.input.get(), -1, std::numeric_limits<std::int64_t>::min(),
                                        position_us(position_ms), std::numeric_limits<std::int64_t>::max(), 0);
    if (code < 0)
        return media_fail(MediaError{MediaErrorKind::SeekFailed,
                                     fmt::format("FFmpeg seek failed: {}", ffmpeg_error_text(code)),
                                     "avformat_seek_file"});
    avcodec_flush_buffers(s.decoder.get());
    s.pending.clear();
    s.pending_head = 0;
    s.finished = false;
    s.eof_sent = false;
    s.read_errors = 0;
    s.first_frame.reset();
    return {};
}

MediaResult<void> DecodeHandle::seek_to_frame(std::uint64_t frame) {
    const std::uint64_t rate = state_->sample_rate;
    // The millisecond at or before the frame, so that the frame is decoded.
    const std::uint64_t position_ms = frame / rate * 1000 + (frame % rate) * 1000 / rate;
    MediaResult<void> moved = seek(position_ms);
    if (!moved) return moved;
    constexpr auto max_frame = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    state_->first_frame = static_cast<std::int64_t>(std::min(frame, max_frame));
    return {};
}

MediaStreamInfo DecodeHandle::stream_info() const {
    MediaStreamInfo info;
    info.index = state_->stream_index;
    info.kind = MediaStreamKind::Audio;
    info.codec_name = state_->codec_name;
    info.sample_rate = state_->sample_rate;
    info.channels = state_->channels;
    return info;
}

std::uint32_t DecodeHandle::sample_rate() const { return state_->sample_rate; }
std::uint16_t DecodeHandle::channels() const { return state_->channels; }

std::optional<std::uint64_t> DecodeHandle::duration_frames() const {
    const AVFormatContext* context = state_->input.get();
    const AVStream* stream = context->streams[state_->stream_index];
    const AVRational per_frame{1, static_cast<int>(state_->sample_rate)};
    std::int64_t frames = -1;
    if (stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0)
        frames = av_rescale_q(stream->duration, stream->time_base, per_frame);
    else if (context->duration > 0)
        frames = av_rescale_q(context->duration, AV_TIME_BASE_Q, per_frame);
    if (frames <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(frames);
}

bool DecodeHandle::duration_is_estimate() const {
    return state_->input.get()->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
}

}  // namespace tiberlin::media
