// Every cue edit is undone and redone exactly: random edit sequences on a
// generated show, each journaled edit checked against the project before
// and after it.

#include <gtest/gtest.h>

#include <random>

#include "../../cue/list_oracle.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "cue/list.hpp"
#include "cue/types/tree_entry.hpp"
#include "project/schema/project_file.hpp"
#include "support/engine_test_view.hpp"
#include "support/show_document_view.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;

// Draws its edits from whatever cues the engine holds at that moment, so each edit builds on the
// ones before it. Results are discarded because a refused edit is a valid outcome, which the tests
// detect from the journal cursor. The engine is held by reference and must outlive this object.
class RandomEdits {
public:
    RandomEdits(Engine& engine, std::uint32_t seed) : engine_(engine), random_(seed) {}

    // One random edit; its name, for failure messages.
    std::string apply() {
        // pick(13) gives 0 to 12, and 12 falls to the default branch. A new case needs this bound
        // raised too, or it is never drawn.
        switch (pick(13)) {
            case 0: {
                CueCreateItem a, b;
                a.name = "New";
                a.cue_type = pick(2) ? cue::CueType::group : cue::CueType::audio;
                a.insert_after_id = some_id();
                // The parent is drawn from all cues, so it can be an audio cue as well as a group.
                b.parent_id = some_id();
                (void)testing_view(engine_).cue_create_many({a, b});
                return "create_many";
            }
            case 1: {
                CueUpdate u;
                u.name = "Renamed " + std::to_string(pick(1000));
                if (pick(2)) u.volume = pick(3) * 0.5;
                // One update in three also changes the parent. The new parent and the updated cue
                // are drawn independently, so they can be the same cue or a group and its own
                // child. The "x" id stands in when the list is empty.
                if (pick(3) == 0) u.parent_id = FieldChange<CueId>::set(some_id().value_or(CueId("x")));
                if (pick(3) == 0) u.notes = FieldChange<std::string>::clear();
                (void)engine_.cue_update_full_with_conditions(some_id().value_or(CueId("x")), u);
                return "update";
            }
            case 2: {
                CuePropertyPatch p;
                p.fade_in_ms = pick(3) * 100;
                (void)engine_.apply_properties_to_cues(some_ids(3), p);
                return "apply_properties_many";
            }
            case 3:
                (void)engine_.cue_delete(some_id().value_or(CueId("x")));
                return "delete";
            case 4:
                (void)testing_view(engine_).delete_many_cues(some_ids(2));
                return "delete_many";
            // The argument calls all draw from the same generator and C++ leaves their order open,
            // so one seed can give different moves under different compilers. The moved cue and
            // the target can coincide.
            case 5:
                (void)engine_.cue_move_structural(some_id().value_or(CueId("x")), some_id().value_or(CueId("y")),
                                                  static_cast<cue::MovePosition>(pick(3)));
                return "move";
            case 6:
                (void)engine_.move_many_cues(some_ids(2), pick(2) ? "up" : "down");
                return "move_many";
            case 7:
                (void)engine_.move_many_cues_to_target(some_ids(2), some_id().value_or(CueId("y")),
                                                       static_cast<cue::MovePosition>(pick(3)));
                return "move_many_to_target";
            case 8:
                (void)engine_.group_from_selection(some_ids(2), std::nullopt);
                return "group";
            case 9:
                (void)engine_.ungroup_cue(some_id().value_or(CueId("x")));
                return "ungroup";
            case 10: {
                std::vector<cue::Cue> clipboard;
                // The find result is dereferenced unchecked: the ids were just drawn from this
                // same list and nothing edits it in between. The clipboard holds copies.
                for (const CueId& id : some_ids(2)) clipboard.push_back(*engine_.show().cue_list().find(id));
                (void)testing_view(engine_).paste_cues(clipboard, some_id(), static_cast<cue::MovePosition>(pick(3)));
                return "paste";
            }
            case 11:
                (void)testing_view(engine_).duplicate_many_cues(some_ids(2));
                return "duplicate_many";
            default:
                (void)engine_.duplicate_cue_subtree(some_id().value_or(CueId("x")));
                return "duplicate_subtree";
        }
    }

private:
    // Both bounds are inclusive, so pick(3) gives 0, 1 or 2. n must be at least 1, since 0 - 1
    // wraps to the largest size_t.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    std::optional<CueId> some_id() {
        const auto& cues = engine_.show().cue_list().cues();
        if (cues.empty()) return std::nullopt;
        return cues[pick(cues.size())].id;
    }
    // Draws with replacement, so the same id can appear twice, as can a group together with its
    // child. The result is shorter than n only when there are no cues, and then it is empty.
    std::vector<CueId> some_ids(std::size_t n) {
        std::vector<CueId> out;
        for (std::size_t i = 0; i < n; ++i) {
            if (auto id = some_id()) out.push_back(*id);
        }
        return out;
    }

    Engine& engine_;
    std::mt19937 random_;
};

// Builds 25 cues: groups g0 to g4, each followed by its four children, such as g2c0 to g2c3. The
// children carry notes so that an update that clears notes has something to remove.
void generate_show(Engine& engine) {
    for (int g = 0; g < 5; ++g) {
        cue::Cue group = make_cue("g" + std::to_string(g), cue::CueType::group, "Group " + std::to_string(g));
        engine.show().edit_cue_list().push_back(group);
        for (int c = 0; c < 4; ++c) {
            cue::Cue child = make_cue(group.id.text + "c" + std::to_string(c), cue::CueType::audio, "Child");
            child.parent_id = group.id;
            child.notes = "note";
            engine.show().edit_cue_list().push_back(std::move(child));
        }
    }
    // The cues were pushed straight into the list, not through the engine's edit calls, so the
    // rows are marked stale by hand before the engine syncs.
    ShowDocumentTestView::mark_rows_stale(engine.show());
    engine.sync_state();
}

