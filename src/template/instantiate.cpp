/*
 * Makes new cues from stored ones, either one cue alone or a root with its children. A group goes
 * through in passes: first each original gets a new id in a map, then the copies are made root
 * first, then parents and references are rewritten through the map, and last check_structure walks
 * from each copy up to the root. The map has to be complete before the rewriting, since a cue may
 * refer to one that comes later in the list.
 */
#include "template/instantiate.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "cue/types/cue.hpp"
#include "triggers/targets.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tiberlin::templates {

namespace {

void fresh_copy_stamps(cue::Cue& copy, const util::Clock& clock) {
    copy.created_at = util::now_time_text(clock);
    // Taken from created_at and not from the clock again, so both texts are equal.
    copy.updated_at = copy.created_at;
    copy.readiness = cue::MediaReadiness::unloaded;
}

// Every copy must lead up to the root within the depth limit.
Result<void> check_structure(const std::vector<cue::Cue>& copies) {
    // The keys are views into the ids held by `copies`, which must not change while the map lives.
    // Of two copies with one id, the later index wins.
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(copies.size());
    for (std::size_t i = 0; i < copies.size(); ++i) position.insert_or_assign(copies[i].id.text, i);
    const std::string_view root_id = copies.front().id.text;

    for (std::size_t i = 0; i < copies.size(); ++i) {
        std::string_view current = copies[i].id.text;
        int steps = 0;
        while (true) {
            const auto found = position.find(current);
            if (found == position.end()) return fail("Template group structure is broken (missing parent)");
            const cue::Cue& at = copies[found->second];
            if (at.id.text == root_id) {
                // The walk follows the last copy with an id, so an earlier duplicate without a
                // parent of its own is noticed only here.
                if (i != 0 && !copies[i].parent_id) return fail("Template group child has no parent");
                break;
            }
            // instantiate_group_template clears a parent outside the template before this check,
            // so such a child ends here as a second top-level cue.
            if (!at.parent_id) return fail("Template group contains top-level cue other than root");
            if (at.parent_id->text == current) return fail("Template group contains a self-cycle");
            current = at.parent_id->text;
            // A cue 16 levels below the root takes 16 steps and passes; a 17th step fails. This
            // also ends a loop of two or more cues that does not lead to the root, so such a loop
            // is reported as too deep.
            if (++steps == kMaxTemplateGroupDepth + 1) {
                return fail(fmt::format("Template group depth exceeds maximum {}", kMaxTemplateGroupDepth));
            }
        }
    }
    return {};
}

}  // namespace

cue::Cue instantiate_cue_template(const cue::Cue& cue, const util::Clock& clock, util::IdSource& ids) {
    cue::Cue copy = cue;
    copy.id = cue::CueId(ids.new_id());
    fresh_copy_stamps(copy, clock);
    return copy;
}

Result<std::vector<cue::Cue>> instantiate_group_template(const cue::Cue& root_cue, std::span<const cue::Cue> children,
                                                          std::optional<cue::CueId> parent_id,
                                                          const util::Clock& clock, util::IdSource& ids) {
    // Two template cues with one id share the later one's new id.
    CueIdMap new_ids;
    new_ids.reserve(children.size() + 1);
    new_ids.insert_or_assign(root_cue.id, cue::CueId(ids.new_id()));
    for (const cue::Cue& child : children) new_ids.insert_or_assign(child.id, cue::CueId(ids.new_id()));

    std::vector<cue::Cue> copies;
    copies.reserve(children.size() + 1);
    const auto copy_of = [&](const cue::Cue& original) {
        cue::Cue copy = original;
        const auto it = new_ids.find(original.id);
        copy.id = it != new_ids.end() ? it->second : cue::CueId(ids.new_id());
        fresh_copy_stamps(copy, clock);
        copies.push_back(std::move(copy));
    };
    copy_of(root_cue);
    for (const cue::Cue& child : children) copy_of(child);

    const std::string root_id = copies.front().id.text;
    for (cue::Cue& copy : copies) {
        // `parent_id` names the place for the whole group, so it is taken as given and not looked
        // up in the map; check_structure stops at the root and does not look at it either.
        if (copy.id.text == root_id) {
            copy.parent_id = parent_id;
        } else if (copy.parent_id) {
            if (auto it = new_ids.find(*copy.parent_id); it != new_ids.end()) {
                copy.parent_id = it->second;
            } else {
                // Its parent is not part of the template.
                copy.parent_id.reset();
            }
        }
        // Kept apart from the parent handling above: a reference to a cue outside the template is
        // left as stored, where a parent outside it is cleared.
        remap_references(copy, new_ids);
    }

    if (auto checked = check_structure(copies); !checked) return fail(std::move(checked.error()));
    return copies;
}

void remap_reference(std::optional<cue::CueId>& reference, const CueIdMap& copies) {
    if (!reference) return;
    if (auto it = copies.find(*reference); it != copies.end()) reference = it->second;
}

void remap_references(cue::Cue& copy, const CueIdMap& copies) {
    remap_reference(copy.target_cue_id, copies);
    remap_reference(copy.call_target_cue_id, copies);
    for (cue::TimelineMarker& marker : copy.markers) {
        remap_reference(marker.trigger_cue_id, copies);
        for (triggers::TriggerMapping& mapping : marker.trigger_mappings) {
            if (!mapping.target) continue;
            if (auto* internal = std::get_if<triggers::InternalCueTarget>(&mapping.target->family)) {
                if (auto it = copies.find(internal->cue_id); it != copies.end()) internal->cue_id = it->second;
            }
        }
    }
}

}  // namespace tiberlin::templates
