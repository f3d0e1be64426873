#include "timecode/ltc_timecode.hpp"

#include <fmt/format.h>

namespace tiberlin::timecode {

std::string LtcTimecode::format() const {
    const char frame_separator = rate == LtcFrameRate::fps2997_df ? ';' : ':';
    return fmt::format("{:02}:{:02}:{:02}{}{:02}", hours, minutes, seconds, frame_separator, frames);
}

}  // namespace tiberlin::timecode
