// What applying a template would do, worked out without changing anything:
// the cues it would add or change, and what the template needs that the
// current show has or lacks. Dependencies are classified afresh on every
// request, against the show as it is now.

#include "template/preview.hpp"

#include <fmt/format.h>

#include <functional>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/templates/template_lookup.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "project/schema/project_file.hpp"
#include "template/dependencies.hpp"
#include "template/instantiate.hpp"
#include "template/template_record.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

using templates::DependencyClassification;
using templates::DependencyItem;

// Each preview request finds its template with the body kind it needs, checks the target cues,
// gathers the ids of the cues an apply would add or change, and passes them to
// build_template_preview. That shared step has this function pick the extraction fitting the
// payload's kind, then turns the classified items into warnings and blocking errors. A group's
// cues go in by reference, root first, so none is copied. A payload that is neither cue nor group
// must be a property preset: std::get throws otherwise, so a new kind needs its own branch before
// it.
std::vector<DependencyItem> template_dependencies_now(const templates::TemplatePayload& payload,
                                                      const project::ProjectFile& view) {
    if (const auto* single = std::get_if<templates::TemplatePayload::Cue>(&payload.body)) {
        return templates::extract_dependencies_from_cue(single->cue, view, false);
    }
    if (const auto* group = std::get_if<templates::TemplatePayload::Group>(&payload.body)) {
        std::vector<std::reference_wrapper<const cue::Cue>> subtree;
        subtree.reserve(group->children.size() + 1);
        subtree.emplace_back(group->root_cue);
        for (const cue::Cue& child : group->children) subtree.emplace_back(child);
        return templates::extract_dependencies_from_subtree(subtree, view);
    }
    const auto& preset = std::get<templates::TemplatePayload::PropertyPreset>(payload.body);
    return templates::extract_dependencies_from_preset_fields(preset.fields, view);
}

// Covers everything dependency_blocks covers, plus referenced, which deserves a mention but does
// not stand in the way. The two sets must be kept in step when a classification is added.
bool dependency_warns(DependencyClassification c) {
    return c == DependencyClassification::referenced || c == DependencyClassification::unresolved ||
           c == DependencyClassification::incompatible;
}

bool dependency_blocks(DependencyClassification c) {
    return c == DependencyClassification::unresolved || c == DependencyClassification::incompatible;
}

}  // namespace

// Shared last step of the three previews. It refuses nothing: problems with dependencies are
// reported inside the preview, and the request still succeeds.
templates::TemplatePreview Engine::build_template_preview(const templates::Template& source,
                                                          std::optional<std::string> insertion_target_id,
                                                          std::vector<std::string> affected_cue_ids) const {
    templates::TemplatePreview preview;
    preview.template_id = source.id;
    preview.template_name = source.name;
    preview.template_kind = source.kind;
    preview.insertion_target_id = std::move(insertion_target_id);
    preview.affected_cue_ids = std::move(affected_cue_ids);
    // Counted from the preview's own list, because the argument was moved from on the line before.
    preview.cue_count = preview.affected_cue_ids.size();
    // The items come from the template's stored content and the present show, so the same template
    // can preview differently after the show is edited.
    preview.dependency_summary.items = template_dependencies_now(source.payload, project_file_for_template_deps());
    for (const DependencyItem& item : preview.dependency_summary.items) {
        const std::string_view kind = templates::dependency_kind_label(item.kind);
        // The two tests are independent, not alternatives: an unresolved item is listed both as a
        // warning and as a blocking error, a referenced one only as a warning.
        if (dependency_warns(item.classification)) {
            preview.warnings.push_back(fmt::format("{} '{}' ({})", kind, item.name,
                                                   templates::dependency_classification_name(item.classification)));
        }
        if (dependency_blocks(item.classification)) {
            // One wording serves both blocking classifications; the exact one can be read from the
            // matching warning.
            preview.blocking_errors.push_back(fmt::format("Missing or incompatible {}: '{}'", kind, item.name));
        }
    }
    return preview;
}

// Errors come in a fixed order: unknown template, wrong kind, then missing target. The cue is
// instantiated only for its id and then dropped, so the show stays as it is.
Result<templates::TemplatePreview> Engine::preview_apply_cue_template(std::string_view template_id,
                                                                      const cue::CueId& target_id) const {
    auto found = template_lookup::find<templates::TemplatePayload::Cue>(templates(), template_id,
                                                                        template_lookup::kNotCueTemplate);
    if (!found) return fail(std::move(found.error()));
    // Both are pointers into the engine's library, valid only as long as its template list does
    // not change.
    const auto [source, body] = *found;
    if (!show().cue_list().find(target_id)) return fail(template_lookup::kTargetCueNotFound);
    // Only the fresh id the cue would have (a later apply makes another).
    std::string id = templates::instantiate_cue_template(body->cue, *environment().clock, *environment().ids).id.text;
    return build_template_preview(*source, target_id.text, {std::move(id)});
}

// Instantiates the whole group to learn its ids, then throws the cues away. The insertion target
// reported is the cue the caller named, not its parent.
Result<templates::TemplatePreview> Engine::preview_apply_group_template(std::string_view template_id,
                                                                        const cue::CueId& target_id) const {
    auto found = template_lookup::find<templates::TemplatePayload::Group>(templates(), template_id,
                                                                          template_lookup::kNotGroupTemplate);
    if (!found) return fail(std::move(found.error()));
    const auto [source, body] = *found;
    const cue::Cue* target = show().cue_list().find(target_id);
    // Checked before the instantiation, which reads the target's parent_id.
    if (!target) return fail(template_lookup::kTargetCueNotFound);
    // A broken template is an error of the request, not a blocking error.
    auto made = templates::instantiate_group_template(body->root_cue, body->children, target->parent_id,
                                                      *environment().clock, *environment().ids);
    if (!made) return fail(std::move(made.error()));
    std::vector<std::string> ids;
    ids.reserve(made->size());
    // The made cues are temporary, so their id texts are moved out instead of copied. Three made
    // cues give three affected ids and a cue_count of 3.
    for (cue::Cue& c : *made) ids.push_back(std::move(c.id.text));
    return build_template_preview(*source, target_id.text, std::move(ids));
}

// A preset changes cues that already exist, so nothing is instantiated and the affected ids are
// the ones passed in, in the same order and with repeats kept.
Result<templates::TemplatePreview> Engine::preview_apply_property_preset(std::string_view template_id,
                                                                         std::span<const cue::CueId> cue_ids) const {
    auto found = template_lookup::find<templates::TemplatePayload::PropertyPreset>(templates(), template_id,
                                                                                   template_lookup::kNotPropertyPreset);
    if (!found) return fail(std::move(found.error()));
    std::vector<std::string> ids;
    ids.reserve(cue_ids.size());
    for (const cue::CueId& id : cue_ids) {
        // One missing cue fails the whole request; no partial preview is returned for the cues
        // that were found.
        if (!show().cue_list().find(id)) return fail(template_lookup::kTargetCueNotFound);
        ids.push_back(id.text);
    }
    std::optional<std::string> first;
    // Copied, not moved, because the full list is still needed below. For cues A and B the
    // insertion target is A and the count 2; with no cues the target stays unset, the count is 0,
    // and the dependencies are still worked out.
    if (!ids.empty()) first = ids.front();
    return build_template_preview(*found->first, std::move(first), std::move(ids));
}

}  // namespace tiberlin::core
