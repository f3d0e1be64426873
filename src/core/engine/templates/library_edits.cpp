// Changing the template library: resetting it, capturing show content as
// new templates, renaming and deleting. Each change is written to the
// library file at once, or left to the request's AfterUnlock to write once
// the engine lock is let go; the show, the journal and the dirty
// flag are never touched, and no event is raised.

#include <algorithm>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/templates/template_lookup.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "cue/types/cue.hpp"
#include "diagnostics/logging.hpp"
#include "json/error.hpp"
#include "template/defaults.hpp"
#include "template/library_file.hpp"
#include "template/template_record.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {

namespace {

// Edits here follow one path: refuse while the show is locked, look up the cue or template named,
// if any, change the library in memory, then call save_templates. That last step returns nothing,
// so an edit reports success once memory has changed, whatever becomes of the file. The three
// captures copy cue data out of the show, build a template from it together with the project view
// its dependencies are judged against, and return a copy of what they stored. Gathering media
// paths only reads the show, so it works while the show is locked too.
constexpr const char* kCaptureCueNotFound = "Cue not found";

// Must run before the template is pushed into the library: push_back stores a copy, so details set
// later would reach the caller's template but not the stored one.
void describe_template(templates::Template& made, std::optional<std::string> description,
                       std::optional<std::string> category, std::vector<std::string> tags) {
    made.description = std::move(description);
    made.category = std::move(category);
    made.tags = std::move(tags);
}

}  // namespace

// Works in two steps whose order matters: first the backup of a file still owed one, then the
// write, done now or left for later. The backup is taken here even when the write itself is left.
void Engine::save_templates() {
    const std::filesystem::path& path = environment().templates_path;
    if (templates_file_unkept_) {
        // A reset at start-up left the user's old file in place because it
        // could not be kept: keep it now, or write nothing over it.
        auto kept = templates::keep_template_library_backup(path, *environment().clock);
        // The flag stays set on this way out, so the file remains untouched, the edit lives in
        // memory, and the next save tries the backup again.
        if (!kept) {
            diagnostics::logger(templates::kTemplateLogTarget)
                ->warn("Failed to save template library at {}: no backup of the file there could be kept ({})",
                       json::debug_quoted(path.native()), kept.error());
            return;
        }
        // Cleared only after a backup succeeded; later saves then go straight to the write.
        templates_file_unkept_ = false;
    }
    if (leaving_file_writes_) {
        // The closure owns its copies of the library and the path, so it needs nothing from the
        // engine when it runs. Assigning it replaces a write left earlier, which loses nothing
        // because each one holds the whole library: a rename followed by a delete leaves one write
        // with both changes.
        left_templates_write_ = [library = template_library(), path] {
            (void)templates::save_templates_at(library, path);
        };
        return;
    }
    // A failed write is logged there; the change stays in memory.
    (void)templates::save_templates_at(template_library(), path);
}

Result<templates::TemplateLibrary> Engine::create_default_templates() {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    // Replaces the whole list, so templates the user had made leave the library in memory as well.
    templates().templates = templates::create_default_templates(*environment().clock, *environment().ids).templates;
    save_templates();
    return template_library();
}

// Lists paths cue by cue, within a cue in the order file, image, video. An id the show lacks adds
// nothing, and a path named by two cues appears twice.
std::vector<std::string> Engine::capture_media_paths(const cue::CueId& cue_id, bool with_subtree) const {
    const cue::CueList& list = show().cue_list();
    const std::vector<cue::CueId> ids =
        with_subtree ? list.subtree_ids_in_flat_order(cue_id) : std::vector<cue::CueId>{cue_id};
    std::vector<std::string> paths;
    for (const cue::CueId& id : ids) {
        const cue::Cue* found = list.find(id);
        if (!found) continue;
        for (const std::optional<std::string>* path : {&found->file_path, &found->image_path, &found->video_path}) {
            // A path that is set but empty counts as none: a cue with file_path "a.wav" and
            // image_path "" gives just "a.wav".
            if (*path && !(*path)->empty()) paths.push_back(**path);
        }
    }
    return paths;
}

