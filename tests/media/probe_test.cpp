#include "media/probe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/ffmpeg_probe.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_print.hpp"

namespace tiberlin::media {
namespace {

namespace fs = std::filesystem;
using testing::MediaFixtures;

// Fields that are not set here, such as width, height and language, keep their defaults, so a
// whole-stream comparison expects them in that state.
MediaStreamInfo audio_stream(std::size_t index, std::string codec, std::uint32_t rate, std::uint16_t channels,
                             std::optional<std::string> layout, std::optional<std::uint64_t> duration_ms) {
    MediaStreamInfo s;
    s.index = index;
    s.kind = MediaStreamKind::Audio;
    s.codec_name = std::move(codec);
    s.sample_rate = rate;
    s.channels = channels;
    s.channel_layout_name = std::move(layout);
    s.duration_ms = duration_ms;
    return s;
}

TEST(MediaProbe, DescribesContainerDurationAndStreams) {
    MediaFixtures fx;
    FfmpegProbeBackend probe;
    struct Case {
        fs::path file;
        std::string container;
        std::uint64_t duration_ms;
        MediaStreamInfo stream;
    };
    const Case cases[] = {
        // A plain WAV header names no channel order, so no layout.
        {fx.tone_wav(), "wav", 2500, audio_stream(0, "pcm_s16le", 48000, 2, std::nullopt, 2500)},
        {fx.tone_flac(), "flac", 2500, audio_stream(0, "flac", 48000, 2, "Stereo", 2500)},
        {fx.six_flac(), "flac", 1000, audio_stream(0, "flac", 48000, 6, "5.1", 1000)},
        {fx.six_wav(), "wav", 1000, audio_stream(0, "pcm_s16le", 48000, 6, std::nullopt, 1000)},
        // ffmpeg takes a plain 6-channel WAV as 5.1 with back channels.
        {fx.ffmpeg("back.flac", {"-i", fx.six_wav().string(), "-c:a", "flac"}), "flac", 1000,
         audio_stream(0, "flac", 48000, 6, "5.1 (back)", 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        MediaResult<MediaInfo> info = probe.probe(c.file);
        // The result must be checked before the arrow is used on it, because reading the value of
        // a failed result is undefined. The error text is added to show why the file was refused.
        ASSERT_TRUE(info) << info.error().to_text();
        EXPECT_EQ(info->path, c.file);
        EXPECT_EQ(info->container, c.container);
        EXPECT_EQ(info->duration_ms, c.duration_ms);
        ASSERT_EQ(info->streams.size(), 1u);
        EXPECT_EQ(info->streams[0], c.stream);
    }
}

TEST(MediaProbe, AVideoHasAPictureStreamBesideItsSound) {
    MediaFixtures fx;
    // The picture is the first input and the sound the second, which gives the stream order
    // checked below. The language tag is set on the first audio stream only.
    const fs::path video =
        fx.ffmpeg("tagged.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-pix_fmt",
                                 "yuv420p", "-c:a", "aac", "-metadata:s:a:0", "language=deu", "-shortest"});
    FfmpegProbeBackend probe;
    MediaResult<MediaInfo> info = probe.probe(video);
    ASSERT_TRUE(info) << info.error().to_text();
    // This is FFmpeg's name for the whole family of formats that one demuxer reads; it does not
    // come from the file's extension.
    EXPECT_EQ(info->container, "mov,mp4,m4a,3gp,3g2,mj2");
    ASSERT_TRUE(info->duration_ms.has_value());
    // The sound cannot be cut at exactly one second: AAC packs 1024 samples to a frame, and 47
    // frames at 48000 Hz last about 1003 ms.
    EXPECT_NEAR(static_cast<double>(*info->duration_ms), 1000.0, 50.0);
    ASSERT_EQ(info->streams.size(), 2u);
    const MediaStreamInfo& picture = info->streams[0];
    EXPECT_EQ(picture.kind, MediaStreamKind::Video);
    EXPECT_EQ(picture.codec_name, "h264");
    EXPECT_EQ(picture.width, 64u);
    EXPECT_EQ(picture.height, 48u);
    // A value that makes no sense for the kind of stream is absent, not 0; the same holds for the
    // width of the sound stream below.
    EXPECT_EQ(picture.sample_rate, std::nullopt);
    EXPECT_EQ(picture.channels, std::nullopt);
    const MediaStreamInfo& sound = info->streams[1];
    // The index counts all streams of the file, so the only audio stream is number 1 and not 0.
    EXPECT_EQ(sound.index, 1u);
    EXPECT_EQ(sound.kind, MediaStreamKind::Audio);
    EXPECT_EQ(sound.codec_name, "aac");
    EXPECT_EQ(sound.sample_rate, 48000u);
    EXPECT_EQ(sound.channels, 1);
    EXPECT_EQ(sound.channel_layout_name, "Mono");
    EXPECT_EQ(sound.language, "deu");
    EXPECT_EQ(sound.width, std::nullopt);
    EXPECT_TRUE(sound.duration_ms.has_value());

    MediaResult<MediaInfo> silent = probe.probe(fx.video_without_sound());
    ASSERT_TRUE(silent);
    ASSERT_EQ(silent->streams.size(), 1u);
    EXPECT_EQ(silent->streams[0].kind, MediaStreamKind::Video);
}

TEST(MediaProbe, RefusesWhatFfmpegCannotOpen) {
    MediaFixtures fx;
    FfmpegProbeBackend probe;
    const fs::path missing = fx.path("missing.wav");
    // The text form puts the error kind in brackets before the message. A missing file has a kind
    // of its own and is not reported as invalid media.
    EXPECT_EQ(probe.probe(missing).error().to_text(), "[FileNotFound] File not found: " + missing.string());
    const fs::path random = fx.random_wav();
    const MediaError garbage = probe.probe(random).error();
    EXPECT_EQ(garbage.kind, MediaErrorKind::InvalidMedia);
    // Only the start is compared, because what follows the colon is the reason for the failure and
    // is not fixed by this test.
    EXPECT_TRUE(garbage.message.starts_with("FFmpeg could not open '" + random.string() + "': ")) << garbage.message;
    EXPECT_EQ(probe.probe(fx.dir()).error().message,
              "FFmpeg could not open '" + fx.dir().string() + "': not a regular file");
}

TEST(MediaProbe, NamesOnlyTheStandardLayoutsInNativeOrder) {
    // Each row holds a channel count and a mask with one bit for each channel. 5.1 is 0x60F and
    // 5.1 (back) is 0x3F: both have six bits and share the low four, but the last pair is 0x600 in
    // one and 0x30 in the other. Count alone therefore cannot give the name.
    const std::pair<const char*, std::pair<int, std::uint64_t>> rows[] = {
        {"Mono", {1, 0x4}},        {"Stereo", {2, 0x3}},      {"3.0", {3, 0x7}},         {"4.0", {4, 0x107}},
        {"Quad", {4, 0x33}},       {"2.2", {4, 0x603}},       {"5.0", {5, 0x607}},       {"5.1", {6, 0x60F}},
        {"5.0 (back)", {5, 0x37}}, {"5.1 (back)", {6, 0x3F}}, {"6.0", {6, 0x707}},       {"6.1", {7, 0x70F}},
        {"7.0", {7, 0x637}},       {"7.1", {8, 0x63F}},       {"Octagonal", {8, 0x737}},
    };
    for (const auto& [name, layout] : rows) {
        EXPECT_EQ(channel_layout_name(true, layout.first, layout.second), name);
        // The same channels in a custom order, or counted differently, are not named.
        EXPECT_EQ(channel_layout_name(false, layout.first, layout.second), std::nullopt) << name;
        EXPECT_EQ(channel_layout_name(true, layout.first + 1, layout.second), std::nullopt) << name;
    }
    // The mask 0x5 has two bits and so agrees with the count, but it is not one of the named
    // layouts.
    EXPECT_EQ(channel_layout_name(true, 2, 0x5), std::nullopt);
    EXPECT_EQ(channel_layout_name(true, 0, 0), std::nullopt);
}

// A probe that answers what the test says.
class ToldProbe final : public MediaProbeBackend {
public:
    explicit ToldProbe(MediaResult<MediaInfo> answer) : answer_(std::move(answer)) {}
    // The path is ignored and the stored answer is copied out, so the same probe can be asked
    // again about another file.
    MediaResult<MediaInfo> probe(const fs::path&) override { return answer_; }

private:
    MediaResult<MediaInfo> answer_;
};

// Without streams the info carries a duration only, which leaves no rate or channel count to be
// judged.
MediaInfo told_info(std::optional<std::uint64_t> duration_ms, std::vector<MediaStreamInfo> streams = {}) {
    MediaInfo info;
    info.duration_ms = duration_ms;
    info.streams = std::move(streams);
    return info;
}

const MediaError kProbeRefused{MediaErrorKind::InvalidMedia, "FFmpeg could not open 'x': told", std::nullopt};

TEST(MediaProbe, DurationFallsBackToTheAudioFileDecoder) {
    MediaFixtures fx;
    const fs::path wav = fx.tone_wav();
    EXPECT_EQ(probe_media_duration_ms(wav), 2500u);
    EXPECT_EQ(probe_media_duration_ms(fx.path("missing.wav")), std::nullopt);

    ToldProbe knows(told_info(1234));
    // The file does not exist, so 1234 can come only from the probe: a known duration is taken
    // without asking the decoder.
    EXPECT_EQ(probe_media_duration_ms(fx.path("missing.wav"), knows), 1234u);
    // No duration, a duration of 0 and a failed probe all count as not knowing. In each case the
    // decoder measures the tone and gives 2500.
    for (MediaResult<MediaInfo> answer :
         {MediaResult<MediaInfo>(told_info(std::nullopt)), MediaResult<MediaInfo>(told_info(0)),
          MediaResult<MediaInfo>(std::unexpected(kProbeRefused))}) {
        ToldProbe probe(answer);
        EXPECT_EQ(probe_media_duration_ms(wav, probe), 2500u);
        // Nothing, not 0, when neither knows.
        EXPECT_EQ(probe_media_duration_ms(fx.random_wav(), probe), std::nullopt);
    }
}

// What the decoders refuse has no length, whatever the probe read from the
// header: a cue that took it would wait that long.
TEST(MediaProbe, AFileClaimingWhatTheDecodersRefuseHasNoDuration) {
    MediaFixtures fx;
    const fs::path wav = fx.tone_wav();
    // This is 86,400,000 ms and the longest duration accepted: exactly a day passes, a day and a
    // second does not.
    constexpr std::uint64_t kDay = 24ull * 3600 * 1000;
    // An empty length means refused. The file handed over is the good 2500 ms tone throughout, so
    // an empty result also shows that a refused claim does not fall back to the decoder. A single
    // stream over the limit is enough, even when the container says 1000 ms, and 64 channels pass
    // where 65 do not.
    struct Case {
        const char* name;
        MediaInfo told;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"one hertz", told_info(96'000'000, {audio_stream(0, "pcm_u8", 1, 1, std::nullopt, 96'000'000)}), {}},
        {"too fast", told_info(1000, {audio_stream(0, "pcm_s16le", 768'000, 2, std::nullopt, 1000)}), {}},
        {"65 channels", told_info(1000, {audio_stream(0, "pcm_s16le", 48000, 65, std::nullopt, 1000)}), {}},
        {"a day and a second", told_info(kDay + 1000), {}},
        {"a stream of a day and a second", told_info(1000, {audio_stream(0, "aac", 48000, 2, {}, kDay + 1000)}), {}},
        {"beyond every clock", told_info(~0ull), {}},
        {"a day", told_info(kDay, {audio_stream(0, "pcm_s16le", 8000, 64, std::nullopt, kDay)}), kDay},
        {"rate unknown", told_info(1500, {audio_stream(0, "aac", 0, 2, std::nullopt, std::nullopt)}), 1500},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rate of 0 is how the probe says it does not know.
        for (MediaStreamInfo& stream : c.told.streams)
            if (stream.sample_rate == 0u) stream.sample_rate.reset();
        ToldProbe probe(c.told);
        EXPECT_EQ(probe_media_duration_ms(wav, probe), c.length);
    }
    // Through FFmpeg: a header of 96,000 one-hertz frames, and one whose data
    // length claims 111 hours of a short file (FFmpeg measures the file).
    const fs::path slow = fx.bytes("one-hertz.wav", MediaFixtures::claimed_wav(1, 1, 8, 96000));
    // One channel of 8 bits is one byte a frame, so 96,000 bytes at 1 Hz last 96,000 seconds, more
    // than the 86,400 of a day.
    EXPECT_EQ(probe_media_duration_ms(slow), std::nullopt);
    // 0xC0000000 is 3,221,225,472 bytes; at 8000 bytes a second that claims about 402,653 seconds.
    const fs::path days = fx.bytes("days.wav", MediaFixtures::claimed_wav(1, 8000, 8, 0xC0000000u));
    EXPECT_EQ(probe_media_duration_ms(days), std::nullopt);
}

TEST(MediaProbe, ChannelCountFallsBackToTheAudioFileDecoder) {
    MediaFixtures fx;
    const fs::path six = fx.six_wav();
    EXPECT_EQ(probe_audio_channel_count(six), 6u);
    EXPECT_EQ(probe_audio_channel_count(fx.random_wav()), std::nullopt);

    MediaStreamInfo picture;
    picture.kind = MediaStreamKind::Video;
    // The first audio stream has 4 channels, the second 2 and the file itself 6, so the number
    // returned tells which of them answered. The picture stream in front must be skipped.
    MediaStreamInfo quiet = audio_stream(1, "aac", 48000, 4, std::nullopt, std::nullopt);
    ToldProbe answers(told_info(1000, {picture, quiet, audio_stream(2, "aac", 48000, 2, std::nullopt, std::nullopt)}));
    EXPECT_EQ(probe_audio_channel_count(six, answers), 4u);  // the first audio stream

    // When the first audio stream has no count, the second one's 2 is not used in its place; the
    // decoder is asked and gives 6.
    quiet.channels.reset();
    for (MediaResult<MediaInfo> answer :
         {MediaResult<MediaInfo>(std::unexpected(kProbeRefused)), MediaResult<MediaInfo>(told_info(1000, {picture})),
          MediaResult<MediaInfo>(
              told_info(1000, {quiet, audio_stream(2, "aac", 48000, 2, std::nullopt, std::nullopt)}))}) {
        ToldProbe probe(answer);
        EXPECT_EQ(probe_audio_channel_count(six, probe), 6u);
        EXPECT_EQ(probe_audio_channel_count(fx.random_wav(), probe), std::nullopt);
        // A folder cannot be decoded either, so the fallback ends without an answer and not with
        // an error.
        EXPECT_EQ(probe_audio_channel_count(fx.dir(), probe), std::nullopt);
    }
}

}  // namespace
}  // namespace tiberlin::media
