/*
 * Runs the audio file decoders on generated media files and compares what they report and deliver
 * with known values. Most tests open a file themselves, pass the descriptor to
 * open_audio_file_decoder and drain the result through read_all. Lossless files are compared
 * sample by sample, lossy ones by length within a tolerance. The rest covers the conversion
 * between frame counts and durations, the refusal of unusable input, and the duration lookup that
 * starts from a path.
 */
#include "platform/filedec/decoder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/player.hpp"
#include "platform/filedec/duration.hpp"
#include "platform/filedec/fd_reader.hpp"
#include "platform/filedec/sndfile_decoder.hpp"
#include "support/media_fixtures.hpp"

namespace tiberlin::platform::filedec {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MediaFixtures;

// Owns a descriptor for one scope. A failed open leaves -1, which the destructor skips. Declare it
// before the decoder that reads from it, so that the decoder is destroyed first.
class OpenFile {
public:
    explicit OpenFile(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd;
};

// Collects interleaved samples until a read gives zero or fails; a failure is recorded, and what
// came before it is still returned. The block counts samples and must hold at least one frame,
// since a smaller one reads as zero and looks like the end.
std::vector<float> read_all(AudioFileDecoder& decoder, std::size_t block) {
    std::vector<float> out;
    std::vector<float> buffer(block);
    for (;;) {
        Result<std::size_t> got = decoder.read(buffer);
        EXPECT_TRUE(got) << (got ? "" : got.error());
        if (!got || *got == 0) return out;
        // A block need not divide by the channel count: with six channels, 4096 samples have room
        // for 682 frames, so at most 4092 are filled.
        EXPECT_EQ(*got % decoder.channels(), 0u);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

struct FormatCase {
    const char* name;
    // A pointer to a member function, so each file is made when its case runs.
    fs::path (MediaFixtures::*make)();
    std::uint32_t rate;
    std::uint16_t channels;
    std::chrono::milliseconds duration;
    std::chrono::milliseconds tolerance;
    // Whether libsndfile can open the file when asked directly, not which decoder ends up being
    // chosen.
    bool libsndfile_reads;
};

TEST(FileDecoder, ReportsRateChannelsAndDurationByContent) {
    MediaFixtures fx;
    const FormatCase cases[] = {
        {"wav", &MediaFixtures::tone_wav, 48000, 2, 2500ms, 0ms, true},
        {"flac", &MediaFixtures::tone_flac, 48000, 2, 2500ms, 0ms, true},
        {"six flac", &MediaFixtures::six_flac, 48000, 6, 1000ms, 0ms, true},
        // libsndfile reads Ogg, but FFmpeg decodes it (libsndfile leaks on damaged Ogg files).
        {"ogg", &MediaFixtures::tone_ogg, 48000, 2, 1000ms, 30ms, true},
        {"aac", &MediaFixtures::tone_aac, 48000, 2, 1000ms, 60ms, false},
        {"m4a", &MediaFixtures::tone_m4a, 48000, 2, 1000ms, 60ms, false},
        {"video sound", &MediaFixtures::video_with_sound, 48000, 2, 1000ms, 60ms, false},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = (fx.*c.make)();
        // Named .bin: the content decides, not the name.
        const fs::path renamed = fx.path(std::string(c.name) + ".bin");
        fs::copy_file(file, renamed, fs::copy_options::overwrite_existing);
        OpenFile open(renamed);
        ASSERT_GE(open.fd, 0);

        // This decoder stays alive on the same descriptor while the chosen one reads below, so
        // neither may rely on a shared file offset.
        auto sndfile = open_sndfile_decoder(std::make_unique<FdReader>(open.fd, fs::file_size(renamed), 8192));
        EXPECT_EQ(sndfile.has_value(), c.libsndfile_reads);

        auto decoder = open_audio_file_decoder(open.fd);
        ASSERT_TRUE(decoder) << decoder.error();
        EXPECT_EQ((*decoder)->sample_rate(), c.rate);
        EXPECT_EQ((*decoder)->channels(), c.channels);
        const std::optional<std::chrono::nanoseconds> duration = (*decoder)->total_duration();
        ASSERT_TRUE(duration.has_value());
        // The bound is inclusive, so a tolerance of 0ms demands the exact duration.
        EXPECT_LE(std::chrono::abs(*duration - c.duration), c.tolerance) << duration->count();
        const std::vector<float> samples = read_all(**decoder, 4096);
        // Samples are interleaved, hence both divisions: 240000 samples over 2 channels at 48000
        // Hz are 2.5 seconds.
        const double seconds = static_cast<double>(samples.size()) / c.channels / c.rate;
        EXPECT_NEAR(seconds, std::chrono::duration<double>(c.duration).count(), 0.1);
        // pread only: the descriptor's offset stays where it was.
        EXPECT_EQ(::lseek(open.fd, 0, SEEK_CUR), 0);
    }
}

// The decoders state their length as the duration of their frame count;
// the count is found again from it at every rate, for counts that fall
// between nanoseconds as for those that do not.
TEST(FileDecoder, AFrameCountComesBackFromItsDuration) {
    for (const std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u, 192000u, 352800u}) {
        // At 44100 Hz, 441 frames last exactly 10 ms while 440 end between two nanoseconds. The
        // largest count, 2^40, would overflow 64 bits if it were simply multiplied by a billion.
        for (const std::uint64_t frames : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{440}, std::uint64_t{441},
                                           std::uint64_t{100'003}, std::uint64_t{rate} - 1, std::uint64_t{rate},
                                           std::uint64_t{rate} * 3600 + 12'345, std::uint64_t{1} << 40}) {
            SCOPED_TRACE(::testing::Message() << frames << " frames at " << rate << " Hz");
            EXPECT_EQ(frames_of_duration(frames_to_duration(frames, rate), rate), frames);
        }
    }
    // A negative duration counts as no frames.
    EXPECT_EQ(frames_of_duration(-1ms, 44100), 0u);
    // About 9.2 billion seconds at this rate come to some 3.7e19 frames, more than 64 bits hold,
    // so the result stops at the maximum.
    EXPECT_EQ(frames_of_duration(std::chrono::nanoseconds::max(), 4'000'000'000u),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(FileDecoder, DecodesExactSamplesInWholeFrames) {
    MediaFixtures fx;
    const std::vector<std::int16_t> tone = MediaFixtures::tone_samples();
    for (const fs::path& file : {fx.tone_wav(), fx.tone_flac()}) {
        SCOPED_TRACE(file.string());
        OpenFile open(file);
        auto decoder = open_audio_file_decoder(open.fd);
        ASSERT_TRUE(decoder) << decoder.error();
        std::vector<float> one(1);
        EXPECT_EQ((*decoder)->read(one), Result<std::size_t>(0));  // less than a frame
        std::vector<float> three(3);
        // Room for three samples takes one stereo frame; the third slot is not part of the result.
        EXPECT_EQ((*decoder)->read(three), Result<std::size_t>(2));
        std::vector<float> samples = {three[0], three[1]};
        const std::vector<float> rest = read_all(**decoder, 1000);
        samples.insert(samples.end(), rest.begin(), rest.end());
        ASSERT_EQ(samples.size(), tone.size());
        // Exact comparison is sound here: a 16-bit value divided by a power of two has an exact
        // float form. Equal sizes and values also show that the read too small for a frame
        // consumed nothing.
        for (std::size_t i = 0; i < tone.size(); ++i) ASSERT_EQ(samples[i], tone[i] / 32768.0f) << i;
        std::vector<float> more(64);
        // Reading again after the end keeps giving zero, not an error.
        EXPECT_EQ((*decoder)->read(more), Result<std::size_t>(0));
    }
}

TEST(FileDecoder, SeekLandsOnTheFrameOfThePosition) {
    MediaFixtures fx;
    const std::vector<std::int16_t> tone = MediaFixtures::tone_samples();
    for (const fs::path& file : {fx.tone_wav(), fx.tone_flac()}) {
        SCOPED_TRACE(file.string());
        OpenFile open(file);
        auto decoder = open_audio_file_decoder(open.fd);
        ASSERT_TRUE(decoder) << decoder.error();
        (void)read_all(**decoder, 5000);
        // The decoder has just been read to its end, so this also shows that a seek revives it.
        // 1500 ms at 48000 Hz is frame 72000, or sample 144000 in stereo.
        ASSERT_TRUE((*decoder)->seek(1500ms));
        const std::vector<float> after = read_all(**decoder, 1000);
        ASSERT_EQ(after.size(), tone.size() - 72000 * 2);
        for (std::size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], tone[72000 * 2 + i] / 32768.0f) << i;
    }

    // Through FFmpeg the position is kept by the frames' timestamps.
    OpenFile straight_file(fx.tone_m4a());
    auto straight = open_audio_file_decoder(straight_file.fd);
    ASSERT_TRUE(straight) << straight.error();
    // The encoded length need not be exactly one second, so a straight decode supplies the total
    // to compare with.
    const std::size_t total = read_all(**straight, 4096).size();
    OpenFile seeking_file(fx.tone_m4a());
    auto seeking = open_audio_file_decoder(seeking_file.fd);
    ASSERT_TRUE(seeking);
    ASSERT_TRUE((*seeking)->seek(500ms));
    // 500 ms skips 24000 frames, which is 48000 samples fewer than the straight decode.
    EXPECT_EQ(read_all(**seeking, 4096).size(), total - 24000 * 2);
}

TEST(FileDecoder, RefusesWhatNeitherDecoderReads) {
    MediaFixtures fx;
    for (const fs::path& file : {fx.random_wav(), fx.bytes("empty.wav", ""), fx.video_without_sound()}) {
        SCOPED_TRACE(file.string());
        OpenFile open(file);
        auto decoder = open_audio_file_decoder(open.fd);
        // An ASSERT, because the error text may be read only when there is no decoder.
        ASSERT_FALSE(decoder);
        EXPECT_FALSE(decoder.error().empty());
    }
    OpenFile silent(fx.video_without_sound());
    EXPECT_EQ(open_audio_file_decoder(silent.fd).error(), "No audio stream found in 'audio file'");
    // -1 is what a failed open leaves behind; it must come back as an error too.
    EXPECT_FALSE(open_audio_file_decoder(-1));
}

TEST(FileDecoder, AudioDurationComesFromTheDecoder) {
    MediaFixtures fx;
    EXPECT_EQ(audio::get_audio_duration(fx.tone_wav()), std::chrono::nanoseconds(2500ms));
    // Failures give nullopt with no reason attached, whether the path is missing, undecodable or a
    // directory.
    EXPECT_EQ(audio::get_audio_duration(fx.path("missing.wav")), std::nullopt);
    EXPECT_EQ(audio::get_audio_duration(fx.random_wav()), std::nullopt);
    EXPECT_EQ(audio::get_audio_duration(fx.dir()), std::nullopt);
    const fs::path fifo = fx.path("fifo.wav");
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
    // such an open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(audio::get_audio_duration(fifo), std::nullopt);  // and does not wait for a writer
}

}  // namespace
}  // namespace tiberlin::platform::filedec
