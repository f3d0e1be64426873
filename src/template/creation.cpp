// Making new templates from show content: the content is stored unchanged,
// with the dependencies it has in the show at the moment of capture.

#include <functional>

#include "project/schema/project_file.hpp"
#include "template/dependencies.hpp"
#include "template/template_record.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tiberlin::templates {

namespace {

Template assemble(std::string name, TemplateKind kind, TemplatePayload payload, std::vector<DependencyItem> items,
                  const project::ProjectFile& project, std::string now, util::IdSource& ids) {
    Template t;
    t.id = ids.new_id();
    t.kind = kind;
    t.name = std::move(name);
    t.schema_version = std::string(kTemplateFormatVersion);
    t.source_project_schema_version = project.metadata.schema_version;
    t.source_cue_schema_version = std::string(kTemplateCueSchemaVersion);
    t.payload = std::move(payload);
    t.dependency_summary.items = std::move(items);
    t.created_at = now;
    t.updated_at = std::move(now);
    return t;
}

}  // namespace

Template Template::new_cue(std::string name, cue::Cue cue, const project::ProjectFile& project,
                           const util::Clock& clock, util::IdSource& ids) {
    std::string now = util::now_time_text(clock);
    auto items = extract_dependencies_from_cue(cue, project, false);
    return assemble(std::move(name), TemplateKind::cue, TemplatePayload{TemplatePayload::Cue{std::move(cue)}},
                    std::move(items), project, std::move(now), ids);
}

Template Template::new_group(std::string name, cue::Cue root_cue, std::vector<cue::Cue> children,
                             const project::ProjectFile& project, const util::Clock& clock, util::IdSource& ids) {
    std::string now = util::now_time_text(clock);
    std::vector<std::reference_wrapper<const cue::Cue>> subtree;
    subtree.reserve(children.size() + 1);
    subtree.emplace_back(root_cue);
    for (const cue::Cue& child : children) subtree.emplace_back(child);
    auto items = extract_dependencies_from_subtree(subtree, project);
    return assemble(std::move(name), TemplateKind::group,
                    TemplatePayload{TemplatePayload::Group{std::move(root_cue), std::move(children)}}, std::move(items),
                    project, std::move(now), ids);
}

Template Template::new_property_preset(std::string name, PropertyPresetFields fields,
                                       const project::ProjectFile& project, const util::Clock& clock,
                                       util::IdSource& ids) {
    std::string now = util::now_time_text(clock);
    auto items = extract_dependencies_from_preset_fields(fields, project);
    return assemble(std::move(name), TemplateKind::property_preset,
                    TemplatePayload{TemplatePayload::PropertyPreset{std::move(fields)}}, std::move(items), project,
                    std::move(now), ids);
}

}  // namespace tiberlin::templates
