/*
 * Pins down a cue list's JSON form, its tree queries and its moves, mostly on small hand-written
 * trees whose expected ids are spelled out. Lists are built from cues stamped t0, run through one
 * operation, then flattened to strings for comparison. Depth and collapsed ancestors are asked of
 * a tree index built over the list's records, the other queries of the list itself. One test sets
 * all these queries against the plain algorithms on random lists. The move tests start each table
 * case from a fresh copy of the same four-cue tree, so no case sees another's changes.
 */
#include "cue/list.hpp"

#include <gtest/gtest.h>

#include <random>

#include "cue/tree_index.hpp"
#include "json/json.hpp"
#include "list_oracle.hpp"
#include "support/manual_clock.hpp"

namespace tiberlin::cue {
namespace {

// The name repeats the id, and both times are the fixed text t0, so a later check for t0 shows
// whether an operation stamped the cue. The parent is only a link: no cue with that id has to
// exist.
Cue cue(std::string id, std::optional<std::string> parent = std::nullopt, CueType type = CueType::memo) {
    Cue c;
    c.id = CueId(std::move(id));
    c.name = c.id.text;
    c.cue_type = type;
    c.created_at = c.updated_at = "t0";
    if (parent) c.parent_id = CueId(*parent);
    return c;
}

std::vector<std::string> ids(const std::vector<CueId>& v) {
    std::vector<std::string> out;
    for (const auto& id : v) out.push_back(id.text);
    return out;
}

// The stored order, which can differ from the order of the tree rows when a child is stored before
// its parent.
std::vector<std::string> order(const CueList& list) {
    std::vector<std::string> out;
    for (const auto& c : list.cues()) out.push_back(c.id.text);
    return out;
}

using Strings = std::vector<std::string>;

// The index's answers for one cue, from an index built afresh.
std::size_t compute_depth(const CueRecords& cues, const CueId& id) {
    const TreeIndex index(cues);
    const std::size_t p = index.find(id.text);
    // An id no cue has gets depth 0, the same answer the plain algorithm gives, so the random test
    // can ask for missing ids as well.
    return p == TreeIndex::npos ? 0 : index.depth(p);
}

bool ancestor_collapsed(const CueRecords& cues, const CueId& id) {
    const TreeIndex index(cues);
    const std::size_t p = index.find(id.text);
    // The position is tested first, because npos is no cue's position and must not reach the
    // index.
    return p != TreeIndex::npos && index.ancestor_collapsed(p);
}

TEST(CueListJson, ReadingAndWriting) {
    // Column 12 is the last letter of null: the error points at the end of the offending value.
    EXPECT_EQ(json::from_text<CueList>(R"({"cues":null})").error(),
              "invalid type: null, expected a sequence at line 1 column 12");
    EXPECT_EQ(json::from_text<CueList>("{}").error(), "missing field `cues` at line 1 column 2");
    EXPECT_EQ(json::from_text<CueList>("[]").error(),
              "invalid length 0, expected struct CueList with 1 element at line 1 column 2");
    // A list may also be written as an array of its fields, here one element holding the empty
    // array of cues. No element, as above, or two, as below, is refused.
    EXPECT_TRUE(json::from_text<CueList>("[[]]")->cues().empty());
    EXPECT_FALSE(json::from_text<CueList>("[[],[]]").has_value());
    EXPECT_FALSE(json::from_text<CueList>(R"({"cues":[],"cues":[]})").has_value());
    EXPECT_EQ(json::to_text(CueList{}), "{\n  \"cues\": []\n}");
    // The second cue differs from the first only in having no id, and the read of the whole list
    // fails.
    EXPECT_FALSE(json::from_text<CueList>(
                     R"({"cues":[{"id":"a","name":"n","cue_type":"memo","created_at":"t","updated_at":"t"},)"
                     R"({"name":"n","cue_type":"memo","created_at":"t","updated_at":"t"}]})")
                     .has_value());
}

TEST(CueListQueries, GroupTree) {
    // G with A and B; A with A1.
    CueList list{{cue("G", {}, CueType::group), cue("A", "G", CueType::group), cue("A1", "A"), cue("B", "G")}};
    // A cue's children are all listed before any of them is opened, so B comes ahead of A1. The
    // flat-order query below keeps the stored order instead and includes the root itself.
    EXPECT_EQ(ids(list.descendant_ids(CueId("G"))), (Strings{"A", "B", "A1"}));
    EXPECT_EQ(ids(list.ancestor_ids(CueId("A1"))), (Strings{"A", "G"}));
    EXPECT_EQ(ids(list.subtree_ids_in_flat_order(CueId("G"))), (Strings{"G", "A", "A1", "B"}));
    const auto rows = list.traverse_canonical();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ((Strings{rows[0].cue_id.text, rows[1].cue_id.text, rows[2].cue_id.text, rows[3].cue_id.text}),
              (Strings{"G", "A", "A1", "B"}));
    EXPECT_EQ(rows[0].depth, 0u);
    EXPECT_TRUE(rows[0].has_children);
    EXPECT_EQ(rows[2].depth, 2u);
    EXPECT_FALSE(rows[2].has_children);

    list.modify_at(0, [](Cue& c) { c.collapsed = true; });
    // Only collapsed ancestors hide a row. G stays visible although it is the collapsed one, and
    // A1 is hidden two levels down although its own parent A is open.
    for (const auto& r : list.traverse_canonical()) EXPECT_EQ(r.visible, r.cue_id.text == "G") << r.cue_id.text;

    // A child stored before its parent still follows it.
    CueList reversed{{cue("A1", "A"), cue("A", "G"), cue("G", {}, CueType::group)}};
    // The walk starts from cues without a parent, here only G, the last one stored, and goes down
    // from there.
    const auto r2 = reversed.traverse_canonical();
    EXPECT_EQ((Strings{r2[0].cue_id.text, r2[1].cue_id.text, r2[2].cue_id.text}), (Strings{"G", "A", "A1"}));
}

TEST(CueListQueries, OrphansCyclesAndLongChains) {
    CueList orphan{{cue("R"), cue("X", "M"), cue("Y", "X")}};
    const auto rows = orphan.traverse_canonical();
    ASSERT_EQ(rows.size(), 3u);
    // X has a parent link, so it starts no walk from the top; its row comes after those reached
    // from R. As M is not in the list, the link adds no depth.
    EXPECT_EQ(rows[1].cue_id.text, "X");
    EXPECT_EQ(rows[1].depth, 0u);
    EXPECT_TRUE(rows[1].visible);
    // Ancestry goes by the link's text, so M counts as an ancestor though no cue has that id. The
    // subtree of M below therefore holds X and Y, but not M.
    EXPECT_EQ(ids(orphan.ancestor_ids(CueId("X"))), (Strings{"M"}));
    EXPECT_TRUE(orphan.is_descendant_of(CueId("X"), CueId("M")));
    EXPECT_EQ(ids(orphan.subtree_ids_in_flat_order(CueId("M"))), (Strings{"X", "Y"}));

    CueList cycle{{cue("A", "B"), cue("B", "A")}};
    // One step leads from A to B; the next would return to A, already visited, so the count stops
    // at 1.
    EXPECT_EQ(compute_depth(cycle.cues(), CueId("A")), 1u);
    // A is listed as its own descendant, being the child of B. The walk does not open it a second
    // time and so ends.
    EXPECT_EQ(ids(cycle.descendant_ids(CueId("A"))), (Strings{"B", "A"}));
    // No cue here is without a parent, yet neither may be lost: each still gets a row.
    EXPECT_EQ(cycle.traverse_canonical().size(), 2u);

    CueList chain;
    chain.push_back(cue("c0"));
    for (int i = 1; i <= 150; ++i) chain.push_back(cue("c" + std::to_string(i), "c" + std::to_string(i - 1)));
    // Depth is capped at 100, though c150 has 150 cues above it.
    EXPECT_EQ(compute_depth(chain.cues(), CueId("c150")), 100u);
    // c50 is exactly 100 links above c150, the farthest ancestor still recognised; c49 is 101
    // away. The list of ancestors below has no such limit.
    EXPECT_TRUE(chain.is_descendant_of(CueId("c150"), CueId("c50")));
    EXPECT_FALSE(chain.is_descendant_of(CueId("c150"), CueId("c49")));
    EXPECT_EQ(chain.ancestor_ids(CueId("c150")).size(), 150u);
}

TEST(CueListQueries, ParentValidationAndUpdate) {
    CueList list{{cue("G", {}, CueType::group), cue("A", "G"), cue("B")}};
    EXPECT_EQ(list.validate_parent_assignment(CueId("A"), CueId("A")).error(), "A cue cannot be its own parent");
    EXPECT_EQ(list.validate_parent_assignment(CueId("G"), CueId("A")).error(), "Cannot assign a descendant as parent");
    // A parent that is not in the list passes, which is how an orphan can arise. The next line
    // shows that the parent's type is not checked either: B is a memo.
    EXPECT_TRUE(list.validate_parent_assignment(CueId("G"), CueId("missing")).has_value());
    EXPECT_TRUE(list.validate_parent_assignment(CueId("A"), CueId("B")).has_value());
    EXPECT_TRUE(list.validate_parent_assignment(CueId("A"), std::nullopt).has_value());

    util::ManualClock clock;
    const CueList before = list;
    EXPECT_FALSE(list.update(
        CueId("nope"), [](Cue&) {}, clock));
    EXPECT_EQ(list, before);
    // Finding the cue is enough to stamp it, even when the edit does nothing. G must keep its old
    // time.
    EXPECT_TRUE(list.update(
        CueId("B"), [](Cue&) {}, clock));
    EXPECT_NE(list.cues()[2].updated_at, "t0");
    EXPECT_EQ(list.cues()[0].updated_at, "t0");
}

// The indexed queries agree with the plain scans on random lists that hold
// orphans, cycles, repeated ids and deep chains.
TEST(CueListQueries, AgreeWithThePlainAlgorithmsOnRandomLists) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; ++round) {
        const int n = 1 + static_cast<int>(rng() % 40);
        // Ids from c(n) up belong to no cue, and a repeat leaves its own number unused: if cue 3
        // takes the id c1, no cue is called c3. Links to such numbers make orphans.
        const int id_space = n + static_cast<int>(rng() % 4);  // room for missing parents and repeats
        std::vector<Cue> cues;
        for (int i = 0; i < n; ++i) {
            // The first cue cannot repeat one, as there is no earlier id to draw from and the
            // remainder below would divide by zero.
            const bool repeat = rng() % 10 == 0 && i > 0;
            std::string id = repeat ? cues[rng() % cues.size()].id.text : "c" + std::to_string(i);
            std::optional<std::string> parent;
            switch (rng() % 4) {
                case 0:
                    break;
                case 1:
                    parent = "c" + std::to_string(rng() % id_space);
                    break;  // anywhere, maybe a cycle
                default:
                    // Half the draws link to one of the last three numbers, which builds deep
                    // chains: cue 5 gets c4, c3 or c2. The minimum keeps the number from going
                    // negative, so cue 1 can only get c0.
                    if (i > 0) parent = "c" + std::to_string(i - 1 - static_cast<int>(rng() % std::min(i, 3)));
            }
            Cue c = cue(id, parent);
            c.collapsed = rng() % 5 == 0;
            cues.push_back(std::move(c));
        }
        const CueList list{cues};
        EXPECT_EQ(list.traverse_canonical(), oracle::traverse_canonical(cues)) << round;
        // Runs over the whole id space, so ids that no cue has are asked for too.
        for (int q = 0; q < id_space; ++q) {
            const CueId id("c" + std::to_string(q));
            const CueId other("c" + std::to_string(rng() % id_space));
            ASSERT_EQ(list.ancestor_ids(id), oracle::ancestor_ids(cues, id));
            ASSERT_EQ(list.descendant_ids(id), oracle::descendant_ids(cues, id));
            ASSERT_EQ(list.subtree_ids_in_flat_order(id), oracle::subtree_ids_in_flat_order(cues, id));
            ASSERT_EQ(compute_depth(list.cues(), id), oracle::compute_depth(cues, id));
            ASSERT_EQ(ancestor_collapsed(list.cues(), id), oracle::ancestor_collapsed(cues, id));
            ASSERT_EQ(list.is_descendant_of(id, other), oracle::is_descendant_of(cues, id, other));
        }
    }
}

