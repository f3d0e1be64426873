#include "media/probe.hpp"

#include <algorithm>
#include <chrono>

#include "audio/player.hpp"
#include "media/ffmpeg_probe.hpp"
#include "platform/filedec/decoder.hpp"
#include "platform/filedec/regular_file.hpp"

namespace tiberlin::media {

namespace {
constexpr std::size_t kProbeDecoderReadBufferBytes = 8192;

// A file the decoders would refuse has no length: a cue that took the one
// its header claims would wait that long.
bool claims_too_much(const MediaInfo& info) {
    const auto milliseconds = [](std::optional<std::uint64_t> ms) -> std::optional<std::chrono::nanoseconds> {
        if (!ms) return std::nullopt;
        // Beyond what nanoseconds count, it is beyond every limit.
        constexpr std::uint64_t kMostMs = std::chrono::nanoseconds::max().count() / 1'000'000;
        return std::chrono::milliseconds(std::min(*ms, kMostMs));
    };
    if (platform::filedec::claimed_format_refusal(std::nullopt, std::nullopt, milliseconds(info.duration_ms)))
        return true;
    return std::ranges::any_of(info.streams, [&](const MediaStreamInfo& stream) {
        return stream.kind == MediaStreamKind::Audio &&
               platform::filedec::claimed_format_refusal(stream.channels, stream.sample_rate,
                                                         milliseconds(stream.duration_ms));
    });
}

}  // namespace

std::optional<std::uint64_t> probe_media_duration_ms(const std::filesystem::path& path) {
    FfmpegProbeBackend probe;
    return probe_media_duration_ms(path, probe);
}

std::optional<std::uint64_t> probe_media_duration_ms(const std::filesystem::path& path, MediaProbeBackend& probe) {
    // A header whose data length the probe measures from the file's size
    // rather than believes: the decoders refuse the claim all the same.
    if (std::optional<platform::filedec::RegularFile> file = platform::filedec::RegularFile::open(path);
        file && platform::filedec::header_claim_refusal(file->fd()))
        return std::nullopt;
    if (MediaResult<MediaInfo> info = probe.probe(path); info) {
        // The decoders refuse it as well: asking them is no use.
        if (claims_too_much(*info)) return std::nullopt;
        if (info->duration_ms.value_or(0) != 0) return info->duration_ms;
    }
    const std::optional<std::chrono::nanoseconds> duration = audio::get_audio_duration(path);
    if (!duration) return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*duration).count());
}

std::optional<std::uint32_t> probe_audio_channel_count(const std::filesystem::path& path) {
    FfmpegProbeBackend probe;
    return probe_audio_channel_count(path, probe);
}

std::optional<std::uint32_t> probe_audio_channel_count(const std::filesystem::path& path, MediaProbeBackend& probe) {
    if (MediaResult<MediaInfo> info = probe.probe(path); info) {
        const auto audio = std::find_if(info->streams.begin(), info->streams.end(),
                                        [](const MediaStreamInfo& s) { return s.kind == MediaStreamKind::Audio; });
        if (audio != info->streams.end() && audio->channels) return *audio->channels;
    }
    std::optional<platform::filedec::RegularFile> file = platform::filedec::RegularFile::open(path);
    if (!file) return std::nullopt;
    platform::filedec::DecoderOptions options;
    options.read_buffer_bytes = kProbeDecoderReadBufferBytes;
    auto decoder = platform::filedec::open_audio_file_decoder(file->fd(), options);
    if (!decoder) return std::nullopt;
    return (*decoder)->channels();
}

}  // namespace tiberlin::media
