#include "media/ffmpeg_audio_decode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "media/ffmpeg_decode_handle.hpp"
#include "media/ffmpeg_input.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_print.hpp"
#include "support/whole_file_decode.hpp"

namespace tiberlin::media {
namespace {

namespace fs = std::filesystem;
using testing::decode_file_to_pcm_buffer;
using testing::MediaFixtures;

// Success gives an empty string, so comparing with a message checks in one step that the call
// failed and why.
std::string error_text(const MediaResult<void>& result) { return result ? "" : result.error().to_text(); }

template <class T>
std::string error_text(const MediaResult<T>& result) {
    return result ? "" : result.error().to_text();
}

// Every sample of the stream under `key`, read `block` samples at a time.
std::vector<float> read_all(FfmpegAudioDecodeBackend& backend, const std::string& key, std::size_t block) {
    // The block must not be zero: an empty buffer yields 0 samples, which this loop takes for the
    // end.
    std::vector<float> out;
    std::vector<float> buffer(block);
    for (;;) {
        MediaResult<std::size_t> got = backend.decode_next(key, buffer);
        // An ASSERT cannot be used in a function that returns a value. The failure is recorded
        // here, and the next line returns what was read so far.
        EXPECT_TRUE(got) << error_text(got);
        if (!got || *got == 0) return out;
        // Just the first *got entries belong to this call. The rest of the buffer may still hold
        // samples of an earlier one.
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

TEST(MediaDecode, ErrorsReadAsTheirKindAndMessage) {
    MediaFixtures fx;
    FfmpegAudioDecodeBackend backend;
    const fs::path missing = fx.path("missing.wav");
    EXPECT_EQ(error_text(backend.open_audio("a", missing)), "[FileNotFound] File not found: " + missing.string());

    const fs::path silent = fx.video_without_sound();
    EXPECT_EQ(error_text(backend.open_audio("a", silent)), "[NoAudioStream] No audio stream found in '" + silent.string() + "'");

    const fs::path random = fx.random_wav();
    const std::string refused = error_text(backend.open_audio("a", random));
    // The end of the message is FFmpeg's own wording, so the test fixes just the part before it.
    EXPECT_TRUE(refused.starts_with("[InvalidMedia] FFmpeg could not open '" + random.string() + "': ")) << refused;

    // The byte 0xFF cannot occur in UTF-8. The file exists but is empty, and the error is still
    // about the path.
    const fs::path not_utf8 = fx.bytes("bad-\xff-name.wav", "");
    EXPECT_EQ(error_text(backend.open_audio("a", not_utf8)), "[InvalidMedia] Path is not valid UTF-8");

    std::vector<float> buffer(16);
    // Calls that return a result report an unknown key as an error, while close lets it pass.
    for (const std::string& text : {error_text(backend.decode_next("nobody", buffer)),
                                    error_text(backend.stream_info("nobody")), error_text(backend.seek("nobody", 0))})
        EXPECT_EQ(text, "[Internal] Decode handle not found");
    backend.close("nobody");  // ignored

    const fs::path u8 = fx.wav_u8("u8.wav", 8000, 1, 4000);
    // Opening succeeds because the container and codec are fine. The sample format is refused when
    // the first samples are to be converted.
    ASSERT_TRUE(backend.open_audio("u8", u8));
    const MediaResult<std::size_t> unsupported = backend.decode_next("u8", buffer);
    EXPECT_EQ(error_text(unsupported), "[DecodeFailed] Unsupported packed sample format: \"u8\"");
    EXPECT_EQ(unsupported.error().kind, MediaErrorKind::DecodeFailed);
    // The underlying cause is kept beside the message, and the text form above leaves it out.
    EXPECT_TRUE(unsupported.error().source.has_value());
    EXPECT_EQ(error_text(decode_file_to_pcm_buffer(u8)), "[DecodeFailed] Unsupported packed sample format: \"u8\"");
}

TEST(MediaDecode, WithSourceReplacesTheStepAndStaysOutOfTheText) {
    MediaError error{MediaErrorKind::SeekFailed, "FFmpeg seek failed: x", std::nullopt};
    // The second source replaces the first instead of being chained to it.
    error = MediaError::with_source(MediaError::with_source(error, "first"), "second");
    EXPECT_EQ(error.source, "second");
    EXPECT_EQ(error.to_text(), "[SeekFailed] FFmpeg seek failed: x");
    const std::string_view names[] = {"FileNotFound",  "UnsupportedContainer", "UnsupportedCodec",
                                      "NoAudioStream", "DecodeFailed",         "SeekFailed",
                                      "BackendUnavailable", "InvalidMedia",    "Internal"};
    // The names are matched by number, so this list has to follow the order of the enumerators.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(media_error_kind_name(static_cast<MediaErrorKind>(k)), names[k]);
}

TEST(MediaDecode, SixteenBitSamplesScaleExactly) {
    MediaFixtures fx;
    // Every 16-bit value once, as stereo frames.
    std::vector<std::int16_t> all(65536);
    // The index becomes an int before the subtraction, so the result can go below zero: 0 gives
    // -32768 and 65535 gives 32767.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int16_t>(static_cast<int>(i) - 32768);
    const fs::path wav = fx.wav_s16("all.wav", 48000, 2, all);
    // The same samples as the sound of a video (interleaved s16 in MOV).
    const fs::path mov = fx.ffmpeg("all.mov", {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:duration=1", "-i",
                                               wav.string(), "-map", "0:v", "-map", "1:a", "-c:v", "libx264",
                                               "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
    for (const fs::path& file : {wav, mov}) {
        SCOPED_TRACE(file.string());
        MediaResult<PcmBuffer> pcm = decode_file_to_pcm_buffer(file);
        ASSERT_TRUE(pcm) << error_text(pcm);
        EXPECT_EQ(pcm->channels, 2);
        EXPECT_EQ(pcm->sample_rate, 48000u);
        ASSERT_EQ(pcm->samples.size(), all.size());
        // Exact equality is fair here: a 16-bit value fits in a float's 24-bit significand, and
        // dividing by a power of two changes just the exponent.
        for (std::size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(pcm->samples[i], static_cast<float>(all[i]) / 32768.0f) << "sample " << i;
        // The scale is 32768 for both signs, so the lowest value reaches -1 exactly and the
        // highest stops just short of 1.
        EXPECT_EQ(pcm->samples.front(), -1.0f);
        EXPECT_EQ(pcm->samples.back(), 32767.0f / 32768.0f);
    }
}

TEST(MediaDecode, WideIntegerSamplesConvertToFloat) {
    MediaFixtures fx;
    // Both extremes, zero, one half (2^30 of 2^31), a small negative value, and one whose low byte
    // is zero, so that 24-bit storage keeps it whole. The six values make three stereo frames.
    const std::vector<std::int32_t> values = {std::numeric_limits<std::int32_t>::max(),
                                              std::numeric_limits<std::int32_t>::min(), 0, 1 << 30, -(1 << 20), 0x12345600};
    const fs::path s32 = fx.wav_s32("s32.wav", 48000, 2, 32, values);
    const fs::path s24 = fx.wav_s32("s24.wav", 48000, 2, 24, values);
    const fs::path flac24 = fx.ffmpeg("s24.flac", {"-i", s24.string(), "-c:a", "flac"});
    struct Case {
        fs::path file;
        std::int32_t mask;  // the bits the file keeps
    };
    // Storing 24 bits drops the low byte, so the largest value 0x7FFFFFFF comes back as
    // 0x7FFFFF00. A mask of -1 keeps the full 32 bits.
    for (const Case& c : {Case{s32, -1}, Case{s24, ~0xFF}, Case{flac24, ~0xFF}}) {
        SCOPED_TRACE(c.file.string());
        MediaResult<PcmBuffer> pcm = decode_file_to_pcm_buffer(c.file);
        ASSERT_TRUE(pcm) << error_text(pcm);
        ASSERT_EQ(pcm->samples.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(pcm->samples[i], (values[i] & c.mask) / 2147483648.0, 1e-9) << "sample " << i;
        // The loose tolerance is for the 24-bit files, whose largest value lies about 1.2e-7 below
        // 1.
        EXPECT_NEAR(pcm->samples[0], 1.0, 1e-6);
        EXPECT_EQ(pcm->samples[1], -1.0f);
    }
    MediaResult<PcmBuffer> max_only = decode_file_to_pcm_buffer(s32);
    ASSERT_TRUE(max_only);
    // With the full 32 bits the largest value is less than 5e-10 below 1, so a much tighter bound
    // holds.
    EXPECT_NEAR(max_only->samples[0], 1.0, 1e-9);
}

TEST(MediaDecode, SmallBuffersYieldTheSameSequenceAsOneLargeRead) {
    MediaFixtures fx;
    for (const fs::path& file : {fx.tone_wav(), fx.tone_flac()}) {
        SCOPED_TRACE(file.string());
        FfmpegAudioDecodeBackend backend;
        ASSERT_TRUE(backend.open_audio("large", file));
        // Both keys are open on the same file at once, so this also needs the two streams to keep
        // separate positions.
        ASSERT_TRUE(backend.open_audio("small", file));
        const std::vector<float> large = read_all(backend, "large", 1 << 20);
        const std::vector<float> small = read_all(backend, "small", 100);
        // Two and a half seconds of stereo at 48000 frames a second.
        EXPECT_EQ(large.size(), 240000u);
        EXPECT_EQ(small, large);
    }
    const std::vector<std::int16_t> tone = MediaFixtures::tone_samples();
    FfmpegAudioDecodeBackend backend;
    ASSERT_TRUE(backend.open_audio("k", fx.tone_wav()));
    const std::vector<float> decoded = read_all(backend, "k", 100);
    ASSERT_EQ(decoded.size(), tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i) ASSERT_EQ(decoded[i], tone[i] / 32768.0f) << i;
}

TEST(MediaDecode, TheEndGivesTheRemainderOnceThenZeroAndASeekStartsAgain) {
    MediaFixtures fx;
    FfmpegAudioDecodeBackend backend;
    ASSERT_TRUE(backend.open_audio("k", fx.tone_wav()));

    // Asking for no samples succeeds with 0 and must not use up any. The check in the first round
    // below would see a shift.
    std::vector<float> none;
    EXPECT_EQ(backend.decode_next("k", none), MediaResult<std::size_t>(0));
    std::vector<float> buffer(7000);
    std::size_t total = 0;
    std::vector<std::size_t> counts;
    // Of the 100 calls, 34 fill the buffer (238000 samples), the next gives the remaining 2000,
    // and the other 65 give zero.
    for (int i = 0; i < 100; ++i) {
        MediaResult<std::size_t> got = backend.decode_next("k", buffer);
        ASSERT_TRUE(got) << error_text(got);
        counts.push_back(*got);
        total += *got;
        if (i == 0) {
            EXPECT_EQ(buffer[2], MediaFixtures::tone_samples()[2] / 32768.0f);  // nothing skipped by the empty read
        }
    }
    EXPECT_EQ(total, 240000u);
    // Finds the one short read, which splits the counts into full reads before it and zeros after
    // it.
    const auto last = std::find(counts.begin(), counts.end(), 240000u % 7000);
    ASSERT_NE(last, counts.end());
    EXPECT_TRUE(std::all_of(counts.begin(), last, [](std::size_t n) { return n == 7000; }));
    EXPECT_TRUE(std::all_of(last + 1, counts.end(), [](std::size_t n) { return n == 0; }));

    // The position is in milliseconds: 1000 of them are 48000 stereo frames, or 96000 samples, so
    // 144000 remain. The stream had already reached its end, and the seek has to bring it back to
    // life.
    ASSERT_TRUE(backend.seek("k", 1000));
    const std::vector<float> after = read_all(backend, "k", 7000);
    const std::vector<std::int16_t> tone = MediaFixtures::tone_samples();
    ASSERT_EQ(after.size(), tone.size() - 96000);
    EXPECT_EQ(after[0], tone[96000] / 32768.0f);
    EXPECT_EQ(after.back(), tone.back() / 32768.0f);
    EXPECT_EQ(backend.decode_next("k", buffer), MediaResult<std::size_t>(0));

    // Reopening under the same key starts a fresh stream.
    ASSERT_TRUE(backend.open_audio("k", fx.tone_wav()));
    EXPECT_EQ(read_all(backend, "k", 5000).size(), 240000u);
}

TEST(MediaDecode, StreamInfoNamesTheDecodedStream) {
    MediaFixtures fx;
    FfmpegAudioDecodeBackend backend;
    ASSERT_TRUE(backend.open_audio("wav", fx.tone_wav()));
    // Fields not set here keep their initial state, and the comparison of the whole struct
    // requires the same of the result.
    MediaStreamInfo expected;
    expected.index = 0;
    expected.kind = MediaStreamKind::Audio;
    expected.codec_name = "pcm_s16le";
    expected.sample_rate = 48000;
    expected.channels = 2;
    EXPECT_EQ(backend.stream_info("wav"), MediaResult<MediaStreamInfo>(expected));

    ASSERT_TRUE(backend.open_audio("video", fx.video_with_sound()));
    MediaResult<MediaStreamInfo> video = backend.stream_info("video");
    ASSERT_TRUE(video);
    // The sound is the second stream in this file, after the picture, so the index shows which
    // stream was chosen. Width and duration stay unset even though the file has a picture.
    EXPECT_EQ(video->index, 1u);
    EXPECT_EQ(video->codec_name, "aac");
    EXPECT_FALSE(video->width.has_value());
    EXPECT_FALSE(video->duration_ms.has_value());
}

// Sees what the whole-file decode asks of a real backend.
class RecordingBackend final : public MediaAudioDecodeBackend {
public:
    MediaResult<void> open_audio(std::string_view key, const fs::path& path) override { return real.open_audio(key, path); }
    MediaResult<std::size_t> decode_next(std::string_view key, std::span<float> dst) override {
        // Noted before the call is passed on, so a failing read is recorded as well.
        sizes.push_back(dst.size());
        return real.decode_next(key, dst);
    }
    MediaResult<MediaStreamInfo> stream_info(std::string_view key) override { return real.stream_info(key); }
    MediaResult<void> seek(std::string_view key, std::uint64_t ms) override { return real.seek(key, ms); }
    void close(std::string_view key) override {
        // Stored as a string of its own, because the view is not sure to outlive the call.
        closed.emplace_back(key);
        real.close(key);
    }
    FfmpegAudioDecodeBackend real;
    std::vector<std::size_t> sizes;
    std::vector<std::string> closed;
};

TEST(MediaDecode, SixChannelsAreReadInBlocksOfWholeFrames) {
    MediaFixtures fx;
    RecordingBackend backend;
    MediaResult<PcmBuffer> pcm = decode_file_to_pcm_buffer(backend, fx.six_wav());
    ASSERT_TRUE(pcm) << error_text(pcm);
    EXPECT_EQ(pcm->channels, 6);
    EXPECT_EQ(pcm->samples.size(), 48000u * 6);
    ASSERT_FALSE(backend.sizes.empty());
    // 1365 frames of six channels are 8190 samples, so a full read does not end in the middle of a
    // frame.
    EXPECT_TRUE(std::all_of(backend.sizes.begin(), backend.sizes.end(), [](std::size_t n) { return n == 1365 * 6; }));
    // One decode closes one key, and the key is made up by the decode itself. Past the prefix its
    // text is not fixed, so its length is what gets checked.
    ASSERT_EQ(backend.closed.size(), 1u);
    EXPECT_TRUE(backend.closed[0].starts_with("decode-file-"));
    EXPECT_EQ(backend.closed[0].size(), std::string("decode-file-").size() + 36);
}

// A stream told by the test: its info and the sample counts of its calls.
class ScriptedBackend final : public MediaAudioDecodeBackend {
public:
    MediaResult<void> open_audio(std::string_view, const fs::path&) override { return open_result; }
    MediaResult<std::size_t> decode_next(std::string_view, std::span<float> dst) override {
        // A finished script reads as the end of the stream.
        if (next == script.size()) return 0;
        // The position moves on for errors too, so a scripted error is given once.
        MediaResult<std::size_t> step = script[next++];
        // The samples count up from 0 across calls, which lets a test see from the values which
        // ones were kept. A scripted count must not exceed the buffer it is given.
        if (step)
            for (std::size_t i = 0; i < *step; ++i) dst[i] = static_cast<float>(produced++);
        return step;
    }
    MediaResult<MediaStreamInfo> stream_info(std::string_view) override { return info; }
    MediaResult<void> seek(std::string_view, std::uint64_t) override { return {}; }
    void close(std::string_view) override { ++closes; }

    // Starts out as success, so a test sets it just to make the opening fail.
    MediaResult<void> open_result;
    MediaResult<MediaStreamInfo> info = MediaStreamInfo{};
    std::vector<MediaResult<std::size_t>> script;
    std::size_t next = 0;
    int produced = 0;
    int closes = 0;
};

TEST(MediaDecode, WholeFileDecodeKeepsWholeFramesAndPassesErrorsOn) {
    ScriptedBackend odd;
    odd.info->channels = 2;
    odd.info->sample_rate = 48000;
    // Five samples in two channels are two frames and a half. The fifth is dropped and 0 to 3
    // remain.
    odd.script = {5};
    MediaResult<PcmBuffer> pcm = decode_file_to_pcm_buffer(odd, "any");
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->samples, (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(odd.closes, 1);

    // Without stream details the decode falls back to 44100 and two channels, and the frame rule
    // then cuts three samples to two.
    ScriptedBackend unknown;  // no rate, no channel count
    unknown.script = {3};
    pcm = decode_file_to_pcm_buffer(unknown, "any");
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->sample_rate, 44100u);
    EXPECT_EQ(pcm->channels, 2);
    EXPECT_EQ(pcm->samples.size(), 2u);

    ScriptedBackend failing;
    const MediaError broken{MediaErrorKind::DecodeFailed, "Decoder receive_frame failed: x", std::nullopt};
    // Four good samples come before the error, yet the result is the error and not a partial
    // buffer. The stream is still closed once.
    failing.script = {4, std::unexpected(broken)};
    EXPECT_EQ(decode_file_to_pcm_buffer(failing, "any"), MediaResult<PcmBuffer>(std::unexpected(broken)));
    EXPECT_EQ(failing.closes, 1);

    // An opening error reaches the caller unchanged.
    ScriptedBackend refused;
    const MediaError missing{MediaErrorKind::FileNotFound, "File not found: any", std::nullopt};
    refused.open_result = std::unexpected(missing);
    EXPECT_EQ(decode_file_to_pcm_buffer(refused, "any"), MediaResult<PcmBuffer>(std::unexpected(missing)));
}

struct FrameFree {
    // av_frame_free takes the address of a pointer and sets it to null. Here that is the
    // parameter's copy, which is enough because the unique_ptr gives up its own.
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Format, sample count and channel layout have to be set first, because av_frame_get_buffer works
// out the plane sizes from them. The caller owns the frame. Packed formats work as well as planar
// ones.
std::unique_ptr<AVFrame, FrameFree> planar_frame(AVSampleFormat format, int channels, int samples) {
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->format = format;
    frame->nb_samples = samples;
    av_channel_layout_default(&frame->ch_layout, channels);
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

TEST(MediaDecode, TwelvePlanarChannelsConvertThroughTheExtendedPlanes) {
    constexpr int channels = 12;
    constexpr int samples = 64;
    auto s16 = planar_frame(AV_SAMPLE_FMT_S16P, channels, samples);
    auto s32 = planar_frame(AV_SAMPLE_FMT_S32P, channels, samples);
    auto flt = planar_frame(AV_SAMPLE_FMT_FLTP, channels, samples);
    ASSERT_NE(s16->extended_data, s16->data);  // beyond eight planes FFmpeg keeps them apart
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i) {
            // With 64 samples and steps of 1000, no two positions share a value, so a swapped
            // channel or sample shows. The largest, 12063, still fits in 16 bits.
            const int value = (c + 1) * 1000 + i;
            reinterpret_cast<std::int16_t*>(s16->extended_data[c])[i] = static_cast<std::int16_t>(value);
            // Moving the value up 16 bits makes it the same fraction of 2^31 as the 16-bit one is
            // of 2^15, so one expected result serves the three formats.
            reinterpret_cast<std::int32_t*>(s32->extended_data[c])[i] = value << 16;
            reinterpret_cast<float*>(flt->extended_data[c])[i] = static_cast<float>(value) / 32768.0f;
        }
    for (const AVFrame* frame : {s16.get(), s32.get(), flt.get()}) {
        std::vector<float> out = {42.0f};  // appended to, not replaced
        ASSERT_TRUE(append_frame_samples(*frame, out));
        ASSERT_EQ(out.size(), 1u + channels * samples);
        // The planes must come out interleaved, frame by frame. Sample 1 of channel 0 is expected
        // at index 13, after the leading 42 and one frame of twelve, with the value 1001 / 32768.
        for (int i = 0; i < samples; ++i)
            for (int c = 0; c < channels; ++c)
                ASSERT_EQ(out[1 + static_cast<std::size_t>(i * channels + c)], ((c + 1) * 1000 + i) / 32768.0f)
                    << "sample " << i << " channel " << c;
    }

    auto dbl = planar_frame(AV_SAMPLE_FMT_DBLP, 2, 8);
    std::vector<float> out;
    MediaResult<void> refused = append_frame_samples(*dbl, out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_text(), "[DecodeFailed] Unsupported planar sample format: \"dblp\"");
    auto s64 = planar_frame(AV_SAMPLE_FMT_S64, 2, 8);
    EXPECT_EQ(append_frame_samples(*s64, out).error().to_text(),
              "[DecodeFailed] Unsupported packed sample format: \"s64\"");
    // The frame is allocated for one sample because FFmpeg refuses to allocate an audio frame with
    // none. The count is cleared afterwards.
    auto empty = planar_frame(AV_SAMPLE_FMT_S16, 2, 1);
    empty->nb_samples = 0;
    EXPECT_TRUE(append_frame_samples(*empty, out));
    // Also shows that the refused formats above left nothing behind in the output.
    EXPECT_TRUE(out.empty());

    // A frame claiming more samples than its planes hold is refused, not read.
    auto short_frame = planar_frame(AV_SAMPLE_FMT_FLTP, channels, 16);
    // The planes were sized for 16 floats, 64 bytes before padding, while 4096 would take 16384.
    short_frame->nb_samples = 4096;
    EXPECT_FALSE(append_frame_samples(*short_frame, out));
    EXPECT_TRUE(out.empty());
}

// Serves a file's bytes until told to fail, then fails every read.
class FailingSource final : public ByteSource {
public:
    // The flag is shared because the source itself is handed over to the input. The test keeps its
    // own pointer and can switch the failure on later.
    FailingSource(std::string bytes, std::shared_ptr<bool> failing) : bytes_(std::move(bytes)), failing_(std::move(failing)) {}
    int read(std::uint8_t* buffer, int size) noexcept override {
        if (*failing_) return AVERROR(EIO);
        // A seek may go past the end, so the position is capped first. Otherwise the unsigned
        // subtraction would wrap to a huge count.
        const std::size_t left = bytes_.size() - std::min(position_, bytes_.size());
        // FFmpeg expects this code at the end of the data, not a count of 0.
        if (left == 0) return AVERROR_EOF;
        const std::size_t n = std::min(left, static_cast<std::size_t>(size));
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return static_cast<int>(n);
    }
    std::int64_t seek(std::int64_t offset, int whence) noexcept override {
        if (*failing_) return AVERROR(EIO);
        // FFmpeg uses this special whence to ask for the total size, so the position must stay
        // where it is.
        if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(bytes_.size());
        const auto base = whence == SEEK_CUR ? static_cast<std::int64_t>(position_)
                                             : whence == SEEK_END ? static_cast<std::int64_t>(bytes_.size()) : 0;
        // A target before the start is refused and leaves the position unchanged.
        if (base + offset < 0) return AVERROR(EINVAL);
        position_ = static_cast<std::size_t>(base + offset);
        return base + offset;
    }

private:
    std::string bytes_;
    std::shared_ptr<bool> failing_;
    std::size_t position_ = 0;
};

TEST(MediaDecode, AnInputWhoseReadsAlwaysFailEndsInsteadOfLooping) {
    MediaFixtures fx;
    // Reads work at first, because opening the input and the decoder needs the file's header.
    const auto failing = std::make_shared<bool>(false);
    auto source = std::make_unique<FailingSource>(testing::read_file(fx.tone_wav()), failing);
    MediaResult<FfmpegInput> input = open_ffmpeg_source(std::move(source), "failing", 4096);
    ASSERT_TRUE(input) << error_text(input);
    MediaResult<DecodeHandle> handle = DecodeHandle::open(std::move(*input), "failing");
    ASSERT_TRUE(handle) << error_text(handle);

    std::vector<float> buffer(1000);
    // A full read shows that the stream was working before the failure begins.
    ASSERT_EQ(handle->decode_next(buffer), MediaResult<std::size_t>(1000));
    *failing = true;
    // Data read ahead before the failure may still come out, so some calls can return samples. The
    // whole tone is 240 reads of this size, so the limit of 1000 is reached just when the decode
    // does not end.
    std::size_t calls = 0;
    for (;;) {
        MediaResult<std::size_t> got = handle->decode_next(buffer);
        // A source that stops working is seen as the end of the stream, not as an error.
        ASSERT_TRUE(got) << error_text(got);
        ++calls;
        if (*got == 0) break;
        ASSERT_LT(calls, 1000u);
    }
    // The end is lasting: another call gives zero again.
    EXPECT_EQ(handle->decode_next(buffer), MediaResult<std::size_t>(0));
}

}  // namespace
}  // namespace tiberlin::media
