/*
 * Turns a path's text into a length in milliseconds and writes it into a cue; an empty optional
 * carries every failure between the two steps.
 */
#include "core/engine/show/cue_media_duration.hpp"

#include <filesystem>

#include "cue/types/cue.hpp"
#include "media/probe.hpp"
#include "util/file_read.hpp"
#include "util/path_text.hpp"

namespace tiberlin::core::cue_edit {

std::optional<std::uint64_t> media_length_ms(std::string_view path) {
    Result<std::filesystem::path> file = util::path_from_text(path);
    if (!file || file->empty()) return std::nullopt;
    if (util::probe_regular_file(path) != util::FileProbe::readable) return std::nullopt;
    const std::optional<std::uint64_t> duration = media::probe_media_duration_ms(*file);
    // A zero passed on would overwrite the cue's duration and clear its start offset.
    if (!duration || *duration == 0) return std::nullopt;
    return duration;
}

bool take_media_duration(cue::Cue& cue, std::optional<std::uint64_t> length_ms) {
    if (!length_ms) return false;
    cue.duration_ms = *length_ms;
    // With a length of 5000, an offset of 4999 stays and 5000 becomes 0.
    if (cue.start_offset_ms >= *length_ms) cue.start_offset_ms = 0;
    return true;
}

}  // namespace tiberlin::core::cue_edit
