#pragma once
// What the show puts on screen and plays from disk, as the project-level pass
// checks it: the logical outputs visual cues target, the surfaces of the
// output mappings, the media files of audio, image and video cues, their
// routes, settings the runtime cannot honour and visual geometry. The only
// checks of the pass that touch the file system (metadata only, never
// opening a file).

#include <filesystem>
#include <optional>

#include "preflight/preflight_issue.hpp"

namespace tiberlin::cue {
struct Cue;
class CueRecords;
}  // namespace tiberlin::cue
namespace tiberlin::output {
struct OutputRegistry;
}

namespace tiberlin::preflight {

// A stored media path as the show will open it: unchanged when absolute or
// when there is no project folder, else inside the project folder.
std::filesystem::path resolve_media_path(const std::string& stored,
                                         const std::optional<std::filesystem::path>& project_folder);

// Image and video cues that target an output the registry lacks or has
// switched off.
void check_visual_output_targets(const cue::CueRecords& cues, const output::OutputRegistry& registry,
                                 PreflightResult& out);
// Enabled mappings of the registry: their output, their surfaces' source
// regions and destination quads.
void check_output_mappings(const output::OutputRegistry& registry, PreflightResult& out);

// The checks of audio, image and video cues are declared in
// cue_type_checks.hpp.

// At most one finding: the geometry is invalid, or its scale is next to zero.
void check_visual_geometry(const cue::Cue& cue, PreflightResult& out);

}  // namespace tiberlin::preflight