// G is a group holding the memos A and B; C is a memo at the top level.
CueList gabc() { return CueList{{cue("G", {}, CueType::group), cue("A", "G"), cue("B", "G"), cue("C")}}; }

std::string parent_of(const CueList& list, const char* id) {
    const Cue* c = list.find(CueId(id));
    // A missing cue and a cue without a parent both read as "-", so this alone does not prove that
    // the cue exists.
    return c && c->parent_id ? c->parent_id->text : "-";
}

TEST(CueListMoves, StructuralMoveTable) {
    struct Case {
        const char* id;
        const char* target;
        MovePosition position;
        Strings order;
        const char* parent;  // of the moved cue afterwards
    };
    using P = MovePosition;
    // Before and inside set the parent to the target's own and to the target. Inside also puts the
    // cue last among the children, so A moved inside G lands behind B. After a group means after
    // its whole subtree: A moved after G passes B and leaves the group. C moved after B, where it
    // already stands, stays at the top level.
    const Case cases[] = {
        {"C", "A", P::before, {"G", "C", "A", "B"}, "G"}, {"A", "B", P::after, {"G", "B", "A", "C"}, "G"},
        {"A", "G", P::after, {"G", "B", "A", "C"}, "-"},  {"C", "G", P::inside, {"G", "A", "B", "C"}, "G"},
        {"B", "G", P::inside, {"G", "A", "B", "C"}, "G"}, {"A", "G", P::inside, {"G", "B", "A", "C"}, "G"},
        {"C", "B", P::after, {"G", "A", "B", "C"}, "-"},
    };
    for (const auto& c : cases) {
        CueList list = gabc();
        ASSERT_TRUE(list.move_cue_structural(CueId(c.id), CueId(c.target), c.position).has_value()) << c.id;
        EXPECT_EQ(order(list), c.order) << c.id << " " << c.target;
        EXPECT_EQ(parent_of(list, c.id), c.parent) << c.id << " " << c.target;
        // A move changes order and parent but leaves the update time alone.
        for (const auto& cue : list.cues()) EXPECT_EQ(cue.updated_at, "t0");
    }
}

