#pragma once
// A cue.update request read into the engine's change list. Every member is
// read on its own and leniently: a value of the wrong type never fails the
// request, it leaves the field alone or clears it, as the member's rule
// says. Four members are applied by edits of their own after the main one.

#include <optional>
#include <vector>

#include "core/engine/show/cue_edits.hpp"

namespace tiberlin::ipc::server {

class Params;

struct CueUpdateRequest {
    // Everything the main update applies.
    core::CueUpdate update;
    // Applied afterwards, each only when its member was given: none leaves
    // it alone; an inner none clears the field.
    std::optional<std::optional<cue::TimecodeMetadata>> timecode_metadata;
    std::optional<std::optional<cue::CueLtcOutputAssignment>> ltc_output;
    std::optional<std::vector<cue::TimelinePhrase>> phrases;
    // Null gives an empty list (the routing is removed); a value that does
    // not read is ignored as if absent.
    std::optional<std::vector<cue::AudioChannelRoute>> audio_channel_map;
};

// Reads every member but `id`. `current_grid` is the cue's beat grid before
// the update (none when the cue has none, or does not exist): a `beat_grid`
// member is merged into it.
CueUpdateRequest read_cue_update(const Params& params, const cue::BeatGrid* current_grid);

}  // namespace tiberlin::ipc::server
