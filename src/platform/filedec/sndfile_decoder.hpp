#pragma once
// The libsndfile decoder of the audio file decoders.

#include <memory>

#include "platform/filedec/decoder.hpp"
#include "platform/filedec/fd_reader.hpp"

namespace tiberlin::platform::filedec {

// A decoder over the reader's file, or libsndfile's reason for refusing it;
// a file it reads as having no channels or rate 0 counts as refused.
Result<std::unique_ptr<AudioFileDecoder>> open_sndfile_decoder(std::unique_ptr<FdReader> reader);

}  // namespace tiberlin::platform::filedec
