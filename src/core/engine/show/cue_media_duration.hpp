#pragma once
// The length of a cue's new media file, taken when a cue edit names one.
// The probe opens the file, so it is asked only about an existing regular
// file (a FIFO or device could keep it waiting), and it reads local files
// only. The requests that name a new file look at it before they take the
// engine lock and the edit applies the length found under it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tiberlin::cue {
struct Cue;
}

namespace tiberlin::core::cue_edit {

// The length of the file at `path` when it is an existing regular file
// whose length the probe knows (nonzero); none otherwise.
std::optional<std::uint64_t> media_length_ms(std::string_view path);

// A known length becomes the cue's duration_ms and a start offset at or
// past it goes back to 0; answers whether it did. None leaves the cue as
// it was.
bool take_media_duration(cue::Cue& cue, std::optional<std::uint64_t> length_ms);

}  // namespace tiberlin::core::cue_edit
