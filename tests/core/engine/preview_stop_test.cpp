// The cue preview ends through one step whoever ends it: its voice stops and
// its state returns to stopped; GO and deletion of the previewed cue say so
// with cue_preview_stopped before their own events, PANIC and a new show end
// it silently, and each leaves the preview cursor as its operation says.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/cue_preview.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/state/engine_status.hpp"
#include "support/engine_test_view.hpp"
#include "support/show_document_view.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;

struct Case {
    const char* caller;
    std::function<void(Engine&)> end_preview;
    // The event cue_preview_stopped comes right before; none: not raised.
    std::optional<std::string> announced_before;
    std::optional<CueId> cursor_cue;
    std::optional<std::uint64_t> cursor_ms;
};

TEST(PreviewStop, EveryCallerEndsThePreviewTheSameWay) {
    const std::vector<Case> cases{
        {"GO of the previewed cue",
         [](Engine& e) {
             testing_view(e).playback().arm(CueId("a"));
             ASSERT_TRUE(e.go());
         },
         "cue_pre_wait_started a", CueId("b"), 500},
        {"deletion of the previewed cue", [](Engine& e) { ASSERT_TRUE(e.cue_delete(CueId("a"))); }, "cue_list_updated",
         CueId("b"), 500},
        {"new project", [](Engine& e) { ASSERT_TRUE(e.project_new(std::nullopt)); }, std::nullopt, std::nullopt, 0},
        {"PANIC", [](Engine& e) { e.panic(); }, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        Harness h;
        TestBackend& backend = h.with_backend();
        auto engine = h.make();
        cue::Cue a = make_cue("a", cue::CueType::wait);
        a.duration_ms = 5000;
        engine->show().edit_cue_list().assign({a, make_cue("b", cue::CueType::audio)});
        ShowDocumentTestView::mark_rows_stale(engine->show());
        engine->sync_state();
        engine->outputs().audio().preview().start(CueId("a"), "preview_a_1", 1234);
        engine->outputs().audio().preview().set_cursor(CueId("b"), 500);
        Outbox outbox = Outbox::attach(*engine);

        c.end_preview(*engine);

        std::vector<std::string> seen;
        for (const auto& e : outbox.drain()) seen.push_back(describe_event(e));
        const auto stopped = std::find(seen.begin(), seen.end(), "cue_preview_stopped a");
        if (c.announced_before) {
            ASSERT_NE(stopped, seen.end());
            EXPECT_EQ(std::count(seen.begin(), seen.end(), "cue_preview_stopped a"), 1);
            ASSERT_NE(stopped + 1, seen.end());
            EXPECT_EQ(*(stopped + 1), *c.announced_before);
        } else {
            EXPECT_EQ(stopped, seen.end());
        }
        EXPECT_EQ(std::count(backend.stopped.begin(), backend.stopped.end(), "_preview_a"), 1);
        const CuePreview& preview = engine->outputs().audio().preview();
        EXPECT_FALSE(preview.cue_id());
        EXPECT_FALSE(preview.instance_id());
        EXPECT_EQ(preview.status(), PreviewStatus::stopped);
        EXPECT_EQ(preview.playhead_ms(), 0u);
        EXPECT_EQ(preview.cursor_cue_id(), c.cursor_cue);
        EXPECT_EQ(preview.cursor_ms(), c.cursor_ms);
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
