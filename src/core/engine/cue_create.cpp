// Adding cues: one at a time, several in one undoable step, and ready-made
// cues behind an anchor's subtree for template instantiation. Unknown
// parents and positions are never errors: the cue goes to the end of the
// list, or is made without a parent.

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/cue_edit_steps.hpp"
#include "core/engine/cue_edits.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::core {

namespace {

cue::Cue build_cue(Engine& engine, const CueCreateItem& item) {
    cue::Cue c = cue::Cue::make(item.name, item.cue_type, *engine.environment.clock, *engine.environment.ids);
    if (c.cue_type == cue::CueType::osc) {
        // A new OSC cue has no destination until the user gives one.
        c.osc_host.clear();
        c.osc_port = 0;
    }
    if (item.group_mode) c.group_mode = *item.group_mode;
    if (item.parent_id && engine.cue_list.validate_parent_assignment(c.id, item.parent_id)) {
        c.parent_id = item.parent_id;
    }
    return c;
}

std::size_t insertion_index(const Engine& engine, const std::optional<cue::CueId>& before,
                            const std::optional<cue::CueId>& after) {
    const std::size_t end = engine.cue_list.cues.size();
    if (before) {
        const std::size_t p = cue_edit::position_of(engine, *before);
        return p == std::string::npos ? end : p;
    }
    if (after) return cue_edit::index_after_subtree(engine, *after);
    return end;
}

void arm_first_cue(Engine& engine, const cue::CueId& id) {
    engine.armed_cue_id = id;
    engine.emit_event(ipc::events::CueArmed{id});
}

void write_media_path(Engine& engine, cue::Cue& stored, MediaPathField field, const std::string& path) {
    switch (field) {
        case MediaPathField::file_path:
            stored.file_path = path;
            break;
        case MediaPathField::video_path:
            stored.video_path = path;
            break;
        case MediaPathField::image_path:
            stored.image_path = path;
            break;
    }
    stored.updated_at = util::now_time_text(*engine.environment.clock);
    // No media probe exists yet: the duration stays as the cue had it.
}

}  // namespace

cue::Cue Engine::cue_create_advanced_with_group_mode(const CueCreateItem& item) {
    project::ProjectFile before = project_snapshot();
    const bool was_empty = cue_list.cues.empty();
    cue::Cue c = build_cue(*this, item);
    cue_edit::insert_at(*this, insertion_index(*this, item.insert_before_id, item.insert_after_id), {c});
    if (was_empty && !armed_cue_id) arm_first_cue(*this, c.id);
    cue_edit::finish(*this, "cue.create", fmt::format("Create '{}'", c.name), {}, std::move(before));
    return c;
}

Result<std::vector<cue::Cue>> Engine::cue_create_many(const std::vector<CueCreateItem>& items) {
    if (items.empty()) return std::vector<cue::Cue>{};
    if (show_locked) return fail(cue_edit::kShowLocked);
    project::ProjectFile before = project_snapshot();

    std::vector<cue::Cue> created;
    std::vector<cue::CueId> ids;
    for (const CueCreateItem& item : items) {
        cue::Cue c = build_cue(*this, item);
        // Without a position of its own, an item follows the one before it.
        std::optional<cue::CueId> after = item.insert_after_id;
        if (!after && !ids.empty()) after = ids.back();
        const std::size_t index = std::min(insertion_index(*this, item.insert_before_id, after), cue_list.cues.size());
        cue_edit::insert_at(*this, index, {c});
        if (cue_list.cues.size() == 1 && !armed_cue_id) arm_first_cue(*this, c.id);
        if (item.media_field && item.media_path) {
            write_media_path(*this, cue_list.cues[index], *item.media_field, *item.media_path);
            update_cue_readiness(c.id);
        }
        const cue::Cue& stored = cue_list.cues[index];
        ids.push_back(stored.id);
        created.push_back(stored);
    }

    const std::string label = created.size() == 1 ? fmt::format("Create '{}'", created.front().name)
                                                   : fmt::format("Create {} cues", created.size());
    cue_edit::finish(*this, "cue.create", label, ids, std::move(before));
    return created;
}

Result<cue::Cue> Engine::cue_create_with_media(const CueCreateItem& item) {
    auto created = cue_create_many({item});
    if (!created) return fail(std::move(created.error()));
    return std::move(created->front());
}

void Engine::insert_cues_after_subtree(const cue::CueId& anchor, std::vector<cue::Cue> cues) {
    cue_edit::insert_at(*this, cue_edit::index_after_subtree(*this, anchor), std::move(cues));
}

}  // namespace tiberlin::core