TEST(CueListMoves, RefusalsLeaveTheListUntouched) {
    struct Case {
        const char* id;
        const char* target;
        MovePosition position;
        const char* error;
    };
    using P = MovePosition;
    CueList with_group_child = gabc();
    with_group_child.modify_at(1, [](Cue& c) { c.cue_type = CueType::group; });
    // A is a memo, so nothing can go inside it. G cannot be placed relative to A, which would
    // travel along with it.
    const Case cases[] = {
        {"C", "A", P::inside, "Only Group cues can contain children"},
        {"G", "A", P::after, "Cannot move a cue relative to a target inside its subtree"},
        {"G", "A", P::inside, "Cannot move a cue relative to a target inside its subtree"},
        {"G", "G", P::before, "Cannot move a cue relative to itself"},
        {"nope", "A", P::before, "Cue not found: CueId(\"nope\")"},
        {"A", "nope", P::before, "Target cue not found: CueId(\"nope\")"},
    };
    for (const auto& c : cases) {
        CueList list = gabc();
        EXPECT_EQ(list.move_cue_structural(CueId(c.id), CueId(c.target), c.position).error(), c.error);
        EXPECT_EQ(list, gabc());
    }
    CueList list = gabc();
    EXPECT_EQ(list.move_many_to_target({CueId("A")}, CueId("nope"), P::before).error(),
              "Target cue not found: CueId(\"nope\")");
    // With no selected id in the list there is nothing to move, and the call succeeds even though
    // the target is missing too. With A selected, the same target is an error.
    EXPECT_TRUE(list.move_many_to_target({CueId("x"), CueId("y")}, CueId("nope"), P::before).has_value());
    EXPECT_EQ(list.move_many({CueId("A")}, "Up").error(), "Invalid direction");
    // An empty selection succeeds whatever the direction says; with a cue selected, the direction
    // must match exactly, and "Up" does not.
    EXPECT_TRUE(list.move_many({}, "sideways").has_value());
    EXPECT_EQ(list, gabc());
}

