// The armed cue moves on once it has been consumed: to the next visible row
// of the cue tree, or, inside a group, to the group's next cue in list order
// (collapsed or not) and past the group at its end.

#include "core/engine/components.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::core {

std::vector<cue::CueId> Engine::visible_row_ids() const {
    std::vector<cue::CueId> ids;
    ids.reserve(show().rows().size());
    for (const auto& row : show().rows()) {
        if (row.visible) ids.push_back(row.cue_id);
    }
    return ids;
}

std::vector<cue::CueId> Engine::group_members_in_flat_order(const cue::CueId& group_id) const {
    std::vector<cue::CueId> ids = show().cue_list.subtree_ids_in_flat_order(group_id);
    std::erase(ids, group_id);
    return ids;
}

void Engine::advance_armed_cue() {
    if (playback().armed_cue_id) {
        const std::vector<cue::CueId> rows = visible_row_ids();
        for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
            if (rows[i] == *playback().armed_cue_id) {
                playback().armed_cue_id = rows[i + 1];
                emit_event(ipc::events::CueArmed{rows[i + 1]});
                return;
            }
        }
    }
    playback().armed_cue_id.reset();
}

void Engine::advance_armed_past_child(const cue::CueId& group_id, const cue::CueId& child_id) {
    const std::vector<cue::CueId> subtree = group_members_in_flat_order(group_id);
    for (std::size_t i = 0; i + 1 < subtree.size(); ++i) {
        if (subtree[i] == child_id) {
            playback().armed_cue_id = subtree[i + 1];
            emit_event(ipc::events::CueArmed{subtree[i + 1]});
            return;
        }
    }
    arm_after_group(group_id);
}

void Engine::arm_after_group(const cue::CueId& group_id) {
    const std::vector<cue::CueId> rows = visible_row_ids();
    const std::vector<cue::CueId> inside = show().cue_list.descendant_ids(group_id);
    const std::unordered_set<cue::CueId> descendants(inside.begin(), inside.end());
    bool after_group = false;
    for (const auto& id : rows) {
        if (after_group && !descendants.contains(id)) {
            playback().armed_cue_id = id;
            emit_event(ipc::events::CueArmed{id});
            return;
        }
        if (id == group_id) after_group = true;
    }
    playback().armed_cue_id.reset();
}

}  // namespace tiberlin::core
