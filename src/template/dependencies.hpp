#pragma once
// The show resources a template's content needs, each classified against a
// show: found there (referenced), missing there (unresolved) or part of the
// template itself (embedded). Nothing here fails; every place that refers to
// a resource gives an item of its own.

#include <functional>
#include <span>
#include <vector>

#include "template/dependency.hpp"

namespace tiberlin::cue {
struct Cue;
}
namespace tiberlin::project {
struct ProjectFile;
}

namespace tiberlin::templates {

struct PropertyPresetFields;

// One cue's items; its references to other cues are embedded when asked,
// else referenced. Media paths are looked at on the file system.
std::vector<DependencyItem> extract_dependencies_from_cue(const cue::Cue& cue, const project::ProjectFile& project,
                                                          bool embedded);
// A cue and its descendants (the root first): references to cues among them
// are embedded, the others referenced.
std::vector<DependencyItem> extract_dependencies_from_subtree(
    std::span<const std::reference_wrapper<const cue::Cue>> cues, const project::ProjectFile& project);
// At most the preset's bus.
std::vector<DependencyItem> extract_dependencies_from_preset_fields(const PropertyPresetFields& fields,
                                                                    const project::ProjectFile& project);

}  // namespace tiberlin::templates
