// Decoding files for analysis: mono and interleaved forms, the decoding
// preview, header durations, and damaged or hostile files.

#include "audio/waveform_decode.hpp"

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/audio_asset.hpp"
#include "platform/filedec/decoder.hpp"
#include "support/capture_sink.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"

namespace tiberlin::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Floats = std::vector<float>;
using testing::MediaFixtures;

// A decoder that hands out the blocks it was given, one per read, then the
// end of the stream (or a failure).
class ScriptedDecoder final : public platform::filedec::AudioFileDecoder {
public:
    // Each inner vector is what one `read` returns, so a test decides where block borders fall,
    // even inside a frame. With no duration given, the decoder acts like a file whose header does
    // not state its length.
    ScriptedDecoder(std::uint32_t rate, std::uint16_t channels, std::vector<Floats> blocks,
                    std::optional<std::chrono::nanoseconds> duration = std::nullopt, bool fail_at_end = false)
        : rate_(rate), channels_(channels), blocks_(std::move(blocks)), duration_(duration), fail_at_end_(fail_at_end) {}

    std::uint32_t sample_rate() const override { return rate_; }
    std::uint16_t channels() const override { return channels_; }
    std::optional<std::chrono::nanoseconds> total_duration() const override { return duration_; }
    // Counts samples, not frames, and 0 means the end of the stream. An empty block in the script
    // would therefore end it early.
    Result<std::size_t> read(std::span<float> dst) override {
        if (next_ == blocks_.size()) {
            if (fail_at_end_) return fail("damaged");
            return 0;
        }
        const Floats& block = blocks_[next_++];
        // A block is copied whole in one read, so scripted blocks must be no longer than the
        // buffer the caller offers.
        EXPECT_LE(block.size(), dst.size());
        std::memcpy(dst.data(), block.data(), block.size() * sizeof(float));
        return block.size();
    }
    // A decode that relied on seeking would get an error here; the script can only be read
    // forwards, once.
    Result<void> seek(std::chrono::nanoseconds) override { return fail("no seeking"); }

private:
    std::uint32_t rate_;
    std::uint16_t channels_;
    std::vector<Floats> blocks_;
    // Index of the block handed out next; it equals the number of blocks once the script is used
    // up.
    std::size_t next_ = 0;
    std::optional<std::chrono::nanoseconds> duration_;
    bool fail_at_end_;
};

struct PreviewLog {
    std::vector<WaveformPreview> previews;
    // The callback holds a pointer to this log, so the log must stay in place until the decode has
    // returned.
    WaveformPreviewSink sink() {
        return [this](WaveformPreview&& p) { previews.push_back(std::move(p)); };
    }
};

