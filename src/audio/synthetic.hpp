#pragma once
// Short test signals as PCM that the backend plays like any decoded buffer:
// silence, a sine tone and a run of LTC frames, each under a voice id of its
// own, and a way to put a mono signal on one channel of a wider output.

#include <cstdint>
#include <optional>
#include <string>

#include "media/types.hpp"
#include "timecode/ltc_timecode.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

enum class SyntheticSignalKind : std::uint8_t { Silent, Test, Click, Ltc };

struct SyntheticSignalRequest {
    SyntheticSignalKind kind = SyntheticSignalKind::Silent;
    std::uint32_t sample_rate = 0;     // Hz, 1..384000
    std::uint16_t channels = 0;        // 1..64, every channel the same signal
    std::uint64_t duration_ms = 0;     // 1..duration limit, length of silence and tone
    // The longest signal; none: the test-signal limit of 300000 ms. Cue LTC
    // runs as long as its policy allows, bounded by the sample limit.
    std::optional<std::uint64_t> duration_limit_ms;
    float level_dbfs = 0.0f;           // -120..0
    std::optional<float> frequency_hz; // tone frequency, 1000 Hz when absent
    std::optional<timecode::LtcTimecode> ltc;  // start and rate, required for Ltc
    std::uint64_t frame_count = 0;     // LTC frames, > 0 for Ltc
};

// The most samples (frames times channels) one generated or placed buffer
// may hold: larger requests are refused before anything is allocated.
inline constexpr std::uint64_t kSyntheticSampleLimit = 350'000'000;

// "_synthetic_" + the kind's text + "_" + a process-wide number that never
// repeats.
std::string next_synthetic_id(SyntheticSignalKind kind);

// The first check that fails, in a fixed order (sample rate first).
Result<void> validate_synthetic_request(const SyntheticSignalRequest& request);

// The signal for a valid request, or the reason there is none.
Result<media::PcmBuffer> generate_synthetic_pcm(const SyntheticSignalRequest& request);

// How long `frame_count` LTC frames at `rate` last when sampled at
// `sample_rate`, in whole ms (sample counts rounded to the nearest sample).
Result<std::uint64_t> ltc_sequence_duration_ms(std::uint64_t frame_count, std::uint32_t sample_rate,
                                               timecode::LtcFrameRate rate);

// `mono` on channel `target_channel` (0-based) of `output_channels`, silence
// on the others.
Result<media::PcmBuffer> place_mono_signal_on_output_channel(const media::PcmBuffer& mono,
                                                             std::uint16_t output_channels,
                                                             std::uint16_t target_channel);

}  // namespace tiberlin::audio
