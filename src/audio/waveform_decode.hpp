#pragma once
// The decoding loops of waveform.hpp over a decoder that is already open,
// apart from the file opening so that any decoder (a test's, say) can be
// driven through them. `path` only names the file in the log; `file_bytes`,
// when known (not 0), bounds how much the header's duration may reserve.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "audio/waveform.hpp"

namespace tiberlin::platform::filedec {
class AudioFileDecoder;
}

namespace tiberlin::audio::waveform_decode {

struct AudioFormat {
    float sample_rate = 0;
    std::uint16_t channels = 0;
};
// The rate and channel count of the file's decoder, opened as for decoding
// and closed again without decoding; none when no decoder accepts the file.
std::optional<AudioFormat> probe_audio_format(std::string_view path);

// Failed when the decoder reports no channels or a rate of 0, fails, ends
// early or is cancelled (see waveform.hpp).
Result<MonoAudio> decode_mono(platform::filedec::AudioFileDecoder& decoder, std::string_view path,
                              std::uint64_t file_bytes = 0, const std::atomic<bool>* cancel = nullptr);
Result<InterleavedAudio> decode_interleaved(platform::filedec::AudioFileDecoder& decoder, std::string_view path,
                                            std::uint64_t file_bytes = 0, const std::atomic<bool>* cancel = nullptr);
Result<MonoAudio> decode_mono_with_preview(platform::filedec::AudioFileDecoder& decoder, std::string_view path,
                                           std::size_t preview_len, std::size_t thumbnail_len,
                                           std::uint64_t interval_ms, std::uint64_t started_at_ms,
                                           const WaveformPreviewSink& sink, std::uint64_t file_bytes = 0,
                                           const std::atomic<bool>* cancel = nullptr);

}  // namespace tiberlin::audio::waveform_decode
