// Applying templates to the show: a cue template adds one cue after a
// target's subtree, a group template a whole subtree there, a property
// preset writes its properties into existing cues. Each apply is one
// undoable edit; the library itself is only read.

#include <fmt/format.h>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/templates/template_lookup.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "cue/types/cue.hpp"
#include "project/schema/project_file.hpp"
#include "template/instantiate.hpp"
#include "template/template_record.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

// One of the three paths is enough, so an image cue counts as media just as an audio or video cue
// does.
bool template_cue_has_media(const cue::Cue& c) { return c.file_path || c.video_path || c.image_path; }

// Puts the new cues behind the target's subtree; those with media get their
// readiness as created cues do.
void insert_template_cues(Engine& engine, const cue::CueId& target_id, std::vector<cue::Cue> cues) {
    // The ids are gathered before the cues are moved into the list, since `cues` can no longer be
    // read after that.
    std::vector<cue::CueId> with_media;
    for (const cue::Cue& c : cues) {
        if (template_cue_has_media(c)) with_media.push_back(c.id);
    }
    cue_edit::insert_at(engine, cue_edit::index_after_subtree(engine, target_id), std::move(cues));
    // Readiness is looked up by id in the engine, so the cues have to be in the list by now.
    for (const cue::CueId& id : with_media) ShowEdits::update_readiness(engine, id);
}

}  // namespace

// The lock, the template and the target are checked before anything is touched, so a failed call
// leaves the show as it was and records no edit. On success the new cue's id is returned.
Result<cue::CueId> Engine::apply_cue_template(std::string_view template_id, const cue::CueId& target_id) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    auto found = template_lookup::find<templates::TemplatePayload::Cue>(templates(), template_id,
                                                                        template_lookup::kNotCueTemplate);
    if (!found) return fail(std::move(found.error()));
    const auto [source, body] = *found;
    const cue::Cue* target = show().cue_list().find(target_id);
    if (!target) return fail(template_lookup::kTargetCueNotFound);
    // Copied out, as `target` points into the cue list, which the insertion below changes.
    const std::optional<cue::CueId> parent_id = target->parent_id;
    const std::string label = fmt::format("Apply cue template '{}'", source->name);

    // Must be taken before the insertion: finish gets it as the state that undo puts back.
    project::ProjectFile before = project_snapshot();
    cue::Cue made = templates::instantiate_cue_template(body->cue, *environment().clock, *environment().ids);
    // The new cue takes the target's parent and so becomes its sibling, not its child.
    made.parent_id = parent_id;
    // Kept before the cue is moved away; it is needed for the journal and the reply.
    cue::CueId id = made.id;
    std::vector<cue::Cue> cues;
    cues.push_back(std::move(made));
    insert_template_cues(*this, target_id, std::move(cues));
    cue_edit::finish(*this, "template.apply_cue", label, {id}, std::move(before));
    return id;
}

Result<std::vector<cue::CueId>> Engine::apply_group_template(std::string_view template_id,
                                                             const cue::CueId& target_id) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    auto found = template_lookup::find<templates::TemplatePayload::Group>(templates(), template_id,
                                                                          template_lookup::kNotGroupTemplate);
    if (!found) return fail(std::move(found.error()));
    const auto [source, body] = *found;
    const cue::Cue* target = show().cue_list().find(target_id);
    if (!target) return fail(template_lookup::kTargetCueNotFound);
    const std::string label = fmt::format("Apply group template '{}'", source->name);

    // A broken template changes nothing: the snapshot is taken once the
    // copies stand.
    auto made = templates::instantiate_group_template(body->root_cue, body->children, target->parent_id,
                                                      *environment().clock, *environment().ids);
    // Unlike a single cue, a group can fail to instantiate; the error is passed on as it came.
    if (!made) return fail(std::move(made.error()));
    project::ProjectFile before = project_snapshot();
    // Holds the root's copy and its descendants' copies in the order they were made, read before
    // the vector is moved into the insertion.
    std::vector<cue::CueId> ids;
    ids.reserve(made->size());
    for (const cue::Cue& c : *made) ids.push_back(c.id);
    insert_template_cues(*this, target_id, std::move(*made));
    cue_edit::finish(*this, "template.apply_group", label, ids, std::move(before));
    return ids;
}

// Applies the preset to each cue that exists and would really change, and records them all as one
// edit. For ids A, B, A, X, where A differs from the preset, B already matches and X is not in the
// show, only A is updated and `changed` holds A once.
Result<void> Engine::apply_property_preset(std::string_view template_id, std::span<const cue::CueId> cue_ids) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    auto found = template_lookup::find<templates::TemplatePayload::PropertyPreset>(templates(), template_id,
                                                                                   template_lookup::kNotPropertyPreset);
    if (!found) return fail(std::move(found.error()));
    // An empty selection succeeds without an edit, but only after the lock and the template were
    // checked, so those errors are still reported.
    if (cue_ids.empty()) return {};
    const auto [source, body] = *found;
    const templates::PropertyPresetFields& fields = body->fields;

    // Taken before the loop writes to the list, so that one undo reverts all the changed cues
    // together.
    project::ProjectFile before = project_snapshot();
    std::vector<cue::CueId> changed;
    cue::CueList& list = show().edit_cue_list();
    for (const cue::CueId& id : cue_ids) {
        const cue::Cue* current = list.find(id);
        // Unknown ids are skipped rather than failing the call, so the remaining cues still get
        // the preset.
        if (!current) continue;
        // Tried on a copy first, because calling update is itself what would replace the record
        // and set a new stamp.
        cue::Cue preview = *current;
        fields.apply_to_cue(preview);
        // A cue the preset leaves as it is keeps its record and its stamp; a
        // repeated id finds nothing left to change.
        if (preview == *current) continue;
        // Applies the fields again to the stored cue. `current` must not be used after this, as
        // the update may replace the record it points to.
        list.update(
            id, [&](cue::Cue& c) { fields.apply_to_cue(c); }, *environment().clock);
        changed.push_back(id);
    }
    // When no cue changed, the snapshot is dropped and nothing is recorded, so undo never meets a
    // step without effect from here.
    if (changed.empty()) return {};
    cue_edit::finish(*this, "template.apply_property_preset", fmt::format("Apply property preset '{}'", source->name),
                     std::move(changed), std::move(before));
    return {};
}

}  // namespace tiberlin::core
