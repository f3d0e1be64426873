#pragma once
// Media files for tests, made at test time in a temporary directory that
// goes with the object: plain WAV headers through libsndfile (exact samples
// of our choosing), everything else through the `ffmpeg` command.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tiberlin::testing {

class MediaFixtures {
public:
    explicit MediaFixtures(std::string_view prefix = "media");
    ~MediaFixtures();
    MediaFixtures(const MediaFixtures&) = delete;
    MediaFixtures& operator=(const MediaFixtures&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path path(std::string_view name) const { return dir_ / name; }

    // Runs `ffmpeg -nostdin -v error -y <args> <dir/name>` and answers the
    // output's path; throws when ffmpeg fails or writes nothing.
    std::filesystem::path ffmpeg(std::string_view name, const std::vector<std::string>& args) const;

    // Plain (non-extensible) WAV files of exactly these interleaved samples.
    std::filesystem::path wav_s16(std::string_view name, int rate, int channels,
                                  std::span<const std::int16_t> samples) const;
    // `bits` 24 or 32; libsndfile keeps the top `bits` of each value.
    std::filesystem::path wav_s32(std::string_view name, int rate, int channels, int bits,
                                  std::span<const std::int32_t> samples) const;
    std::filesystem::path wav_float(std::string_view name, int rate, int channels,
                                    std::span<const float> samples) const;
    std::filesystem::path wav_u8(std::string_view name, int rate, int channels, int frames) const;
    std::filesystem::path bytes(std::string_view name, std::string_view content) const;

    // The common fixtures, made on first use:
    // "tone.wav": 48 kHz stereo s16, 120,000 frames (2.5 s), plain header,
    // left sin 440 Hz, right sin 660 Hz at half scale.
    std::filesystem::path tone_wav();
    std::filesystem::path tone_flac();      // the same samples as FLAC
    std::filesystem::path six_wav();        // 48 kHz, 6 channels, s16, 1 s, plain header
    std::filesystem::path six_flac();       // the same as FLAC, layout 5.1 (side channels)
    std::filesystem::path tone_ogg();       // Vorbis, stereo, 48 kHz, 1 s
    std::filesystem::path tone_mp3();       // stereo 44.1 kHz, 1 s
    std::filesystem::path tone_aac();       // AAC in ADTS, stereo 48 kHz, 1 s
    std::filesystem::path tone_m4a();       // AAC in MP4, stereo 48 kHz, 1 s
    std::filesystem::path video_with_sound();     // MP4: 64x48 H.264 and AAC stereo, 1 s
    std::filesystem::path video_without_sound();  // MP4: 64x48 H.264 only, 1 s
    // "random.wav": 64 KiB of bytes from a fixed seed.
    std::filesystem::path random_wav();

    // The samples of tone.wav, interleaved.
    static std::vector<std::int16_t> tone_samples();
    // The bytes of a PCM WAV file whose header says what it is told, then
    // 4 KiB of data whatever the header claims.
    static std::string claimed_wav(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                   std::uint32_t data_bytes);

private:
    std::filesystem::path once(std::string_view name, const std::vector<std::string>& args);

    std::filesystem::path dir_;
};

}  // namespace tiberlin::testing
