// The armed cue moves on once it has been consumed: to the next visible row
// of the cue tree, or, inside a group, to the group's next cue in list order
// (collapsed or not) and past the group at its end.

#include "core/engine/engine.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::core {

// Gives nothing both for the last visible row and for a cue that has no visible row itself.
std::optional<cue::CueId> Engine::next_visible_row_id(const cue::CueId& id) const {
    const std::size_t row = show().visible_row_of(id);
    if (row == ShowDocument::npos) return std::nullopt;
    const std::size_t next = show().next_visible_row(row);
    if (next == ShowDocument::npos) return std::nullopt;
    return show().rows()[next].cue_id;
}

std::vector<cue::CueId> Engine::group_members_in_flat_order(const cue::CueId& group_id) const {
    std::vector<cue::CueId> ids = show().cue_list().subtree_ids_in_flat_order(group_id);
    // The group's own id is taken out, so the list holds members only.
    std::erase(ids, group_id);
    return ids;
}

// With nothing armed, or no row after the armed one, this ends in a disarm.
void Engine::advance_armed_cue() {
    const std::optional<cue::CueId>& armed = playback().armed_cue_id();
    arm_or_disarm(armed ? next_visible_row_id(*armed) : std::nullopt);
}

void Engine::advance_armed_past_child(const cue::CueId& group_id, const cue::CueId& child_id) {
    arm_or_disarm(arming_past_child(group_id, child_id));
}

// Disarming emits no event here. `arm` comes before the event because the event moves the id out
// of `next`.
void Engine::arm_or_disarm(std::optional<cue::CueId> next) {
    if (!next) return playback().disarm();
    playback().arm(*next);
    emit_event(ipc::events::CueArmed{std::move(*next)});
}

// With members A, B, C, passing A gives B; passing C, or an id not in the group, gives the cue
// after the group. Writing `i + 1 < size` keeps an empty group from wrapping below zero.
std::optional<cue::CueId> Engine::arming_past_child(const cue::CueId& group_id, const cue::CueId& child_id) const {
    const std::vector<cue::CueId> subtree = group_members_in_flat_order(group_id);
    for (std::size_t i = 0; i + 1 < subtree.size(); ++i) {
        if (subtree[i] == child_id) return subtree[i + 1];
    }
    return arming_after_group(group_id);
}

// Walks the visible rows down from the group and returns the first that is not a descendant: for
// rows G, A, B, D with A and B inside G, that is D. A group without a visible row gives nothing.
std::optional<cue::CueId> Engine::arming_after_group(const cue::CueId& group_id) const {
    const std::size_t group_row = show().visible_row_of(group_id);
    if (group_row == ShowDocument::npos) return std::nullopt;
    const std::vector<cue::CueId> inside = show().cue_list().descendant_ids(group_id);
    const std::unordered_set<cue::CueId> descendants(inside.begin(), inside.end());
    for (std::size_t row = show().next_visible_row(group_row); row != ShowDocument::npos;
         row = show().next_visible_row(row)) {
        const cue::CueId& id = show().rows()[row].cue_id;
        if (!descendants.contains(id)) return id;
    }
    return std::nullopt;
}

}  // namespace tiberlin::core