TEST(WaveformDecode, MonoMixesFramesAndDropsACutFrame) {
    // The stream ends after one sample of the second frame.
    ScriptedDecoder mono_source(4, 2, {{1.0f, -1.0f, 0.5f}});
    const Result<MonoAudio> mono = waveform_decode::decode_mono(mono_source, "cut");
    ASSERT_TRUE(mono);
    // The full frame mixes to (1.0 - 1.0) / 2 = 0. The lone 0.5 has no partner and is dropped, not
    // averaged with a made-up zero.
    EXPECT_EQ(mono->samples, Floats{0.0f});
    EXPECT_EQ(mono->sample_rate, 4.0f);

    // A scripted decoder is spent after one decode, so the second form gets a fresh one with the
    // same samples.
    ScriptedDecoder interleaved_source(4, 2, {{1.0f, -1.0f, 0.5f}});
    const Result<InterleavedAudio> interleaved = waveform_decode::decode_interleaved(interleaved_source, "cut");
    ASSERT_TRUE(interleaved);
    // Unlike the mono form, this one keeps the cut sample, so the sample count need not be a
    // multiple of the channel count.
    EXPECT_EQ(interleaved->samples, (Floats{1.0f, -1.0f, 0.5f}));
    EXPECT_EQ(interleaved->channels, 2u);

    // Frames split across reads still mix.
    ScriptedDecoder split(4, 3, {{0.25f, 0.5f}, {0.75f, 0.0f}, {0.0f, 0.3f}});
    // Three channels arrive two samples at a time, so the first frame ends in the second read:
    // (0.25 + 0.5 + 0.75) / 3 = 0.5, then (0.0 + 0.0 + 0.3) / 3 = 0.1.
    EXPECT_EQ(waveform_decode::decode_mono(split, "split")->samples, (Floats{0.5f, 0.1f}));
    // Blocks longer and shorter than the one before: each mixes its own frames.
    ScriptedDecoder varied(4, 2, {{1.0f, 0.0f, 0.5f, 0.5f}, {0.25f, 0.25f}, {-1.0f, -1.0f, 0.0f, 1.0f, 0.5f, -0.5f},
                                  {0.75f, 0.25f}});
    // Seven frames from blocks of two, one, three and one. Samples left in a reused buffer by a
    // longer block would show up as wrong or extra values after a shorter one.
    EXPECT_EQ(waveform_decode::decode_mono(varied, "varied")->samples,
              (Floats{0.5f, 0.5f, 0.25f, -1.0f, 0.5f, 0.0f, 0.5f}));

    ScriptedDecoder empty(4, 1, {});
    // A stream without samples is a success with nothing in it; only a zero channel count or a
    // zero rate, as below, is an error.
    ASSERT_TRUE(waveform_decode::decode_mono(empty, "empty"));
    ScriptedDecoder no_channels(44100, 0, {{0.5f}});
    EXPECT_FALSE(waveform_decode::decode_mono(no_channels, "none"));
    ScriptedDecoder no_rate(0, 1, {{0.5f}});
    EXPECT_FALSE(waveform_decode::decode_interleaved(no_rate, "none"));
}

