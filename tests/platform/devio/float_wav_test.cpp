/*
 * Checks the float WAV writer and reader against real files in a scratch directory. Reopening a
 * path continues the recording when channel count and sample rate match what is there, and starts
 * it over when they differ or the content is no recording. Writers live in their own blocks, so
 * each one is destroyed before the next opens the same path and what carries over can only come
 * from the file.
 */
#include "platform/devio/float_wav.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::platform::devio {
namespace {

TEST(FloatWav, AppendsAcrossWritersOfTheSameLayoutAndRestartsOtherwise) {
    testing::ScratchDir dir;
    const auto path = dir / "take.wav";
    {
        auto writer = FloatWavWriter::open_append(path, 2, 48000);
        ASSERT_TRUE(writer.has_value()) << writer.error();
        ASSERT_TRUE(writer->append(std::vector<float>{0.5f, -0.5f}).has_value());
    }
    {
        auto writer = FloatWavWriter::open_append(path, 2, 48000);
        ASSERT_TRUE(writer.has_value()) << writer.error();
        // Two samples of four bytes each were found in the file, so this count includes earlier
        // writers' data.
        EXPECT_EQ(writer->data_bytes(), 8u);
        // Readable after every append, before the writer is gone.
        ASSERT_TRUE(writer->append(std::vector<float>{0.25f, 1.0f}).has_value());
        auto wav = read_float_wav(path);
        ASSERT_TRUE(wav.has_value()) << wav.error();
        EXPECT_EQ(wav->channels, 2);
        EXPECT_EQ(wav->sample_rate, 48000u);
        EXPECT_EQ(wav->samples, (std::vector<float>{0.5f, -0.5f, 0.25f, 1.0f}));
        // A 58-byte header is followed by four samples of four bytes, 16 bytes in all.
        EXPECT_EQ(std::filesystem::file_size(path), 58u + 16u);
    }
    {
        auto mono = FloatWavWriter::open_append(path, 1, 44100);
        ASSERT_TRUE(mono.has_value()) << mono.error();
        ASSERT_TRUE(mono->append(std::vector<float>{0.125f}).has_value());
    }
    auto wav = read_float_wav(path);
    ASSERT_TRUE(wav.has_value()) << wav.error();
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->sample_rate, 44100u);
    EXPECT_EQ(wav->samples, (std::vector<float>{0.125f}));
}

TEST(FloatWav, ATornLastAppendIsCutAwayAndOtherFilesAreReplaced) {
    testing::ScratchDir dir;
    const auto path = dir / "take.wav";
    {
        auto writer = FloatWavWriter::open_append(path, 1, 48000);
        ASSERT_TRUE(writer->append(std::vector<float>{1.0f, 2.0f}).has_value());
    }
    // The temporary stream closes at the end of this statement, so both stray bytes are on disk
    // before the next writer opens the file.
    std::ofstream(path, std::ios::app | std::ios::binary) << "xy";  // half a sample, unrecorded
    {
        auto writer = FloatWavWriter::open_append(path, 1, 48000);
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(writer->append(std::vector<float>{3.0f}).has_value());
    }
    EXPECT_EQ(read_float_wav(path).value().samples, (std::vector<float>{1.0f, 2.0f, 3.0f}));

    const auto text = dir / "notes.wav";
    // The text is longer than 58 bytes, so it has to be turned down for its content and not for
    // its length.
    std::ofstream(text) << "not a recording at all, but long enough to hold a header of fifty-eight bytes";
    auto writer = FloatWavWriter::open_append(text, 2, 48000);
    ASSERT_TRUE(writer.has_value());
    EXPECT_EQ(writer->data_bytes(), 0u);
    EXPECT_TRUE(read_float_wav(text).value().samples.empty());

    EXPECT_FALSE(FloatWavWriter::open_append(dir / "missing" / "take.wav", 2, 48000).has_value());
    EXPECT_FALSE(read_float_wav(dir / "none.wav").has_value());
}

}  // namespace
}  // namespace tiberlin::platform::devio
