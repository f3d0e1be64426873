#pragma once
// A whole decoded buffer brought to a device's rate in one go.

#include <cstdint>

#include "media/types.hpp"
#include "util/result.hpp"

namespace tiberlin::media {

// The whole of `buffer` at `rate`, converted once (off any audio callback):
// the same buffer when it is there already, or holds no whole frame.
Result<PcmBuffer> resample_buffer(PcmBuffer buffer, std::uint32_t rate);

}  // namespace tiberlin::media
