// The rows the engine keeps for the cue tree, carried from one edit to the
// next (each new set shares the rows that stayed the same), against rows
// built afresh from the list after every step of a mix of edits that change
// the list's shape: creating into groups, deleting, moving up, down and into
// groups, grouping and ungrouping, pasting, duplicating, collapsing, undo
// and redo. A row carried over when it should have changed shows the front
// end a stale tree, and GO follows the rows.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "cue/list.hpp"
#include "cue/types/tree_entry.hpp"
#include "json/json.hpp"
#include "support/engine_test_view.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
using cue::MovePosition;

// The kept rows, their published copy and text, and the row lookups GO
// uses, each against the rows of a list built from the same cues anew.
::testing::AssertionResult rows_match_fresh(const Engine& engine) {
    // Returns at the first difference, so the message names the first of the five comparisons that
    // failed and nothing about the ones after it.
    const ShowDocument& show = engine.show();
    // Built from the cues alone, so no row carried over by the kept list can find its way into the
    // expected side.
    const cue::CueList fresh(show.cue_list().cues().to_cues());
    const std::vector<cue::CueTreeEntry> expected = fresh.traverse_canonical();
    if (!(show.rows() == expected)) return ::testing::AssertionFailure() << "kept rows";
    // Nothing here synchronises the state first, so an edit must have published its rows by the
    // time it returns.
    const auto& published = engine.published_state().cue_tree;
    if (!(*published == expected)) return ::testing::AssertionFailure() << "published rows";
    // The published rows are written through their shared holder and the expected ones as a plain
    // vector; both must give the same text.
    if (json::dump(json::to_value(published)) != json::dump(json::to_value(expected))) {
        return ::testing::AssertionFailure() << "published text";
    }
    // An id without a row goes first: its lookup must answer npos.
    std::vector<CueId> ids{CueId("no-such-cue")};
    for (const cue::Cue& c : fresh.cues()) ids.push_back(c.id);
    for (const CueId& id : ids) {
        std::size_t row = ShowDocument::npos;
        for (std::size_t r = 0; r < expected.size(); ++r) {
            // The first row with the id decides. If that row is hidden the answer stays npos, and
            // the search still ends there.
            if (expected[r].cue_id != id) continue;
            if (expected[r].visible) row = r;
            break;
        }
        if (show.visible_row_of(id) != row) return ::testing::AssertionFailure() << "visible_row_of " << id.text;
    }
    for (std::size_t r = 0; r < expected.size(); ++r) {
        // Asked of hidden rows too. With nine rows of which 4 to 6 are hidden, rows 3 to 6 all
        // answer 7, and row 8 runs off the end and answers npos.
        std::size_t next = r + 1;
        while (next < expected.size() && !expected[next].visible) ++next;
        if (next == expected.size()) next = ShowDocument::npos;
        if (show.next_visible_row(r) != next) return ::testing::AssertionFailure() << "next_visible_row " << r;
    }
    return ::testing::AssertionSuccess();
}

// Holds a small tree with a group inside a group, and helpers that pick cues from the list as it
// stands at the moment of the call.
class CueRowsKept : public EngineTest {
protected:
    CueRowsKept() {
        // The tree is G1 (a, b), G2 (c, G3 (d)), e, f. `load` writes the list directly and marks
        // the rows stale, so the steps start from rows built for this list and not from an edit.
        load({group("G1", cue::GroupMode::sequential), child_of(make_cue("a", CueType::memo), "G1"),
              child_of(make_cue("b", CueType::wait), "G1"), group("G2", cue::GroupMode::scene),
              child_of(make_cue("c", CueType::memo), "G2"), child_of(group("G3", cue::GroupMode::sequential), "G2"),
              child_of(make_cue("d", CueType::memo), "G3"), make_cue("e", CueType::memo),
              make_cue("f", CueType::wait)});
    }

