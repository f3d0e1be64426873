#include "core/engine/show/cue_media_duration.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "cue/types/cue.hpp"
#include "media/probe.hpp"
#include "util/file_read.hpp"
#include "util/path_text.hpp"

namespace tiberlin::core::cue_edit {

bool take_media_duration(cue::Cue& cue, std::string_view path) {
    Result<std::filesystem::path> file = util::path_from_text(path);
    if (!file || file->empty()) return false;
    if (util::probe_regular_file(path) != util::FileProbe::readable) return false;
    const std::optional<std::uint64_t> duration = media::probe_media_duration_ms(*file);
    if (!duration || *duration == 0) return false;
    cue.duration_ms = *duration;
    if (cue.start_offset_ms >= *duration) cue.start_offset_ms = 0;
    return true;
}

}  // namespace tiberlin::core::cue_edit
