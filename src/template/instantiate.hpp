#pragma once
// Turning a template's payload back into fresh cues for the show: new ids,
// fresh timestamps, media not yet loaded.

#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "cue/id.hpp"
#include "util/result.hpp"

namespace tiberlin::cue {
struct Cue;
}
namespace tiberlin::util {
class Clock;
class IdSource;
}  // namespace tiberlin::util

namespace tiberlin::templates {

// The deepest level below the root that a group instantiation accepts.
inline constexpr int kMaxTemplateGroupDepth = 16;

// A copy of the payload cue with a new id; its parent and every reference it
// holds stay as stored.
cue::Cue instantiate_cue_template(const cue::Cue& cue, const util::Clock& clock, util::IdSource& ids);

// The root (under `parent_id`) and its children with new ids, root first;
// parents and references among the template's cues follow the new ids, a
// flow-control jump keeps the stored id. Fails with the text of the first
// broken link when the copies do not form one tree of depth 16 at most.
Result<std::vector<cue::Cue>> instantiate_group_template(const cue::Cue& root_cue, std::span<const cue::Cue> children,
                                                          std::optional<cue::CueId> parent_id,
                                                          const util::Clock& clock, util::IdSource& ids);

// The new ids of copied cues, by their old ones.
using CueIdMap = std::unordered_map<cue::CueId, cue::CueId>;
// Points a reference to a copied cue at its copy; others stay.
void remap_reference(std::optional<cue::CueId>& reference, const CueIdMap& copies);
// The same for each of a copy's references to other cues: its target and
// call target, its markers' trigger cues and their internal trigger targets.
void remap_references(cue::Cue& copy, const CueIdMap& copies);

}  // namespace tiberlin::templates