TEST(WaveformDecode, PreviewsAtTheIntervalAndOnceAtTheEnd) {
    // Interval 0: a preview after every block, then the final one.
    PreviewLog log;
    // 4 ms at 1000 frames a second gives an estimate of four frames, one for each of the four peak
    // slots asked for below.
    ScriptedDecoder source(1000, 1, {{0.5f, 0.25f}, {-1.0f, 0.0f}}, std::chrono::nanoseconds(4'000'000));
    const Result<MonoAudio> mono =
        waveform_decode::decode_mono_with_preview(source, "p", 4, 2, 0, 77, log.sink());
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->samples, (Floats{0.5f, 0.25f, -1.0f, 0.0f}));
    ASSERT_EQ(log.previews.size(), 3u);
    // With the header's estimate of 4 frames the slots fill as frames come.
    EXPECT_EQ(log.previews[0].peaks, (Floats{1.0f, 0.5f, 0.0f, 0.0f}));
    // Each thumbnail slot covers two frames: the first holds the larger of 0.5 and 0.25, scaled to
    // 1.0.
    EXPECT_EQ(log.previews[0].thumbnail_peaks, (Floats{1.0f, 0.0f}));
    EXPECT_EQ(log.previews[0].metrics.decoded_duration_ms, 2u);
    const WaveformPreview& last = log.previews.back();
    // The second block brought a peak of 1.0, the size of -1.0, so the first two slots fall back
    // to 0.5 and 0.25. Each preview therefore replaces the one before; it cannot be merged with
    // it.
    EXPECT_EQ(last.peaks, (Floats{0.5f, 0.25f, 1.0f, 0.0f}));
    EXPECT_EQ(last.metrics.started_at_ms, 77u);
    EXPECT_EQ(last.metrics.decoded_duration_ms, 4u);
    // Does not follow the preview's length, which is 4 here.
    EXPECT_EQ(last.metrics.bucket_count, 4000u);
    EXPECT_EQ(last.metrics.analysis_version, 5u);
    EXPECT_FALSE(last.metrics.cache_hit);
    EXPECT_EQ(last.metrics.analysis_time_ms, last.metrics.total_time_ms);

    // A header claiming twice the frames leaves the last slots empty.
    PreviewLog short_log;
    ScriptedDecoder short_file(1000, 1, {{0.5f, 0.25f}}, std::chrono::nanoseconds(4'000'000));
    // With an interval of 60'000 the decode ends long before a timed preview is due, so only the
    // final one is sent.
    waveform_decode::decode_mono_with_preview(short_file, "p", 4, 2, 60'000, 0, short_log.sink());
    ASSERT_EQ(short_log.previews.size(), 1u);
    EXPECT_EQ(short_log.previews[0].peaks, (Floats{1.0f, 0.5f, 0.0f, 0.0f}));

    // Without a duration the envelope is computed from the frames so far.
    PreviewLog no_estimate;
    ScriptedDecoder unknown(1000, 2, {{0.5f, 0.5f, 0.25f, 0.25f, 0.0f, 0.0f}});
    // The stereo blocks mix to 0.5, 0.25 and 0.0 first; the expected envelope is computed from
    // those three mono frames.
    waveform_decode::decode_mono_with_preview(unknown, "p", 2, 2, 60'000, 0, no_estimate.sink());
    ASSERT_EQ(no_estimate.previews.size(), 1u);
    EXPECT_EQ(no_estimate.previews[0].peaks, compute_peaks_from_mono(Floats{0.5f, 0.25f, 0.0f}, 2));

    // Silence: nothing is scaled; nothing decoded: no preview at all.
    PreviewLog silent;
    ScriptedDecoder quiet(1000, 1, {{0.0f, 0.0f, 0.0f}}, std::chrono::nanoseconds(3'000'000));
    // The loudest value is 0, so scaling by it would divide by zero. There are also more slots
    // than frames, eight over three, and each must still come out as 0.
    waveform_decode::decode_mono_with_preview(quiet, "p", 8, 4, 60'000, 0, silent.sink());
    ASSERT_EQ(silent.previews.size(), 1u);
    EXPECT_EQ(silent.previews[0].peaks, Floats(8, 0.0f));
    EXPECT_EQ(silent.previews[0].thumbnail_peaks, Floats(4, 0.0f));
    PreviewLog nothing;
    ScriptedDecoder empty(1000, 1, {}, std::chrono::nanoseconds(0));
    // Decoding nothing is still a success, and even an interval of 0 does not force a preview.
    ASSERT_TRUE(waveform_decode::decode_mono_with_preview(empty, "p", 8, 4, 0, 0, nothing.sink()));
    EXPECT_TRUE(nothing.previews.empty());

    // Non-finite frames count as silence in the preview.
    PreviewLog hostile;
    ScriptedDecoder inf(1000, 1, {{std::numeric_limits<float>::infinity(), 0.5f}}, std::chrono::nanoseconds(2'000'000));
    // Taken as the loudest value, infinity would turn its own slot into NaN and press 0.5 down to
    // 0. Counted as 0 instead, it leaves 0.5 as the loudest, which scales to 1.0.
    waveform_decode::decode_mono_with_preview(inf, "p", 2, 2, 60'000, 0, hostile.sink());
    EXPECT_EQ(hostile.previews.at(0).peaks, (Floats{0.0f, 1.0f}));
}

TEST(WaveformDecode, WavFilesFromDisk) {
    MediaFixtures fx("waveform");
    Floats opposite;
    // 4410 frames with the right channel the exact negative of the left, so the mono mix cancels
    // to zero while the interleaved form must keep both.
    for (int i = 0; i < 4410; ++i) opposite.insert(opposite.end(), {1.0f, -1.0f});
    const std::string stereo = fx.wav_float("opposite.wav", 44100, 2, opposite).string();
    const Result<MonoAudio> mono = decode_audio_to_mono(stereo);
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->samples, Floats(4410, 0.0f));
    EXPECT_EQ(mono->sample_rate, 44100.0f);
    const Result<InterleavedAudio> both = decode_audio_to_interleaved(stereo);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->samples, opposite);
    EXPECT_EQ(both->channels, 2u);

    const std::vector<std::int16_t> one_and_a_half(72000, 1000);
    const std::string wav = fx.wav_s16("long.wav", 48000, 1, one_and_a_half).string();
    // 72'000 frames / 48'000 per second = 1.5 s.
    EXPECT_EQ(probe_audio_duration_ms(wav), 1500u);

    // A short decode sends exactly one preview, holding every frame.
    PreviewLog log;
    // The file holds 1500 ms of audio and the interval is 500, yet one preview is expected: the
    // interval runs on the time the decode takes, not on the position in the audio.
    const Result<MonoAudio> previewed = decode_audio_to_mono_with_preview(wav, 4000, 200, 500, 5, log.sink());
    ASSERT_TRUE(previewed);
    EXPECT_EQ(previewed->samples.size(), 72000u);
    ASSERT_EQ(log.previews.size(), 1u);
    // All samples are equal, so each slot, 18 frames wide here, holds the loudest value and scales
    // to 1.0.
    EXPECT_EQ(log.previews[0].peaks, Floats(4000, 1.0f));
    EXPECT_EQ(log.previews[0].thumbnail_peaks, Floats(200, 1.0f));
    EXPECT_EQ(log.previews[0].metrics.decoded_duration_ms, 1500u);

    // A preview of zero slots is refused before anything is sent, so the log still holds the one
    // preview from above.
    EXPECT_FALSE(decode_audio_to_mono_with_preview(wav, 0, 200, 500, 5, log.sink()));
    EXPECT_EQ(log.previews.size(), 1u);
}

// A streamed decode states the frames the headers give, to the frame (one
// short, the waveform job would decode the file again), and hands back its
// preview's envelope when the preview laid its slots over those frames: the
// envelope of every frame it decoded, as the job would build it beside the
// decode. The preview's slots lie over the duration's frames as a float
// works them out, which lands a frame short of some counts: no envelope then,
// and none without a preview.
TEST(WaveformDecode, AStreamHandsBackThePreviewsEnvelopeOfEveryFrame) {
    MediaFixtures fx("waveform");
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    struct Case {
        std::size_t frames;
        std::size_t preview_len;
        bool kept;
    };
    // The first two cases differ only in the preview's length, the first and third only in the
    // frame count, so each false has a single cause.
    const Case cases[] = {{100'107, 4000, true}, {100'107, 0, false}, {100'003, 4000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames, a preview of " << c.preview_len);
        std::vector<std::int16_t> noise(2 * c.frames);
        // Dividing by 1 to 5 in turn varies the loudness from sample to sample, so an envelope
        // shifted by a frame is unlikely to match by chance.
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<std::int16_t>(sample(random) / static_cast<int>(1 + i % 5));
        const std::string wav = fx.wav_s16("noise.wav", 44100, 2, noise).string();
        // Stays empty unless the start callback runs, which is checked before its values are used.
        std::optional<MonoStreamStart> started;
        Floats mono;
        // The blocks are only views, so they are copied into `mono`, which then serves as the
        // reference for both the frame count and the envelope.
        const Result<MonoStream> stream = stream_audio_to_mono(
            wav, c.preview_len, 200, 60'000, 0, {}, [&](const MonoStreamStart& s) { started = s; },
            [&](std::span<const float> block) { mono.insert(mono.end(), block.begin(), block.end()); });
        ASSERT_TRUE(stream) << stream.error();
        ASSERT_TRUE(started);
        EXPECT_EQ(started->frames, c.frames);
        EXPECT_EQ(mono.size(), c.frames);
        EXPECT_EQ(started->envelope_kept, c.kept);
        // What the start callback announced must agree with what the finished stream returns, as a
        // caller may already have acted on the announcement.
        EXPECT_EQ(stream->envelope.has_value(), c.kept);
        if (stream->envelope) {
            // Compared exactly, with no tolerance: the kept envelope has to equal one computed
            // afresh from all the decoded frames.
            EXPECT_EQ(*stream->envelope, compute_peaks_from_mono(mono, c.preview_len));
        }
    }
}

TEST(WaveformDecode, MissingFilesGiveNoneAndNoLogLine) {
    MediaFixtures fx("waveform");
    diagnostics::ScopedCapture capture;
    PreviewLog log;
    // The explicit length of 3 keeps the zero byte inside the string. A decoder that passed it on
    // as a C string would open a file named "a" instead.
    for (const std::string& path : {fx.path("missing.wav").string(), fx.dir().string(), std::string("a\0b", 3)}) {
        EXPECT_FALSE(decode_audio_to_mono(path)) << path;
        EXPECT_FALSE(decode_audio_to_interleaved(path)) << path;
        EXPECT_FALSE(decode_audio_to_mono_with_preview(path, 4000, 200, 500, 0, log.sink())) << path;
        EXPECT_FALSE(probe_audio_duration_ms(path)) << path;
    }
    EXPECT_TRUE(log.previews.empty());
    // Only records whose target mentions the waveform code are checked; other modules may log what
    // they like.
    for (const diagnostics::CapturedRecord& r : capture->records())
        EXPECT_EQ(r.target.find("waveform"), std::string::npos) << r.message;
}

// ---- Hostile files ---------------------------------------------------------------------

void put_le(std::string& out, std::uint64_t value, int bytes) {
    // Lowest byte first, as RIFF files store numbers: 44100 is 0xAC44 and becomes 44 AC 00 00 in
    // four bytes.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 16-bit PCM WAV whose header says what it is told, followed by `frames`
// samples of 0.25 per channel (at least one sample).
std::string lying_wav(std::uint16_t channels, std::uint32_t rate, std::uint32_t data_bytes, std::size_t samples) {
    std::string out = "RIFF";
    // The RIFF size counts the 36 header bytes after this field plus the data. It is summed in 64
    // bits and capped, because 0xFFFFFFFF + 36 in 32 bits would wrap round to 35.
    put_le(out, std::min<std::uint64_t>(0xFFFFFFFFu, 36ull + data_bytes), 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    // Derived from the given rate and channels, so these fields agree with each other even when
    // the values make no sense.
    put_le(out, static_cast<std::uint64_t>(rate) * channels * 2, 4);
    put_le(out, channels * 2u, 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, data_bytes, 4);
    // Written regardless of `data_bytes`, which is how the header can claim more than the file
    // holds. 8192 / 32768 = 0.25.
    for (std::size_t i = 0; i < samples; ++i) put_le(out, 8192, 2);
    return out;
}

// Puts one file through each way of reading it. Whether a damaged file decodes is left open; what
// is checked is that any result that does come back holds finite values within range. The ASSERTs
// leave only this helper, so the calling test goes on with its next file.
void decode_every_way(const fs::path& file) {
    const std::string path = file.string();
    const Result<MonoAudio> mono = decode_audio_to_mono(path);
    const Result<InterleavedAudio> interleaved = decode_audio_to_interleaved(path);
    std::size_t previews = 0;
    // Interval 0 asks for a preview after every block, so half-filled envelopes are checked too. A
    // NaN fails the range check as well, since it compares false with everything.
    decode_audio_to_mono_with_preview(path, 64, 8, 0, 0, [&](WaveformPreview&& p) {
        ++previews;
        for (float v : p.peaks) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << path;
    });
    probe_audio_duration_ms(path);
    if (mono) {
        // Damaged input can decode to odd sample values, so the mono result is also run through
        // the analysis that builds on it, where one NaN or infinity could spread into whole
        // buckets.
        const analysis::AudioAnalysisAsset asset =
            analysis::AudioAnalysisAsset::from_samples({}, mono->samples, mono->sample_rate);
        for (const analysis::WaveformLevel& level : asset.waveform_levels)
            for (const analysis::WaveformSummaryBucket& b : level.buckets)
                ASSERT_TRUE(std::isfinite(b.min) && std::isfinite(b.max) && std::isfinite(b.peak)) << path;
        for (const audio::WaveformBucket& b : compute_basic_buckets_from_mono(mono->samples, 64))
            ASSERT_TRUE(b.peak >= 0.0f && b.peak <= 1.0f && std::isfinite(b.rms)) << path;
    }
    if (interleaved) {
        EXPECT_GT(interleaved->channels, 0u);
        EXPECT_GT(interleaved->sample_rate, 0.0f);
    }
    // Unlike the decodes, this must succeed for each file given here, even one that cannot be
    // decoded at all.
    const Result<analysis::AudioAnalysisMetadata> metadata = analysis::AudioAnalysisMetadata::from_path(path);
    EXPECT_TRUE(metadata) << path;
}

TEST(WaveformDecode, LyingWavHeaders) {
    MediaFixtures fx("waveform");
    // 2^32 frames claimed, 100 frames there: the frames before the end.
    const fs::path huge = fx.bytes("huge.wav", lying_wav(1, 44100, 0xFFFFFFFFu, 100));
    const Result<MonoAudio> mono = decode_audio_to_mono(huge.string());
    // Refusing the file is accepted too. If it does decode, it may hold no more than the 100
    // frames present, and each must be 0.25, so padding with silence would be noticed.
    if (mono) {
        EXPECT_LE(mono->samples.size(), 100u);
        for (float v : mono->samples) EXPECT_EQ(v, 0.25f);
    }
    decode_every_way(huge);
    // No channels or no rate: refused.
    for (const auto& [name, bytes] : {std::pair{"zero_channels.wav", lying_wav(0, 44100, 200, 100)},
                                      std::pair{"zero_rate.wav", lying_wav(1, 0, 200, 100)}}) {
        // The data size is right, 100 samples of two bytes each, so the zero field is what gets
        // the file refused.
        const fs::path file = fx.bytes(name, bytes);
        EXPECT_FALSE(decode_audio_to_mono(file.string())) << name;
        EXPECT_FALSE(decode_audio_to_interleaved(file.string())) << name;
        decode_every_way(file);
    }
}

TEST(WaveformDecode, TruncatedAndRandomFilesUnderEveryExtension) {
    MediaFixtures fx("waveform");
    // 0.3 s of stereo at 44100 Hz, with a different tone and loudness in each channel, generated
    // by ffmpeg itself so that no input file is needed.
    const std::vector<std::string> tone = {"-f", "lavfi", "-i",
                                           "aevalsrc=0.5*sin(440*2*PI*t)|0.25*sin(660*2*PI*t):s=44100:d=0.3"};
    struct Format {
        const char* extension;
        std::vector<std::string> codec;
    };
    // The last two use the same codec in different wrappers: a bare ADTS stream and an MP4
    // container, so damage hits a different structure in each.
    const Format formats[] = {{"wav", {"-c:a", "pcm_f32le"}}, {"flac", {"-c:a", "flac"}},
                              {"ogg", {"-c:a", "libvorbis"}},  {"mp3", {"-c:a", "libmp3lame"}},
                              {"aac", {"-c:a", "aac", "-f", "adts"}}, {"m4a", {"-c:a", "aac"}}};
    // The seed is fixed, so with the same encoded files a failing run can be repeated with the
    // same cuts and noise.
    std::mt19937 rng(1046);
    for (const Format& f : formats) {
        std::vector<std::string> args = tone;
        args.insert(args.end(), f.codec.begin(), f.codec.end());
        const fs::path whole = fx.ffmpeg(std::string("whole.") + f.extension, args);
        const std::string bytes = testing::read_file(whole);
        ASSERT_FALSE(bytes.empty());
        for (int i = 0; i < 6; ++i) {
            // Lies between 0 and the size minus one, so at least one byte is lost and an empty
            // file is possible.
            const std::size_t cut = rng() % bytes.size();
            decode_every_way(fx.bytes(std::string("cut") + std::to_string(i) + "." + f.extension, bytes.substr(0, cut)));
            std::string noisy = bytes;
            // Keeps the length and the bytes before the cut. The header often stays intact and
            // promises good audio while the body is noise, which gets further into a decoder than
            // a file that is random from its first byte.
            for (std::size_t j = cut; j < noisy.size(); ++j) noisy[j] = static_cast<char>(rng() & 0xFF);
            decode_every_way(fx.bytes(std::string("noise") + std::to_string(i) + "." + f.extension, noisy));
        }
        std::string random(4096, '\0');
        for (char& c : random) c = static_cast<char>(rng() & 0xFF);
        // Here only the extension speaks for the format; nothing in the contents was made to match
        // it.
        decode_every_way(fx.bytes(std::string("random.") + f.extension, random));
        decode_every_way(fx.bytes(std::string("empty.") + f.extension, ""));
    }
}

}  // namespace
}  // namespace tiberlin::audio