    // Parent and neighbours stay unset; a test that wants a place in the tree sets them itself.
    static CueCreateItem item(std::string name, CueType type = CueType::memo) {
        CueCreateItem i;
        i.name = std::move(name);
        i.cue_type = type;
        return i;
    }
    // Copies by value, in the order asked for. Ids the list does not have are passed over, so the
    // result can be shorter than the request, or empty.
    std::vector<cue::Cue> copies_of(std::initializer_list<const char*> texts) const {
        std::vector<cue::Cue> out;
        for (const char* t : texts) {
            if (const cue::Cue* c = engine->show().cue_list().find(CueId(t))) out.push_back(*c);
        }
        return out;
    }
    // The id of the cue at a position picked by `pick`, or one no cue has.
    CueId some_id(std::uint32_t pick) const {
        const auto& cues = engine->show().cue_list().cues();
        // The empty check must come before the modulo by the size below. With nine cues, a pick of
        // 18 gives the unknown id and a pick of 20 gives the cue at index 2.
        if (cues.empty() || pick % 9 == 0) return CueId("no-such-cue");
        return cues[pick % cues.size()].id;
    }
    // Walks from the picked position round the whole list to the first group. In the loaded tree a
    // pick of 7 tries e, f and then finds G1. An empty list never enters the loop, and a list
    // without groups gives nullopt.
    std::optional<CueId> some_group(std::uint32_t pick) const {
        const auto& cues = engine->show().cue_list().cues();
        for (std::size_t k = 0; k < cues.size(); ++k) {
            const cue::Cue& c = cues[(pick + k) % cues.size()];
            if (c.cue_type == CueType::group) return c.id;
        }
        return std::nullopt;
    }
};

TEST_F(CueRowsKept, EveryShapeEditLeavesTheRowsOfAListBuiltAfresh) {
    // Checks the loaded tree first, so that a later failure belongs to the step it names.
    ASSERT_TRUE(rows_match_fresh(*engine));
    CueCreateItem into_group = item("in G1");
    into_group.parent_id = CueId("G1");
    into_group.insert_after_id = CueId("a");
    CueCreateItem before_e = item("before e");
    before_e.insert_before_id = CueId("e");
    // A new group inside G3, which is itself inside G2.
    CueCreateItem nested = item("in G3", CueType::group);
    nested.parent_id = CueId("G3");
    CuePropertyPatch collapse;
    collapse.collapsed = true;
    CuePropertyPatch expand;
    expand.collapsed = false;
    // Filled by the "group two" step and read by "ungroup", so those two must keep their order.
    std::optional<CueId> made_group;

    // Each step works on the list the steps before it left, so moving or removing one can make a
    // later one fail. The lambdas refer to the locals above and read them only when run.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"create into a group", [&] { ASSERT_TRUE(testing_view(*engine).cue_create_many({into_group})); }},
        {"create three",
         [&] {
             // One call that changes three separate places: inside G1, before e, and inside G3.
             ASSERT_TRUE(testing_view(*engine).cue_create_many({into_group, before_e, nested}));
         }},
        {"create at the end", [&] { ASSERT_TRUE(testing_view(*engine).cue_create_many({item("last")})); }},
        {"collapse G2", [&] { ASSERT_TRUE(engine->apply_properties_to_cue(CueId("G2"), collapse)); }},
        {"delete one", [&] { ASSERT_TRUE(engine->cue_delete(CueId("b"))); }},
        {"move up", [&] { ASSERT_TRUE(engine->move_many_cues({CueId("e")}, "up")); }},
        {"move down", [&] { ASSERT_TRUE(engine->move_many_cues({CueId("a")}, "down")); }},
        {"move into a group",
         [&] { ASSERT_TRUE(engine->cue_move_structural(CueId("f"), CueId("G3"), MovePosition::inside)); }},
        {"move a group out",
         [&] { ASSERT_TRUE(engine->move_many_cues_to_target({CueId("G3")}, CueId("G1"), MovePosition::before)); }},
        {"group two",
         [&] {
             auto g = engine->group_from_selection({CueId("G3"), CueId("G1")}, "Together");
             ASSERT_TRUE(g) << g.error();
             // The engine chooses the new group's id, so it has to be noted here.
             made_group = g->id;
         }},
        {"paste after",
         [&] {
             // By now f has been moved into G3 beside d, so this pastes a group together with its
             // children, next to c in the collapsed G2.
             ASSERT_TRUE(
                 testing_view(*engine).paste_cues(copies_of({"G3", "d", "f"}), CueId("c"), MovePosition::after));
         }},
        {"duplicate", [&] { ASSERT_TRUE(testing_view(*engine).duplicate_many_cues({CueId("G2")})); }},
        {"ungroup", [&] { ASSERT_TRUE(engine->ungroup_cue(*made_group)); }},
        {"expand G2", [&] { ASSERT_TRUE(engine->apply_properties_to_cue(CueId("G2"), expand)); }},
        {"delete a group", [&] { ASSERT_TRUE(testing_view(*engine).delete_many_cues({CueId("G2")})); }},
        {"undo", [&] { ASSERT_TRUE(engine->undo()); }},
        {"undo again", [&] { ASSERT_TRUE(engine->undo()); }},
        {"redo", [&] { ASSERT_TRUE(engine->redo()); }},
        {"delete many",
         [&] {
             // Two undos and one redo leave the deletion of G2 undone, so its child c is there to
             // delete.
             ASSERT_TRUE(testing_view(*engine).delete_many_cues({CueId("a"), CueId("d"), CueId("c")}));
         }},
    };
    for (const auto& [name, step] : steps) {
        step();
        // A failed ASSERT inside a step returns from its lambda only; without this check the loop
        // would carry on.
        ASSERT_FALSE(HasFatalFailure()) << name;
        ASSERT_TRUE(rows_match_fresh(*engine)) << name;
    }
}

