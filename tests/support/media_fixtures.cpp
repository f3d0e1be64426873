/*
 * Makes media files in a temporary directory owned by the object. Samples computed here go to disk
 * through libsndfile, hand-built bytes through a stream, and compressed or video files through a
 * spawned ffmpeg. The common fixtures first look for their file in the directory, so a repeated
 * call gives back the same path without new work. The FLAC fixtures make their WAV first and feed
 * it to ffmpeg. The destructor removes the directory and its contents.
 */
#include "support/media_fixtures.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>

#include <sndfile.h>

extern char** environ;

namespace tiberlin::testing {

namespace {

namespace fs = std::filesystem;

// Finds argv[0] on PATH, runs it and waits for its end. Answers the exit status, or -1 when the
// program could not be started or waited for, or was ended by a signal. argv must not be empty.
int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
    int status = 0;
    // A signal handled during the wait fails waitpid with EINTR while the child still runs; asking
    // again avoids reporting a failure and leaving the child unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Picks the libsndfile call by the sample type. The counts are single interleaved values, not
// frames, and must be a multiple of channels: 120,000 stereo frames are 240,000 values.
template <class Sample>
fs::path write_sndfile(const fs::path& path, int rate, int channels, int format, std::span<const Sample> samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error("libsndfile cannot write " + path.string() + ": " + sf_strerror(nullptr));
    const auto count = static_cast<sf_count_t>(samples.size());
    sf_count_t written = 0;
    if constexpr (std::is_same_v<Sample, std::int16_t>) written = sf_write_short(file, samples.data(), count);
    else if constexpr (std::is_same_v<Sample, std::int32_t>) written = sf_write_int(file, samples.data(), count);
    else written = sf_write_float(file, samples.data(), count);
    sf_close(file);
    if (written != count) throw std::runtime_error("libsndfile wrote a short " + path.string());
    return path;
}

}  // namespace

MediaFixtures::MediaFixtures(std::string_view prefix) {
    // mkdtemp replaces the six X characters in place, so two objects with the same prefix get
    // different directories.
    std::string pattern = (fs::temp_directory_path() / ("tiberlin-" + std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

MediaFixtures::~MediaFixtures() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

fs::path MediaFixtures::ffmpeg(std::string_view name, const std::vector<std::string>& args) const {
    const fs::path out = path(name);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out.string());
    std::error_code error;
    // For a missing file file_size answers the largest value, not 0, so error is tested too, and
    // only after the call that sets it.
    if (run_program(argv) != 0 || fs::file_size(out, error) == 0 || error)
        throw std::runtime_error("ffmpeg could not make " + out.string());
    return out;
}

// Looks only at the name, not the arguments: a later call with the same name and other arguments
// gets the first file. Each name must therefore stand for one recipe.
fs::path MediaFixtures::once(std::string_view name, const std::vector<std::string>& args) {
    const fs::path out = path(name);
    if (fs::exists(out)) return out;
    return ffmpeg(name, args);
}

fs::path MediaFixtures::wav_s16(std::string_view name, int rate, int channels,
                                std::span<const std::int16_t> samples) const {
    return write_sndfile(path(name), rate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16, samples);
}

fs::path MediaFixtures::wav_s32(std::string_view name, int rate, int channels, int bits,
                                std::span<const std::int32_t> samples) const {
    const int subtype = bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
    return write_sndfile(path(name), rate, channels, SF_FORMAT_WAV | subtype, samples);
}

fs::path MediaFixtures::wav_float(std::string_view name, int rate, int channels, std::span<const float> samples) const {
    return write_sndfile(path(name), rate, channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT, samples);
}

fs::path MediaFixtures::wav_u8(std::string_view name, int rate, int channels, int frames) const {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    // A ramp over the interleaved values that repeats after 200, from -25600 to 199 * 256 - 25600
    // = 25344. A step of 256 is one 8-bit level, so the stored unsigned bytes run from 28 to 227.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i % 200) * 256 - 25600);
    return write_sndfile(path(name), rate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
                         std::span<const std::int16_t>(samples));
}

namespace {

// Appends the low bytes of value, least significant first: 0x1234 in 2 bytes gives 0x34, 0x12.
// Higher bits are dropped.
void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string MediaFixtures::claimed_wav(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                       std::uint32_t data_bytes) {
    const std::uint32_t align = channels * bits / 8u;
    std::string out = "RIFF";
    // 36 counts what stands between the RIFF size field and the data: 4 for WAVE, 24 for the fmt
    // chunk, 8 for the data chunk's header. The sum is made in 64 bits and capped, since a claim
    // of 0xFFFFFFFF would otherwise wrap to 35.
    put_le(out, std::min<std::uint64_t>(0xFFFFFFFEu, 36ull + data_bytes), 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    put_le(out, static_cast<std::uint64_t>(rate) * align, 4);
    put_le(out, align, 2);
    put_le(out, bits, 2);
    out += "data";
    put_le(out, data_bytes, 4);
    out += std::string(4096, '\x10');
    return out;
}

fs::path MediaFixtures::bytes(std::string_view name, std::string_view content) const {
    const fs::path out = path(name);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) throw std::runtime_error("cannot write " + out.string());
    return out;
}

std::vector<std::int16_t> MediaFixtures::tone_samples() {
    constexpr int frames = 120000;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = i / 48000.0;
        samples[2 * i] = static_cast<std::int16_t>(std::lround(32767.0 * std::sin(2 * std::numbers::pi * 440 * t)));
        samples[2 * i + 1] =
            static_cast<std::int16_t>(std::lround(16384.0 * std::sin(2 * std::numbers::pi * 660 * t)));
    }
    return samples;
}

fs::path MediaFixtures::tone_wav() {
    const fs::path out = path("tone.wav");
    if (fs::exists(out)) return out;
    const std::vector<std::int16_t> samples = tone_samples();
    return wav_s16("tone.wav", 48000, 2, samples);
}

fs::path MediaFixtures::tone_flac() {
    const fs::path wav = tone_wav();
    return once("tone.flac", {"-i", wav.string(), "-c:a", "flac"});
}

fs::path MediaFixtures::six_wav() {
    const fs::path out = path("six.wav");
    if (fs::exists(out)) return out;
    // Channel c carries 220 * (c + 1) Hz with a peak of 3000 * (c + 1), from 220 Hz at 3000 to
    // 1320 Hz at 18000, so swapped channels differ in both pitch and level.
    constexpr int frames = 48000;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 6);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 6; ++c)
            samples[static_cast<std::size_t>(i) * 6 + static_cast<std::size_t>(c)] =
                static_cast<std::int16_t>(std::lround(3000.0 * (c + 1) * std::sin(2 * std::numbers::pi * 220 * (c + 1) * i / 48000.0)));
    return wav_s16("six.wav", 48000, 6, samples);
}

fs::path MediaFixtures::six_flac() {
    const fs::path wav = six_wav();
    // The six channels in order as FFmpeg's 5.1 (front, centre, LFE, side).
    return once("six.flac", {"-i", wav.string(), "-af", "channelmap=channel_layout=5.1(side)", "-c:a", "flac"});
}

namespace {
const std::vector<std::string> kStereoTone = {
    "-f", "lavfi", "-i", "aevalsrc=0.5*sin(440*2*PI*t)|0.25*sin(660*2*PI*t):s=48000:d=1"};

// Takes args by value, so the shared kStereoTone stays unchanged.
std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
}
}  // namespace