TEST(CueListMoves, SelectionsMoveWholeSubtrees) {
    CueList list = gabc();
    // A lies inside G, so it travels with G and keeps it as parent, rather than being moved on its
    // own to stand beside C.
    ASSERT_TRUE(list.move_many_to_target({CueId("A"), CueId("G")}, CueId("C"), MovePosition::after).has_value());
    EXPECT_EQ(order(list), (Strings{"C", "G", "A", "B"}));
    EXPECT_EQ(parent_of(list, "A"), "G");
    EXPECT_EQ(parent_of(list, "G"), "-");

    struct Case {
        Strings ids;
        const char* direction;
        Strings order;
        const char* moved;
        const char* parent;
    };
    // Within a group a cue trades places with its sibling; at the group's edge it steps out. B,
    // the last child, moves down past C and loses its parent, and A, the first, moves up in front
    // of G. At either end of the list nothing changes. With A and C moving up together, A leaves G
    // and C passes G with its remaining child B, giving A, C, G, B.
    const Case cases[] = {
        {{"A"}, "down", {"G", "B", "A", "C"}, "A", "G"}, {{"B"}, "down", {"G", "A", "C", "B"}, "B", "-"},
        {{"A"}, "up", {"A", "G", "B", "C"}, "A", "-"},   {{"G"}, "up", {"G", "A", "B", "C"}, "G", "-"},
        {{"C"}, "down", {"G", "A", "B", "C"}, "C", "-"}, {{"A", "C"}, "up", {"A", "C", "G", "B"}, "C", "-"},
    };
    for (const auto& c : cases) {
        CueList l = gabc();
        std::vector<CueId> sel;
        for (const auto& id : c.ids) sel.emplace_back(id);
        ASSERT_TRUE(l.move_many(sel, c.direction).has_value());
        EXPECT_EQ(order(l), c.order) << c.ids[0] << " " << c.direction;
        EXPECT_EQ(parent_of(l, c.moved), c.parent) << c.ids[0] << " " << c.direction;
    }

    // L's child sits before L (its parent link was set without a move):
    // moving the cue in between down puts it behind L, at the end.
    CueList linked{{cue("C", "L"), cue("X"), cue("L", {}, CueType::group)}};
    ASSERT_TRUE(linked.move_many({CueId("X")}, "down").has_value());
    // C keeps its place in front of L; moving X does not gather L's child behind it.
    EXPECT_EQ(order(linked), (Strings{"C", "L", "X"}));
}

}  // namespace
}  // namespace tiberlin::cue
