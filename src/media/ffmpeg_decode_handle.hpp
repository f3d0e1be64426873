#pragma once
// One audio stream of an open FFmpeg input being decoded into interleaved
// f32 samples, with the samples that did not fit the caller's last buffer
// kept for the next call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/error.hpp"
#include "media/ffmpeg_input.hpp"
#include "media/types.hpp"

struct AVFrame;

namespace tiberlin::media {

// The frame's samples appended to `out`, interleaved: s16, s16p, s32, s32p
// (scaled by 1/32768 and 1/2^31), flt and fltp (as they are). Planes are
// read through the frame's extended data, so any channel count converts.
// Other formats give DecodeFailed "Unsupported planar sample format: "s64p""
// or "... packed ...". A frame without samples or channels adds nothing.
MediaResult<void> append_frame_samples(const AVFrame& frame, std::vector<float>& out);

// After this many consecutive failed packet reads the input counts as ended:
// a read error that repeats for ever must not keep a decoder looping.
inline constexpr int kMaxConsecutiveReadErrors = 64;

class DecodeHandle {
public:
    // Chooses the best audio stream of `input` and opens its decoder;
    // `label` names the input in messages.
    static MediaResult<DecodeHandle> open(FfmpegInput input, const std::string& label);

    DecodeHandle(DecodeHandle&&) noexcept;
    DecodeHandle& operator=(DecodeHandle&&) noexcept;
    ~DecodeHandle();

    // Fills `dst` with the next samples: all of it, fewer only at the end,
    // 0 once the stream is exhausted (and for an empty `dst`). On failure the
    // samples of this call are lost and the handle stays where it was.
    MediaResult<std::size_t> decode_next(std::span<float> dst);
    // Moves to `position_ms`; decoding (and the end) starts again from there.
    MediaResult<void> seek(std::uint64_t position_ms);
    // Moves to the frame (sample index per channel) `frame`: seeks to the
    // millisecond before it and drops the decoded samples before the frame,
    // as far as the decoded frames carry timestamps.
    MediaResult<void> seek_to_frame(std::uint64_t frame);

    MediaStreamInfo stream_info() const;
    std::uint32_t sample_rate() const;
    std::uint16_t channels() const;
    // The stream's duration as FFmpeg knows it (stream, else container), in
    // frames; none when unknown.
    std::optional<std::uint64_t> duration_frames() const;
    // True when FFmpeg guessed that duration from the bit rate and the file's
    // size (an MP3 without a frame count, say).
    bool duration_is_estimate() const;

private:
    struct State;
    explicit DecodeHandle(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tiberlin::media
