#pragma once
// The FFmpeg decoder of the audio file decoders, for what libsndfile refuses.

#include <memory>

#include "media/error.hpp"
#include "platform/filedec/decoder.hpp"
#include "platform/filedec/fd_reader.hpp"

namespace tiberlin::platform::filedec {

// A decoder of the best audio stream of the reader's file, or FFmpeg's
// reason for refusing it.
media::MediaResult<std::unique_ptr<AudioFileDecoder>> open_ffmpeg_decoder(std::unique_ptr<FdReader> reader,
                                                              std::size_t read_buffer_bytes);

}  // namespace tiberlin::platform::filedec