// The same edits with random cues and targets, refusals included: a run of
// them must never leave the kept rows apart from fresh ones.
TEST_F(CueRowsKept, RandomRunsOfShapeEditsLeaveTheRowsOfAListBuiltAfresh) {
    // Only the generator restarts with a seed. The engine, its cues and its undo history carry on,
    // so a failure under seed 4 also depends on seeds 1 to 3.
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        for (int step = 0; step < 60; ++step) {
            // Kinds 0 and 1 both create, and 11 falls to the default, redo.
            const std::uint32_t kind = rng() % 12;
            const CueId id = some_id(rng());
            // May be the same cue as `id`, or one that does not exist.
            const CueId other = some_id(rng());
            const auto position = static_cast<MovePosition>(rng() % 3);
            // Results are dropped because a refusal is a valid outcome; the rows are compared
            // after it just the same.
            switch (kind) {
                case 0:
                case 1: {
                    CueCreateItem i = item("new", rng() % 3 == 0 ? CueType::group : CueType::memo);
                    // Parent and neighbour are drawn independently, so the neighbour may lie
                    // outside the parent.
                    if (rng() % 2) i.parent_id = some_group(rng());
                    if (rng() % 2) i.insert_after_id = other;
                    // One to three equal items in a single call.
                    std::vector<CueCreateItem> items(rng() % 3 + 1, i);
                    (void)testing_view(*engine).cue_create_many(items);
                    break;
                }
                case 2:
                    (void)testing_view(*engine).delete_many_cues({id});
                    break;
                case 3:
                    (void)engine->move_many_cues({id, other}, rng() % 2 ? "up" : "down");
                    break;
                case 4:
                    (void)engine->cue_move_structural(id, other, position);
                    break;
                case 5:
                    // Without a group in the list no edit is made.
                    if (const auto g = some_group(rng())) (void)engine->move_many_cues_to_target({id}, *g, position);
                    break;
                case 6:
                    (void)engine->group_from_selection({id}, std::nullopt);
                    break;
                // An unknown id makes this a paste of no cues.
                case 7:
                    (void)testing_view(*engine).paste_cues(copies_of({id.text.c_str()}), other, position);
                    break;
                case 8:
                    (void)testing_view(*engine).duplicate_many_cues({id});
                    break;
                case 9: {
                    CuePropertyPatch patch;
                    patch.collapsed = rng() % 2 == 0;
                    (void)engine->apply_properties_to_cue(id, patch);
                    break;
                }
                case 10:
                    (void)engine->undo();
                    break;
                default:
                    (void)engine->redo();
                    break;
            }
            ASSERT_TRUE(rows_match_fresh(*engine)) << "seed " << seed << " step " << step << " kind " << kind;
        }
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
