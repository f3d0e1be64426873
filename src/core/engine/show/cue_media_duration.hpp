#pragma once
// The length of a cue's new media file, taken when a cue edit names one.
// The probe opens the file under the engine lock, so it is asked only about
// an existing regular file (a FIFO or device could keep it waiting), and it
// reads local files only.

#include <string_view>

namespace tiberlin::cue {
struct Cue;
}

namespace tiberlin::core::cue_edit {

// When `path` names an existing regular file whose length the probe knows
// (nonzero), that length becomes the cue's duration_ms and a start offset
// at or past it goes back to 0; answers whether it did. Anything else
// leaves the cue as it was.
bool take_media_duration(cue::Cue& cue, std::string_view path);

}  // namespace tiberlin::core::cue_edit
