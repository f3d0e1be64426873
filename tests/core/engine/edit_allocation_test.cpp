// What one journaled edit of one cue allocates, in shows of different sizes.

#include <gtest/gtest.h>

#include <string>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "support/alloc_counter.hpp"
#include "support/show_document_view.hpp"

namespace tiberlin::core::testing {
namespace {

// Groups of ten: a group followed by nine audio cues inside it, with notes.
void add_grouped_cues(Engine& engine, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const bool group = i % 10 == 0;
        cue::Cue c = make_cue("cue-" + std::to_string(i), group ? cue::CueType::group : cue::CueType::audio,
                              "Cue " + std::to_string(i));
        if (!group) {
            c.parent_id = cue::CueId("cue-" + std::to_string(i - i % 10));
            c.file_path = "/show/media/track-" + std::to_string(i) + ".wav";
            c.duration_ms = 180000;
            c.notes = "Cue notes for the operator, a line or two of text.";
        }
        engine.show().edit_cue_list().push_back(std::move(c));
    }
    ShowDocumentTestView::mark_rows_stale(engine.show());
    engine.sync_state();
}

// Bytes allocated by a rename of one cue through the front end's full
// update, with the state synchronisation that follows it.
std::size_t bytes_of_one_edit(std::size_t cue_count) {
    Harness h;
    auto engine = h.make();
    Outbox outbox = Outbox::attach(*engine);
    add_grouped_cues(*engine, cue_count);
    const cue::CueId target("cue-" + std::to_string(cue_count / 2 + 1));
    const auto rename = [&](const std::string& name) {
        CueUpdate update;
        update.name = name;
        EXPECT_TRUE(engine->cue_update_full_with_conditions(target, update).has_value());
        engine->sync_state();
    };
    // The first edits size what later edits reuse.
    rename("Warm-up 1");
    rename("Warm-up 2");
    (void)outbox.drain();
    std::size_t bytes = 0;
    {
        const tiberlin::testing::ThreadAllocations counted;
        rename("Measured");
        bytes = counted.bytes();
    }
    EXPECT_EQ(engine->get_cue(target)->name, "Measured");
    EXPECT_FALSE(outbox.drain().empty());
    return bytes;
}

TEST(EditAllocation, OneEditAllocatesForTheEditedCueNotForTheShow) {
    const std::size_t small = bytes_of_one_edit(1000);
    const std::size_t large = bytes_of_one_edit(5000);
    // Room for a few more pointers of the chunk table and for vectors that
    // happen to grow at this edit.
    constexpr std::size_t kSlack = 4096;
    EXPECT_LE(large, small + kSlack) << "1,000 cues: " << small << " bytes, 5,000 cues: " << large << " bytes";
}

}  // namespace
}  // namespace tiberlin::core::testing