fs::path MediaFixtures::tone_ogg() { return once("tone.ogg", with(kStereoTone, {"-c:a", "libvorbis"})); }
fs::path MediaFixtures::tone_mp3() {
    return once("tone.mp3", with(kStereoTone, {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k"}));
}
fs::path MediaFixtures::tone_aac() { return once("tone.aac", with(kStereoTone, {"-c:a", "aac", "-f", "adts"})); }
fs::path MediaFixtures::tone_m4a() { return once("tone.m4a", with(kStereoTone, {"-c:a", "aac"})); }

// testsrc delivers RGB, for which libx264 would choose 4:4:4; yuv420p asks for the common 4:2:0
// instead.
fs::path MediaFixtures::video_with_sound() {
    return once("video.mp4",
                with({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1"},
                     {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(440*2*PI*t)|0.25*sin(660*2*PI*t):s=48000:d=1", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}));
}

fs::path MediaFixtures::video_without_sound() {
    return once("silent.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264",
                               "-pix_fmt", "yuv420p", "-an"});
}

fs::path MediaFixtures::random_wav() {
    const fs::path out = path("random.wav");
    if (fs::exists(out)) return out;
    // The standard fixes mt19937's sequence, so a given seed yields the same bytes on every run.
    // No RIFF header is written, in spite of the file's name.
    std::mt19937 random(20240528);
    std::string content(64 * 1024, '\0');
    for (char& byte : content) byte = static_cast<char>(random() & 0xFF);
    return bytes("random.wav", content);
}

}  // namespace tiberlin::testing