Result<templates::Template> Engine::create_cue_template_from_cue(const cue::CueId& cue_id, std::string name,
                                                                 std::optional<std::string> description,
                                                                 std::optional<std::string> category,
                                                                 std::vector<std::string> tags) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    const cue::Cue* source = show().cue_list().find(cue_id);
    if (!source) return fail(kCaptureCueNotFound);
    // Reads the cue through a pointer into the show's list, so nothing between the lookup and this
    // call may change that list.
    templates::Template made = templates::Template::new_cue(std::move(name), *source, project_file_for_template_deps(),
                                                            *environment().clock, *environment().ids);
    describe_template(made, std::move(description), std::move(category), std::move(tags));
    templates().templates.push_back(made);
    save_templates();
    return made;
}

// Captures a cue with everything below it. A cue without children is accepted too and gives a
// group template with an empty child list.
Result<templates::Template> Engine::create_group_template_from_cue(const cue::CueId& cue_id, std::string name,
                                                                   std::optional<std::string> description,
                                                                   std::optional<std::string> category,
                                                                   std::vector<std::string> tags) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    const cue::CueList& list = show().cue_list();
    // The split below relies on this order putting the named cue first: ids G, A, B become root G
    // with children A and B.
    const std::vector<cue::CueId> ids = list.subtree_ids_in_flat_order(cue_id);
    std::vector<cue::Cue> copies;
    copies.reserve(ids.size());
    for (const cue::CueId& id : ids) {
        if (const cue::Cue* found = list.find(id)) copies.push_back(*found);
    }
    // Nothing copied means the show has no such cue; the check also guards the front() that
    // follows.
    if (copies.empty()) return fail(kCaptureCueNotFound);
    cue::Cue root = std::move(copies.front());
    // The root's parent is a cue of the show, outside the captured subtree, so the link is
    // dropped. The children keep their parent links, which lead to cues within the template.
    root.parent_id.reset();
    // Removes the moved-from root, leaving only the children in their flat order.
    copies.erase(copies.begin());
    templates::Template made =
        templates::Template::new_group(std::move(name), std::move(root), std::move(copies),
                                       project_file_for_template_deps(), *environment().clock, *environment().ids);
    describe_template(made, std::move(description), std::move(category), std::move(tags));
    templates().templates.push_back(made);
    save_templates();
    return made;
}

Result<templates::Template> Engine::create_property_preset_from_cue(
    const cue::CueId& cue_id, std::span<const std::string> field_names, std::string name,
    std::optional<std::string> description, std::optional<std::string> category, std::vector<std::string> tags) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    const cue::Cue* source = show().cue_list().find(cue_id);
    if (!source) return fail(kCaptureCueNotFound);
    // Only the fields picked by field_names are taken from the cue, so the preset holds no cue of
    // its own.
    templates::Template made = templates::Template::new_property_preset(
        std::move(name), templates::PropertyPresetFields::from_cue_selection(*source, field_names),
        project_file_for_template_deps(), *environment().clock, *environment().ids);
    describe_template(made, std::move(description), std::move(category), std::move(tags));
    templates().templates.push_back(made);
    save_templates();
    return made;
}

// Templates are found by id, never by name, so a rename leaves every lookup working.
Result<templates::Template> Engine::rename_template(std::string_view template_id, std::string name) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    auto found = std::ranges::find(templates().templates, template_id, &templates::Template::id);
    if (found == templates().templates.end()) return fail(template_lookup::kTemplateNotFound);
    found->name = std::move(name);
    found->updated_at = util::now_time_text(*environment().clock);
    // Copied out so that the caller gets a value of its own, with the new name and time, not a
    // reference into the library.
    templates::Template renamed = *found;
    save_templates();
    return renamed;
}

Result<void> Engine::delete_template(std::string_view template_id) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    auto found = std::ranges::find(templates().templates, template_id, &templates::Template::id);
    if (found == templates().templates.end()) return fail(template_lookup::kTemplateNotFound);
    // Erasing shifts the later templates down, so pointers or iterators to this template or any
    // after it are no longer valid.
    templates().templates.erase(found);
    save_templates();
    return {};
}

}  // namespace tiberlin::core