TEST(CueEditsUndo, EveryEditUndoesToTheProjectBeforeAndRedoesToTheOneAfter) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        Harness h;
        auto engine = h.make();
        generate_show(*engine);
        const std::vector<cue::Cue> generated = engine->show().cue_list().cues().to_cues();
        RandomEdits edits(*engine, seed);
        int journaled = 0;
        for (int step = 0; step < 60; ++step) {
            // The clock moves before the snapshot, so a time stamped by this step's edit differs
            // from those of earlier steps.
            h.clock->advance(std::chrono::seconds(1));
            const project::ProjectFile before = testing_view(*engine).project_snapshot();
            const std::size_t cursor = engine->show().journal().cursor();
            const std::string name = edits.apply();
            // An unmoved cursor means the edit left no entry. Calling undo here would take back an
            // earlier edit, so the step ends.
            if (engine->show().journal().cursor() == cursor) {
                // No entry: the show is as it was, update times aside.
                ASSERT_EQ(engine->show().cue_list().cues().size(), before.cue_list.size()) << name;
                continue;
            }
            ++journaled;
            const project::ProjectFile after = testing_view(*engine).project_snapshot();
            ASSERT_TRUE(engine->undo().has_value()) << name;
            ASSERT_EQ(testing_view(*engine).project_snapshot(), before)
                << "seed " << seed << " step " << step << ": " << name;
            // Redo also leaves the edit in place, so later steps build on it and the final walk
            // back has the whole history to cross.
            ASSERT_TRUE(engine->redo().has_value()) << name;
            ASSERT_EQ(testing_view(*engine).project_snapshot(), after)
                << "seed " << seed << " step " << step << ": " << name;
        }
        // More than half of the 60 steps must reach the undo and redo checks, or the test could
        // pass while proving little.
        EXPECT_GT(journaled, 30) << "seed " << seed;
        // Walking the whole history back gives the generated show (edits
        // that changed nothing may have renewed an update time).
        while (engine->undo()) {
        }
        // The sizes must match before the loop below indexes both lists with the same i.
        ASSERT_EQ(engine->show().cue_list().cues().size(), generated.size()) << "seed " << seed;
        for (std::size_t i = 0; i < generated.size(); ++i) {
            EXPECT_TRUE(same_apart_from_update_time(engine->show().cue_list().cues()[i], generated[i]))
                << "seed " << seed;
        }
    }
}

// The show's rows and the visible-row steps the arming takes, against the
// rows a scan of the cues gives.
::testing::AssertionResult rows_match_scan(const ShowDocument& show) {
    const std::vector<cue::CueTreeEntry> expected = cue::oracle::traverse_canonical(show.cue_list().cues().to_cues());
    // Full equality comes first, so row numbers taken from the expected rows below are valid for
    // the show's rows too.
    if (show.rows() != expected) return ::testing::AssertionFailure() << "rows";
    for (std::size_t r = 0; r < expected.size(); ++r) {
        // A cue may fill several rows, and the lookup must answer with the first. With a cue on
        // rows 2 and 5, both passes expect 2, or npos if row 2 is hidden, even when row 5 is
        // visible. The scan stops at r at the latest.
        std::size_t first = 0;
        while (expected[first].cue_id != expected[r].cue_id) ++first;
        const std::size_t visible = expected[first].visible ? first : ShowDocument::npos;
        if (show.visible_row_of(expected[r].cue_id) != visible) {
            return ::testing::AssertionFailure() << "visible_row_of " << expected[r].cue_id.text;
        }
        // The search starts after r itself. For rows visible, hidden, hidden, visible, row 0 leads
        // to 3 and row 3 to npos.
        std::size_t next = r + 1;
        while (next < expected.size() && !expected[next].visible) ++next;
        if (show.next_visible_row(r) != (next < expected.size() ? next : ShowDocument::npos)) {
            return ::testing::AssertionFailure() << "next_visible_row " << r;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(CueEditsUndo, TheListIndexAndRowsAnswerAsAScanAfterEveryEditUndoAndRedo) {
    for (std::uint32_t seed = 11; seed <= 13; ++seed) {
        Harness h;
        auto engine = h.make();
        generate_show(*engine);
        RandomEdits edits(*engine, seed);
        // Separate from the generator inside edits: both start from the same seed but advance
        // independently.
        std::mt19937 random(seed);
        const auto sample = [&] {
            const auto& cues = engine->show().cue_list().cues();
            // The unknown id makes every sample test a failed lookup too, and it is the only entry
            // when the list is empty.
            std::vector<CueId> ids{CueId("missing")};
            for (int k = 0; k < 4 && !cues.empty(); ++k) ids.push_back(cues[random() % cues.size()].id);
            return ids;
        };
        for (int step = 0; step < 80; ++step) {
            h.clock->advance(std::chrono::seconds(1));
            std::string name;
            // On average one step in five undoes, one redoes and three edit. An undo or redo with
            // nothing to do still counts as a step, and the checks below run after it.
            switch (random() % 5) {
                case 0:
                    name = engine->undo() ? "undo" : "nothing to undo";
                    break;
                case 1:
                    name = engine->redo() ? "redo" : "nothing to redo";
                    break;
                default:
                    name = edits.apply();
            }
            // The sample is drawn after the step, so apart from the unknown id it names cues in
            // the current list.
            ASSERT_TRUE(cue::oracle::index_matches_scan(engine->show().cue_list(), sample()))
                << "seed " << seed << " step " << step << ": " << name;
            ASSERT_TRUE(rows_match_scan(engine->show())) << "seed " << seed << " step " << step << ": " << name;
        }
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
