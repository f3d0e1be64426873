// The analysis of real files in every format the decoders must read: one
// stereo tone rendered by ffmpeg, decoded, analysed into an asset, written
// as cache text and read back.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/audio_asset.hpp"
#include "audio/waveform.hpp"
#include "json/json.hpp"
#include "support/media_fixtures.hpp"

namespace tiberlin::analysis {
namespace {

struct MediaFormat {
    const char* name;
    const char* file;
    std::vector<std::string> codec;
    bool layout_named;  // the probe names the layout ("Stereo")
};

TEST(AnalysisMedia, ToneInEveryFormatDecodesAndAnalyses) {
    testing::MediaFixtures fx("analysis");
    const std::vector<std::string> tone = {"-f", "lavfi", "-i",
                                           "aevalsrc=0.5*sin(440*2*PI*t)|0.25*sin(660*2*PI*t):s=44100:d=3"};
    const MediaFormat formats[] = {
        {"float WAV", "tone.wav", {"-c:a", "pcm_f32le"}, false},
        {"FLAC", "tone.flac", {"-c:a", "flac"}, true},
        {"Ogg Vorbis", "tone.ogg", {"-c:a", "libvorbis"}, false},
        {"MP3", "tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, false},
        {"AAC", "tone.aac", {"-c:a", "aac", "-f", "adts"}, false},
        {"M4A", "tone.m4a", {"-c:a", "aac"}, true},
    };
    for (const MediaFormat& f : formats) {
        SCOPED_TRACE(f.name);
        std::vector<std::string> args = tone;
        args.insert(args.end(), f.codec.begin(), f.codec.end());
        const std::string path = fx.ffmpeg(f.file, args).string();

        const auto decoded = audio::decode_audio_to_interleaved(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->sample_rate, 44100.0f);
        EXPECT_EQ(decoded->channels, 2u);
        const double seconds = static_cast<double>(decoded->samples.size() / 2) / 44100.0;
        EXPECT_NEAR(seconds, 3.0, 0.06);
        const auto mono = audio::decode_audio_to_mono(path);
        ASSERT_TRUE(mono);
        EXPECT_EQ(mono->samples.size(), decoded->samples.size() / 2);

        Result<AudioAnalysisMetadata> metadata = AudioAnalysisMetadata::from_path(path);
        ASSERT_TRUE(metadata) << metadata.error();
        EXPECT_EQ(metadata->sample_rate, 44100.0f);
        EXPECT_EQ(metadata->channels, 2u);
        EXPECT_EQ(metadata->analysis_version, 7u);
        if (f.layout_named) {
            EXPECT_EQ(metadata->channel_layout_name, "Stereo");
        }
        // A raw ADTS stream carries no duration: its decoder guesses from the bit rate.
        if (metadata->duration_ms != 0 && std::string(f.file) != "tone.aac") {
            EXPECT_NEAR(static_cast<double>(metadata->duration_ms), 3000.0, 60.0);
        }

        const AudioAnalysisAsset asset = AudioAnalysisAsset::from_interleaved_samples(
            *metadata, decoded->samples, decoded->channels, decoded->sample_rate);
        EXPECT_EQ(asset.waveform_levels.size(), 3u);
        EXPECT_EQ(asset.frequency_levels.size(), 3u);
        ASSERT_EQ(asset.channel_waveform_levels.size(), 2u);
        ASSERT_TRUE(asset.onset_curve);
        // The left channel is the louder: a half-scale sine.
        const WaveformSummaryBucket& left = asset.channel_waveform_levels[0].levels[0].buckets[5];
        const WaveformSummaryBucket& right = asset.channel_waveform_levels[1].levels[0].buckets[5];
        EXPECT_NEAR(left.peak, 0.5f, 0.05f);
        EXPECT_NEAR(right.peak, 0.25f, 0.05f);
        EXPECT_EQ(asset.frequency_levels[0].buckets[5].dominant_band, FrequencyBand::low_mid);

        const std::string text = json::to_text(asset);
        const Result<AudioAnalysisAsset> back = json::from_text<AudioAnalysisAsset>(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, asset);

        const std::optional<LegacyWaveformData> display = legacy_waveform_data_from_asset(asset);
        ASSERT_TRUE(display);
        EXPECT_EQ(display->buckets.size(), asset.waveform_levels[2].buckets.size());
    }
}

}  // namespace
}  // namespace tiberlin::analysis
