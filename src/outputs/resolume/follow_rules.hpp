#pragma once
// What the console adapters (Resolume, grandMA3) read the same way from a
// show-feed snapshot: which cue is the current one, the text form of its
// tags, its semantic state, and the transport events between two snapshots.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/semantic.hpp"
#include "showfeed/snapshot.hpp"

namespace tiberlin::outputs::resolume {

// The first running id that has an entry in `current_cues`, else the armed
// cue's entry, else none.
const showfeed::ShowFeedCue* current_cue(const showfeed::ShowFeedSnapshot& snapshot);

// The tags' text (cue/semantic.hpp), as the adapters send it.
using cue::tags_text;

// What an adapter remembers of the current cue's semantics; a snapshot
// without a current cue gives the default value.
struct SemanticState {
    std::string tags;
    std::string category;
    std::optional<std::string> cue_id;
    bool is_transition = false;
    bool is_critical = false;
    bool operator==(const SemanticState&) const = default;
};

SemanticState semantic_state_of(const showfeed::ShowFeedCue* cue);

// The transport events from `previous` (none for the first snapshot) to
// `current`, in sending order: "go", "stop", "pause", "resume", "panic" and,
// with `with_take_next`, "take_next" when the armed cue moved on while the
// same cues keep running.
std::vector<std::string_view> transport_events(const showfeed::ShowFeedSnapshot* previous,
                                               const showfeed::ShowFeedSnapshot& current, bool with_take_next);

}  // namespace tiberlin::outputs::resolume
