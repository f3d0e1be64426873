// Moving cues, wrapping a selection into a group and dissolving a group.
// These change only the shape of the list: timers, playback and the armed
// cue stay as they are, except for an active group that is dissolved.

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "cue/tree_index.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "project/schema/project_file.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

// Cue by cue with the cue's own equality. The pairs of two records come
// first, and a moved cue is told apart there; a record is equal to itself
// unless a NaN says otherwise, so those pairs are read only when every other
// pair is equal.
bool same_cues(const cue::CueRecords& now, const cue::CueRecords& before) {
    if (now.size() != before.size()) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now.record(i) != before.record(i) && !(now[i] == before[i])) return false;
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now.record(i) == before.record(i) && !(now[i] == now[i])) return false;
    }
    return true;
}

// A move that left the list as it was is no edit.
template <class Move>
Result<void> journaled_move(Engine& engine, Move&& move, std::string_view command, const std::string& label,
                            const std::vector<cue::CueId>& moved) {
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    project::ProjectFile before = ShowEdits::snapshot(engine);
    if (auto moved_ok = move(); !moved_ok) return moved_ok;
    // The snapshot holds the cues as they were.
    if (same_cues(engine.show().cue_list().cues(), before.cue_list.cues())) return {};
    cue_edit::finish(engine, command, label, engine.show().cue_list().union_of_subtree_ids(moved), std::move(before));
    return {};
}

// True when one of the selected ids is among the cue's ancestors. The walk
// follows parent links and stops at a missing cue, a repeat or 100 links.
bool has_selected_ancestor(const cue::TreeIndex& index, const cue::CueId& id,
                           const std::unordered_set<std::string_view>& selected) {
    std::unordered_set<std::string_view> visited{id.text};
    std::size_t current = index.find(id.text);
    for (int links = 0; links < 100 && current != cue::TreeIndex::npos && index.cues()[current].parent_id; ++links) {
        const std::string_view parent = index.cues()[current].parent_id->text;
        if (selected.contains(parent)) return true;
        if (!visited.insert(parent).second) return false;
        current = index.find(parent);
    }
    return false;
}

}  // namespace

Result<void> Engine::cue_move_structural(const cue::CueId& cue_id, const cue::CueId& target_id,
                                         cue::MovePosition position) {
    return journaled_move(*this,
                          [&] { return show().edit_cue_list().move_cue_structural(cue_id, target_id, position); },
                          "cue.move", fmt::format("Move '{}'", cue_id.text), {cue_id});
}

Result<void> Engine::move_many_cues(const std::vector<cue::CueId>& cue_ids, std::string_view direction) {
    return journaled_move(
        *this, [&] { return show().edit_cue_list().move_many(cue_ids, direction); }, "cue.move_many",
        fmt::format("Move {} cues {}", cue_ids.size(), direction), cue_ids);
}

Result<void> Engine::move_many_cues_to_target(const std::vector<cue::CueId>& cue_ids, const cue::CueId& target_id,
                                              cue::MovePosition position) {
    return journaled_move(
        *this, [&] { return show().edit_cue_list().move_many_to_target(cue_ids, target_id, position); },
        "cue.move_many_to_target", fmt::format("Move {} cues to target", cue_ids.size()), cue_ids);
}

std::vector<cue::CueId> cue_edit::effective_root_ids(const Engine& engine, const std::vector<cue::CueId>& cue_ids) {
    const cue::TreeIndex& index = engine.show().cue_list().index();
    std::vector<std::pair<std::size_t, cue::CueId>> placed;
    for (const cue::CueId& id : cue_ids) {
        const std::size_t p = index.find(id.text);
        if (p != cue::TreeIndex::npos) placed.emplace_back(p, id);
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::unordered_set<std::string_view> selected;
    for (const auto& [p, id] : placed) selected.insert(id.text);
    std::vector<cue::CueId> roots;
    for (const auto& [p, id] : placed) {
        if (!has_selected_ancestor(index, id, selected)) roots.push_back(id);
    }
    return roots;
}

Result<cue::Cue> Engine::group_from_selection(const std::vector<cue::CueId>& cue_ids, std::optional<std::string> name) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    const std::vector<cue::CueId> roots = cue_edit::effective_root_ids(*this, cue_ids);
    if (roots.empty()) return fail("No cues selected");
    const std::optional<cue::CueId> parent = show().cue_list().find(roots.front())->parent_id;
    for (const cue::CueId& root : roots) {
        if (show().cue_list().find(root)->parent_id != parent) {
            return fail("Selected cues must share the same parent to be grouped");
        }
    }
    project::ProjectFile before = project_snapshot();

    cue::Cue group = cue::Cue::make(name ? std::move(*name) : std::string("Group"), cue::CueType::group,
                                    *environment().clock, *environment().ids);
    group.group_mode = cue::GroupMode::sequential;
    group.parent_id = parent;
    cue_edit::insert_at(*this, cue_edit::position_of(*this, roots.front()), {group});
    for (const cue::CueId& root : roots) {
        // The rows follow each step, which the next one would hide.
        show().follow_rows();
        // Each root becomes the group's last child; a refusal cannot happen
        // for a sibling moved into a fresh group.
        (void)show().edit_cue_list().move_cue_structural(root, group.id, cue::MovePosition::inside);
    }

    std::vector<cue::CueId> affected{group.id};
    affected.insert(affected.end(), roots.begin(), roots.end());
    cue_edit::finish(*this, "cue.group_from_selection", fmt::format("Group {} cues", roots.size()),
                     std::move(affected), std::move(before));
    return group;
}

Result<std::vector<cue::CueId>> Engine::ungroup_cue(const cue::CueId& group_id) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    const cue::Cue* group = show().cue_list().find(group_id);
    if (!group) return fail("Cue not found");
    if (group->cue_type != cue::CueType::group) return fail("Only Group cues can be ungrouped");
    project::ProjectFile before = project_snapshot();

    // The cues that name the group as their parent, in list order: the
    // index has them without a read of every cue.
    std::vector<cue::CueId> children;
    const cue::TreeIndex& index = show().cue_list().index();
    for (const std::size_t p : index.children_of(group_id.text)) children.push_back(index.cues()[p].id);
    // A running group ends as its deletion would end it; its former
    // children play on.
    if (playback().timers().has(group_id) || playback().waiting_calls().contains(group_id)) {
        ShowEdits::end_cue_runtime(*this, group_id, false);
        playback().unqueue_go_if([&](const GoQueueEntry& entry) { return entry.cue_id == group_id; });
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        (void)show().edit_cue_list().move_cue_structural(*it, group_id, cue::MovePosition::after);
        // The rows follow each step, which the next one would hide.
        show().follow_rows();
    }
    show().edit_cue_list().remove_all_with_id(group_id);
    // The group is gone: an armed or selected group would leave GO and the
    // front end pointing at nothing.
    if (playback().armed_cue_id() == group_id) playback().disarm();
    if (playback().selected_cue_id() == group_id) playback().deselect();

    cue_edit::finish(*this, "cue.ungroup", fmt::format("Ungroup '{}'", group_id.text), children, std::move(before));
    return children;
}

}  // namespace tiberlin::core
