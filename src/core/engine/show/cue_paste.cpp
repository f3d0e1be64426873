// Copying cues: pasting records from the front end's clipboard, and
// duplicating cues of the show with their subtrees. Every copy gets a new id
// and the parent links among the copies are rebuilt; a paste also renews the
// timestamps and re-points references between the pasted cues.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/engine/show/cue_edit_steps.hpp"
#include "cue/sequence.hpp"
#include "cue/tree_index.hpp"
#include "triggers/targets.hpp"

namespace tiberlin::core {

namespace {

using IdMap = std::unordered_map<cue::CueId, cue::CueId>;

void remap(std::optional<cue::CueId>& reference, const IdMap& map) {
    if (!reference) return;
    if (auto it = map.find(*reference); it != map.end()) reference = it->second;
}

// References between pasted cues follow the copies; others stay.
void remap_references(cue::Cue& c, const IdMap& map) {
    remap(c.target_cue_id, map);
    remap(c.call_target_cue_id, map);
    for (cue::TimelineMarker& marker : c.markers) {
        remap(marker.trigger_cue_id, map);
        for (triggers::TriggerMapping& mapping : marker.trigger_mappings) {
            if (!mapping.target) continue;
            if (auto* internal = std::get_if<triggers::InternalCueTarget>(&mapping.target->family)) {
                if (auto it = map.find(internal->cue_id); it != map.end()) internal->cue_id = it->second;
            }
        }
    }
}

// Copies of the cues with new ids, their parent links rebuilt through the
// map of this copy; a parent outside the copied cues stays.
std::vector<cue::Cue> copy_subtree(Engine& engine, const std::vector<cue::CueId>& subtree) {
    std::vector<cue::Cue> copies;
    IdMap map;
    for (const cue::CueId& id : subtree) {
        const cue::Cue* source = engine.show().cue_list.find(id);
        if (!source) continue;
        cue::Cue copy = *source;
        copy.id = cue::CueId(engine.environment().ids->new_id());
        map.insert_or_assign(source->id, copy.id);
        copies.push_back(std::move(copy));
    }
    for (cue::Cue& copy : copies) remap(copy.parent_id, map);
    return copies;
}

std::vector<cue::CueId> ids_of(const std::vector<cue::Cue>& cues) {
    std::vector<cue::CueId> out;
    out.reserve(cues.size());
    for (const cue::Cue& c : cues) out.push_back(c.id);
    return out;
}

}  // namespace

Result<std::vector<cue::Cue>> Engine::paste_cues(std::vector<cue::Cue> cues, const std::optional<cue::CueId>& target_id,
                                                 cue::MovePosition position) {
    if (show().show_locked) return fail(cue_edit::kShowLocked);
    if (cues.empty()) return std::vector<cue::Cue>{};

    const cue::Cue* target = target_id ? show().cue_list.find(*target_id) : nullptr;
    std::optional<cue::CueId> root_parent;
    if (position == cue::MovePosition::inside) {
        if (!target || target->cue_type != cue::CueType::group) return fail("Only Group cues can contain children");
        root_parent = target->id;
    } else if (target) {
        root_parent = target->parent_id;
    }
    std::size_t index = show().cue_list.size();
    if (target) {
        index = position == cue::MovePosition::before ? cue_edit::position_of(*this, target->id)
                                                      : cue_edit::index_after_subtree(*this, target->id);
    }

    project::ProjectFile before = project_snapshot();
    const std::string now = util::now_time_text(*environment().clock);
    IdMap map;
    for (cue::Cue& c : cues) {
        cue::CueId fresh(environment().ids->new_id());
        map.insert_or_assign(c.id, fresh);
        c.id = std::move(fresh);
        c.created_at = now;
        c.updated_at = now;
    }
    std::unordered_set<cue::CueId> copies;
    for (const cue::Cue& c : cues) copies.insert(c.id);
    for (cue::Cue& c : cues) {
        if (c.parent_id) {
            auto it = map.find(*c.parent_id);
            c.parent_id = it == map.end() ? std::nullopt : std::optional<cue::CueId>(it->second);
        }
        remap_references(c, map);
        if (!c.parent_id || !copies.contains(*c.parent_id)) c.parent_id = root_parent;
    }

    // Copied into place: the reply answers with the same cues.
    show().cue_list.insert(index, cues);
    const std::string label = fmt::format("Paste {} cue{}", cues.size(), cues.size() == 1 ? "" : "s");
    cue_edit::finish(*this, "cue.paste", label, ids_of(cues), std::move(before));
    return cues;
}

// Root by root, each copy goes where duplicating that root alone would put
// it in the list as the roots before it left it: at the root's position
// plus the size of its subtree.
Result<std::vector<cue::Cue>> Engine::duplicate_many_cues(const std::vector<cue::CueId>& cue_ids) {
    if (show().show_locked) return fail(cue_edit::kShowLocked);
    const std::vector<cue::CueId> roots = effective_root_ids(cue_ids);
    if (roots.empty()) return std::vector<cue::Cue>{};
    project::ProjectFile before = project_snapshot();

    // The list's cues are the sequence's first nodes, in list order.
    std::vector<std::vector<cue::CueSequence::Node>> subtrees;
    std::size_t copy_count = 0;
    {
        std::vector<std::string_view> texts;
        for (const cue::CueId& root : roots) texts.push_back(root.text);
        subtrees = show().cue_list.index().subtrees_positions(texts);
        for (const auto& subtree : subtrees) copy_count += subtree.size();
    }
    std::vector<cue::Cue> root_copies;
    std::vector<cue::CueId> affected;
    show().cue_list.change_all([&](std::vector<cue::CueRecordPtr>& cues) {
        cue::CueSequence list(cues, copy_count);
        std::size_t generation = list.generation();
        for (std::size_t r = 0; r < roots.size(); ++r) {
            if (list.generation() != generation) {
                // A copy took an id the list knew: the subtrees are found anew.
                const std::vector<cue::CueId> rest(roots.begin() + static_cast<std::ptrdiff_t>(r), roots.end());
                std::vector<std::vector<cue::CueSequence::Node>> found = list.subtrees(rest);
                std::move(found.begin(), found.end(), subtrees.begin() + static_cast<std::ptrdiff_t>(r));
                generation = list.generation();
            }
            const std::vector<cue::CueSequence::Node>& subtree = subtrees[r];
            // The cue as many places on from the root as its subtree has cues.
            cue::CueSequence::Node at = list.first_with_id(roots[r].text);
            for (std::size_t step = 0; step < subtree.size() && at != cue::CueSequence::none; ++step)
                at = list.next(at);

            std::vector<cue::Cue> copies;
            copies.reserve(subtree.size());
            IdMap map;
            for (const cue::CueSequence::Node member : subtree) {
                const cue::Cue& source = list.cue(list.first_with_id(list.cue(member).id.text));
                cue::Cue copy = source;
                copy.id = cue::CueId(environment().ids->new_id());
                map.insert_or_assign(source.id, copy.id);
                copies.push_back(std::move(copy));
            }
            for (cue::Cue& copy : copies) remap(copy.parent_id, map);
            if (copies.empty()) continue;
            root_copies.push_back(copies.front());
            for (cue::Cue& copy : copies) {
                affected.push_back(copy.id);
                list.insert_before(at, std::move(copy));
            }
        }
        list.commit();
    });

    cue_edit::finish(*this, "cue.duplicate_many", fmt::format("Duplicate {} cues", roots.size()), std::move(affected),
                     std::move(before));
    return root_copies;
}

Result<std::vector<cue::Cue>> Engine::duplicate_cue_subtree(const cue::CueId& cue_id) {
    if (show().show_locked) return fail(cue_edit::kShowLocked);
    const std::vector<cue::CueId> subtree = show().cue_list.subtree_ids_in_flat_order(cue_id);
    if (subtree.empty()) return fail("Cue not found");
    project::ProjectFile before = project_snapshot();

    std::vector<cue::Cue> copies = copy_subtree(*this, subtree);
    const std::size_t last = cue_edit::position_of(*this, subtree.back());
    cue_edit::insert_at(*this, last == std::string::npos ? show().cue_list.size() : last + 1, copies);
    cue_edit::finish(*this, "cue.duplicate_subtree", fmt::format("Duplicate '{}'", cue_id.text), ids_of(copies),
                     std::move(before));
    return copies;
}

}  // namespace tiberlin::core
