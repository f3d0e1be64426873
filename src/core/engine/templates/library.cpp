// The engine's template library: what it answers of it, and the show view
// that template dependencies are classified against.

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/show_document.hpp"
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
