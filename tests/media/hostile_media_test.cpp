// Damaged media through every entry point: files cut short at random
// offsets and files whose valid header is followed by random bytes. Each
// must give an error or a short stream, never a crash, a hang or a
// sanitizer report.

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/ffmpeg_audio_decode.hpp"
#include "media/ffmpeg_audio_stream_worker.hpp"
#include "media/ffmpeg_probe.hpp"
#include "platform/filedec/decoder.hpp"
#include "platform/filedec/regular_file.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"
#include "support/whole_file_decode.hpp"

namespace tiberlin::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::decode_file_to_pcm_buffer;
using testing::MediaFixtures;

// More calls than any of the short fixtures can need: reaching it means a
// decoder that never ends.
constexpr int kHostileCallLimit = 20000;

struct HostileFormat {
    const char* name;
    const char* extension;
    int files;
    std::vector<std::string> ffmpeg_args;  // empty: a libsndfile WAV
};

std::string hostile_format_name(const ::testing::TestParamInfo<HostileFormat>& info) { return info.param.name; }

const std::vector<std::string> kShortTone = {"-f", "lavfi", "-i",
                                             "aevalsrc=0.5*sin(440*2*PI*t)|0.25*sin(660*2*PI*t):s=48000:d=0.2"};

std::vector<std::string> short_tone(std::initializer_list<std::string> codec) {
    std::vector<std::string> args = kShortTone;
    args.insert(args.end(), codec);
    return args;
}

void decode_by_blocks(const fs::path& file) {
    FfmpegAudioDecodeBackend backend;
    if (!backend.open_audio("hostile", file)) return;
    std::vector<float> buffer(1000);
    for (int call = 0; call < kHostileCallLimit; ++call) {
        MediaResult<std::size_t> got = backend.decode_next("hostile", buffer);
        if (!got || *got == 0) return;
    }
    ADD_FAILURE() << "decode_next never reached the end";
}

void stream_to_the_end(const fs::path& file) {
    FfmpegAudioStreamRequest request;
    request.path = file;
    request.chunk_frames = 1024;
    request.capacity_chunks = 4;
    auto started = FfmpegAudioStreamWorker::start(request);
    if (!started) return;
    auto& [worker, reader] = *started;
    std::vector<float> buffer(8192);
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const std::size_t got = reader.read_samples(buffer);
        if (got == 0 && reader.is_end_of_stream()) break;
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the stream never ended";
            worker.cancel();
            break;
        }
        if (got == 0) std::this_thread::sleep_for(100us);
    }
    std::move(worker).join();
}

void decode_with_filedec(const fs::path& file) {
    std::optional<platform::filedec::RegularFile> open = platform::filedec::RegularFile::open(file);
    ASSERT_TRUE(open.has_value());
    auto decoder = platform::filedec::open_audio_file_decoder(open->fd());
    if (!decoder) return;
    (void)(*decoder)->total_duration();
    std::vector<float> buffer(1024);
    for (int pass = 0; pass < 2; ++pass) {
        int call = 0;
        for (; call < kHostileCallLimit; ++call) {
            Result<std::size_t> got = (*decoder)->read(buffer);
            if (!got || *got == 0) break;
        }
        EXPECT_LT(call, kHostileCallLimit) << "the decoder never reached the end";
        if (!(*decoder)->seek(50ms)) break;
    }
}

class HostileMedia : public ::testing::TestWithParam<HostileFormat> {};

TEST_P(HostileMedia, DamagedFilesGiveAnErrorOrAShortStream) {
    const HostileFormat& format = GetParam();
    MediaFixtures fx("hostile");
    const std::string source_name = std::string("source.") + format.extension;
    fs::path source;
    if (format.ffmpeg_args.empty()) {
        const std::vector<std::int16_t> tone = MediaFixtures::tone_samples();
        source = fx.wav_s16(source_name, 48000, 2, std::span<const std::int16_t>(tone).first(9600 * 2));
    } else {
        source = fx.ffmpeg(source_name, format.ffmpeg_args);
    }
    const std::string original = testing::read_file(source);
    ASSERT_GT(original.size(), 64u);

    std::mt19937 random(std::hash<std::string>{}(format.name));
    const fs::path damaged = fx.path(std::string("damaged.") + format.extension);
    for (int n = 0; n < format.files; ++n) {
        std::string bytes;
        if (n % 2 == 0) {
            // Cut short anywhere, header included.
            bytes = original.substr(0, std::uniform_int_distribution<std::size_t>(0, original.size() - 1)(random));
        } else {
            // The first bytes kept (a valid header), then noise up to a random length.
            const std::size_t keep = std::uniform_int_distribution<std::size_t>(4, std::min<std::size_t>(original.size(), 2048))(random);
            const std::size_t length = std::uniform_int_distribution<std::size_t>(keep, original.size() * 2)(random);
            bytes = original.substr(0, keep);
            while (bytes.size() < length) bytes.push_back(static_cast<char>(random() & 0xFF));
        }
        fx.bytes(damaged.filename().string(), bytes);
        SCOPED_TRACE(::testing::Message() << format.name << " file " << n << ", " << bytes.size() << " bytes");

        // The duration and channel-count questions are these same probe and
        // decoder calls one after the other.
        decode_by_blocks(damaged);
        (void)decode_file_to_pcm_buffer(damaged);
        stream_to_the_end(damaged);
        FfmpegProbeBackend probe;
        (void)probe.probe(damaged);
        decode_with_filedec(damaged);
        if (HasFatalFailure()) return;
    }
}

// 1,000 damaged files in all. Every open of an ADTS stream starts two AAC
// decoders (one to analyse the stream), which the sanitizers make slow: it
// gets fewer files, Ogg more.
INSTANTIATE_TEST_SUITE_P(
    Formats, HostileMedia,
    ::testing::Values(HostileFormat{"wav_s16", "wav", 125, {}},
                      HostileFormat{"wav_float", "wav", 125, short_tone({"-c:a", "pcm_f32le"})},
                      HostileFormat{"flac", "flac", 125, short_tone({"-c:a", "flac"})},
                      HostileFormat{"ogg", "ogg", 190, short_tone({"-c:a", "libvorbis"})},
                      HostileFormat{"mp3", "mp3", 125, short_tone({"-c:a", "libmp3lame"})},
                      HostileFormat{"aac", "aac", 60, short_tone({"-c:a", "aac", "-f", "adts"})},
                      HostileFormat{"m4a", "m4a", 125, short_tone({"-c:a", "aac"})},
                      HostileFormat{"mp4", "mp4", 125,
                                    {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:duration=0.2", "-f", "lavfi",
                                     "-i", "sine=frequency=440:sample_rate=48000:duration=0.2", "-c:v", "libx264",
                                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}}),
    hostile_format_name);

}  // namespace
}  // namespace tiberlin::media
