#pragma once
// Audio file decoders for the common formats: a decoder over an open file,
// chosen by the file's content, that yields interleaved f32 samples, knows
// its rate, channel count and (when the file says) total duration, and can
// seek. libsndfile decodes what it can; FFmpeg decodes what libsndfile
// refuses (AAC in ADTS or MP4, ALAC, the sound of a video).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "util/result.hpp"

namespace tiberlin::platform::filedec {

// What a file's headers may claim; beyond these it is refused before any
// decoder is sized from them.
inline constexpr std::uint32_t kMinSampleRate = 8'000;
inline constexpr std::uint32_t kMaxSampleRate = 384'000;
inline constexpr std::uint16_t kMaxChannels = 64;
inline constexpr std::chrono::hours kMaxDuration{24};

// Why a file that claims this format is refused, or none; what the file does
// not say (none) is not held against it. The decoders and the media probe
// both ask this.
std::optional<std::string> claimed_format_refusal(std::optional<std::uint64_t> channels,
                                                  std::optional<std::uint64_t> sample_rate,
                                                  std::optional<std::chrono::nanoseconds> duration);

// Why the decoders refuse the open file `fd` for what its header claims (a
// WAV header's channels, rate and data length, read as the decoders read
// it), or none. Nothing past the header is read.
std::optional<std::string> header_claim_refusal(int fd);

struct DecoderOptions {
    // Bytes read from the file at a time.
    std::size_t read_buffer_bytes = 8192;
    // The file's length when the caller knows it; otherwise asked of the file.
    std::optional<std::uint64_t> byte_len;
};

class AudioFileDecoder {
public:
    virtual ~AudioFileDecoder() = default;

    virtual std::uint32_t sample_rate() const = 0;
    // At least 1.
    virtual std::uint16_t channels() const = 0;
    // None when the file does not say.
    virtual std::optional<std::chrono::nanoseconds> total_duration() const = 0;
    // True when total_duration is a guess from the bit rate rather than
    // something the file states; a decode may then end well before it.
    virtual bool duration_is_estimate() const { return false; }
    // The next interleaved samples, whole frames: fills `dst` (rounded down
    // to whole frames), fewer only at the end, 0 once the end is reached.
    virtual Result<std::size_t> read(std::span<float> dst) = 0;
    // Moves to `position` from the start; the next read starts there.
    virtual Result<void> seek(std::chrono::nanoseconds position) = 0;
};

// A decoder over the open file `fd`, or the decoder's reason for refusing
// it. Files whose headers claim more than 64 channels, a sample rate
// outside 8 to 384 kHz or more than 24 hours are refused (a WAV header is
// read before any decoder opens). The descriptor is read with pread, so its own offset is never moved,
// and it is not taken over: it must stay open while the decoder lives.
Result<std::unique_ptr<AudioFileDecoder>> open_audio_file_decoder(int fd, const DecoderOptions& options = {});

}  // namespace tiberlin::platform::filedec
