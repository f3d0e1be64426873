#include "media/ffmpeg_probe.hpp"

#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include "media/ffmpeg_input.hpp"

namespace tiberlin::media {

namespace {

struct NamedLayout {
    std::string_view name;
    int channels;
    std::uint64_t mask;
};

// Searched from the top; the masks are FFmpeg's layouts of these names.
constexpr NamedLayout kNamedLayouts[] = {
    {"Mono", 1, AV_CH_LAYOUT_MONO},
    {"Stereo", 2, AV_CH_LAYOUT_STEREO},
    {"3.0", 3, AV_CH_LAYOUT_SURROUND},
    {"4.0", 4, AV_CH_LAYOUT_4POINT0},
    {"Quad", 4, AV_CH_LAYOUT_QUAD},
    {"2.2", 4, AV_CH_LAYOUT_2_2},
    {"5.0", 5, AV_CH_LAYOUT_5POINT0},
    {"5.1", 6, AV_CH_LAYOUT_5POINT1},
    {"5.0 (back)", 5, AV_CH_LAYOUT_5POINT0_BACK},
    {"5.1 (back)", 6, AV_CH_LAYOUT_5POINT1_BACK},
    {"6.0", 6, AV_CH_LAYOUT_6POINT0},
    {"6.1", 7, AV_CH_LAYOUT_6POINT1},
    {"7.0", 7, AV_CH_LAYOUT_7POINT0},
    {"7.1", 8, AV_CH_LAYOUT_7POINT1},
    {"Octagonal", 8, AV_CH_LAYOUT_OCTAGONAL},
};

MediaStreamKind probe_stream_kind(AVMediaType type) {
    switch (type) {
        case AVMEDIA_TYPE_AUDIO: return MediaStreamKind::Audio;
        case AVMEDIA_TYPE_VIDEO: return MediaStreamKind::Video;
        case AVMEDIA_TYPE_SUBTITLE: return MediaStreamKind::Subtitle;
        case AVMEDIA_TYPE_DATA: return MediaStreamKind::Data;
        default: return MediaStreamKind::Other;
    }
}

template <class Narrow>
std::optional<Narrow> probe_positive(std::int64_t value) {
    if (value <= 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<Narrow>::max()) return std::nullopt;
    return static_cast<Narrow>(value);
}

// duration × time base in ms, truncated; none when it is not a sensible
// count of milliseconds.
std::optional<std::uint64_t> stream_duration_ms(const AVStream& stream) {
    if (stream.duration <= 0 || stream.time_base.den <= 0) return std::nullopt;
    const double ms = static_cast<double>(stream.duration) * stream.time_base.num / stream.time_base.den * 1000.0;
    if (!(ms >= 0.0) || ms >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(ms);
}

MediaStreamInfo describe_stream(const AVStream& stream) {
    const AVCodecParameters& parameters = *stream.codecpar;
    MediaStreamInfo info;
    info.index = static_cast<std::size_t>(stream.index);
    info.kind = probe_stream_kind(parameters.codec_type);
    const char* codec = avcodec_get_name(parameters.codec_id);
    if (codec != nullptr && *codec != '\0') info.codec_name = codec;
    if (const AVDictionaryEntry* language = av_dict_get(stream.metadata, "language", nullptr, 0))
        info.language = language->value;
    info.duration_ms = stream_duration_ms(stream);
    if (info.kind == MediaStreamKind::Audio) {
        info.sample_rate = probe_positive<std::uint32_t>(parameters.sample_rate);
        info.channels = probe_positive<std::uint16_t>(parameters.ch_layout.nb_channels);
        if (const auto name = channel_layout_name(parameters.ch_layout.order == AV_CHANNEL_ORDER_NATIVE,
                                                  parameters.ch_layout.nb_channels, parameters.ch_layout.u.mask))
            info.channel_layout_name = std::string(*name);
    } else if (info.kind == MediaStreamKind::Video) {
        info.width = probe_positive<std::uint32_t>(parameters.width);
        info.height = probe_positive<std::uint32_t>(parameters.height);
    }
    return info;
}

}  // namespace

std::optional<std::string_view> channel_layout_name(bool native_order, int channels, std::uint64_t mask) {
    if (!native_order || channels < 1) return std::nullopt;
    for (const NamedLayout& layout : kNamedLayouts)
        if (layout.channels == channels && layout.mask == mask) return layout.name;
    return std::nullopt;
}

MediaResult<MediaInfo> FfmpegProbeBackend::probe(const std::filesystem::path& path) {
    if (MediaResult<void> checked = check_media_path(path); !checked) return media_fail(std::move(checked.error()));
    MediaResult<FfmpegInput> input = open_ffmpeg_file(path);
    if (!input) return media_fail(std::move(input.error()));
    const AVFormatContext& context = *input->get();

    MediaInfo info;
    info.path = path;
    if (context.duration >= 1) info.duration_ms = static_cast<std::uint64_t>(context.duration / 1000.0);
    if (context.iformat != nullptr && context.iformat->name != nullptr && *context.iformat->name != '\0')
        info.container = context.iformat->name;
    info.streams.reserve(context.nb_streams);
    for (unsigned i = 0; i < context.nb_streams; ++i) info.streams.push_back(describe_stream(*context.streams[i]));
    return info;
}

}  // namespace tiberlin::media
