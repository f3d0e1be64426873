#pragma once
// The show resources a template's content needs, each classified against a
// show: found there (referenced), missing there (unresolved) or part of the
// template itself (embedded). Nothing here fails; every place that refers to
// a resource gives an item of its own.

#include <functional>
#include <span>
#include <string>
#include <unordered_map>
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

// The look a media item is classified by: any entry at the path counts; one
// that cannot be examined counts as missing.
bool media_path_found(const std::string& path);

// Media paths looked at before the engine lock is taken (a file on a hung
// share blocks its look for minutes), each with whether it was found. While
// a scope below lives, the items made on its thread take these looks; a path
// not in them is looked at as always.
using MediaPathsFound = std::unordered_map<std::string, bool>;

class MediaPathsFoundScope {
public:
    explicit MediaPathsFoundScope(const MediaPathsFound& found);
    ~MediaPathsFoundScope();
    MediaPathsFoundScope(const MediaPathsFoundScope&) = delete;
    MediaPathsFoundScope& operator=(const MediaPathsFoundScope&) = delete;

private:
    const MediaPathsFound* outer_;
};

}  // namespace tiberlin::templates
