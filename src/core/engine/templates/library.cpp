// The engine's template library: what it answers of it, the media files its
// templates name, and the show view that template dependencies are
// classified against.

#include <algorithm>
#include <variant>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/files_probed.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/templates/template_media.hpp"
#include "cue/types/cue.hpp"
#include "project/schema/project_file.hpp"
#include "project/schema/project_metadata.hpp"
#include "template/template_record.hpp"

namespace tiberlin::core {

namespace {

// The project name of the dependency view when the engine holds no metadata.
constexpr std::string_view kUntitledDependencyView = "Untitled";

}  // namespace

templates::TemplateLibrary Engine::template_library() const {
    templates::TemplateLibrary library;
    library.schema_version = std::string(templates::kTemplateFormatVersion);
    library.templates = templates().templates;
    return library;
}

std::vector<TemplateMediaFile> Engine::template_media_files(std::string_view template_id) const {
    std::vector<TemplateMediaFile> files;
    const auto found = std::ranges::find(templates().templates, template_id, &templates::Template::id);
    if (found == templates().templates.end()) return files;
    const auto add = [&](const cue::Cue& c) {
        const std::optional<std::string>* readiness = readiness_media_path(c);
        for (const std::optional<std::string>* path : {&c.file_path, &c.image_path, &c.video_path}) {
            if (*path) files.push_back({**path, path == readiness, path == readiness && path == &c.file_path});
        }
    };
    if (const auto* single = std::get_if<templates::TemplatePayload::Cue>(&found->payload.body)) {
        add(single->cue);
    } else if (const auto* group = std::get_if<templates::TemplatePayload::Group>(&found->payload.body)) {
        add(group->root_cue);
        for (const cue::Cue& child : group->children) add(child);
    }
    return files;
}

project::ProjectFile Engine::project_file_for_template_deps() const {
    // The snapshot shares the show's cue records, so the view costs no cue copies.
    project::ProjectFile view = project_snapshot();
    if (!show().project_metadata()) {
        view.metadata = project::ProjectMetadata::make(std::string(kUntitledDependencyView), *environment().clock);
    }
    view.timecode.reset();
    return view;
}

}  // namespace tiberlin::core
