// The engine's template library: loaded when the engine is built, and the
// show view that template dependencies are classified against.

#include <gtest/gtest.h>

#include "core/engine/engine_fixture.hpp"
#include "project/schema/project_file.hpp"
#include "support/engine_test_view.hpp"
#include "support/show_document_view.hpp"
#include "template/template_record.hpp"

namespace tiberlin::core::testing {
namespace {

// Reads the library and the project view that an engine gives, without applying or saving a
// template. The view is put together on request from the show's cue list, metadata and audio
// buses.
class TemplateLibraryTest : public EngineTest {};

TEST_F(TemplateLibraryTest, StartsWithTheDefaultsWhenNoFileIsThere) {
    const templates::TemplateLibrary library = engine->template_library();
    EXPECT_EQ(library.schema_version, "1.0.0");
    ASSERT_EQ(library.templates.size(), 6u);
    EXPECT_EQ(library.templates.front().name, "Standard Audio");
    EXPECT_EQ(library.templates, testing_view(*engine).templates().templates);
}

TEST_F(TemplateLibraryTest, TheDependencyViewIsTheShowWithoutTimecodeAndNamedWhenUnnamed) {
    cue::Cue cue = cue::Cue::make("one", cue::CueType::memo);
    load({cue});
    project::ProjectFile view = testing_view(*engine).project_file_for_template_deps();
    EXPECT_EQ(view.format_version, "0.11.0");
    EXPECT_FALSE(view.timecode.has_value());
    ASSERT_EQ(view.cue_list.size(), 1u);
    EXPECT_EQ(view.metadata, *engine->show().project_metadata());
    EXPECT_EQ(view.audio_buses, engine->show().audio_buses());

    // Takes the metadata away directly to reach the unnamed case. The view then brings a name, a
    // schema version and one stamp for both created and modified, and the last check shows that
    // none of this is written back to the show.
    ShowDocumentTestView::project_metadata(engine->show()).reset();
    view = testing_view(*engine).project_file_for_template_deps();
    EXPECT_EQ(view.metadata.name, "Untitled");
    EXPECT_EQ(view.metadata.schema_version, "0.11.0");
    EXPECT_EQ(view.metadata.created_at, view.metadata.modified_at);
    EXPECT_FALSE(engine->show().project_metadata().has_value());
}

}  // namespace
}  // namespace tiberlin::core::testing
