// Rows that follow a list's insertion, removal or move of whole subtrees in
// place (CueListRows::follow) must be, row for row, the rows built from
// scratch for the list after the change: a row in the wrong place shows the
// cue under the wrong group, and a stale row_of_position or next_visible
// makes GO land on the wrong cue.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/engine/show/cue_list_rows.hpp"
#include "cue/list.hpp"
#include "cue/list_oracle.hpp"
#include "cue/tree_rows.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::Cue;
using cue::CueId;
using cue::CueList;
using cue::CueType;
using cue::oracle::tree_cue;

Cue follow_group(std::string id, std::optional<std::string> parent = std::nullopt, bool collapsed = false) {
    Cue c = tree_cue(std::move(id), std::move(parent), CueType::group);
    c.collapsed = collapsed;
    return c;
}

// A forest whose cues are not all listed below their parents: r0's child a3
// lies after r1, b's deepest child after r4; a collapsed group a2; an empty
// group r2; a chain r3 > b1 > b11 > b111 whose groups are each the last
// child of the one above.
std::vector<Cue> forest_cues() {
    return {follow_group("r0"),          tree_cue("a1", "r0"),     follow_group("a2", "r0", true),
            tree_cue("a21", "a2"),    tree_cue("r1"),           tree_cue("a3", "r0"),
            follow_group("r2"),          follow_group("r3"),          tree_cue("b0", "r3"),
            follow_group("b1", "r3"),    follow_group("b11", "b1"),   tree_cue("r4"),
            follow_group("b111", "b11"), tree_cue("b1111", "b111")};
}

// The rows of the list's cues as a list built from them alone has them.
::testing::AssertionResult same_as_built_afresh(const CueListRows& kept, const CueList& list) {
    const CueList fresh(list.cues().to_cues());
    const CueListRows built = CueListRows::of(fresh);
    if (!(*kept.rows == *built.rows)) return ::testing::AssertionFailure() << "rows";
    if (!(*kept.rows == cue::oracle::traverse_canonical(list.cues().to_cues()))) {
        return ::testing::AssertionFailure() << "rows against a scan";
    }
    if (kept.row_of_position != built.row_of_position) return ::testing::AssertionFailure() << "row_of_position";
    if (kept.next_visible != built.next_visible) return ::testing::AssertionFailure() << "next_visible";
    if (kept.forest != built.forest) return ::testing::AssertionFailure() << "forest";
    return ::testing::AssertionSuccess();
}

// The list's records with `added` put at each of the ascending positions
// (of the list after), as a paste merges them.
void insert_records_at(CueList& list, const std::vector<std::pair<std::size_t, Cue>>& added) {
    std::vector<cue::CueRecordPtr> merged;
    std::vector<std::size_t> positions;
    std::size_t from = 0;
    for (const auto& [at, c] : added) {
        while (merged.size() < at) merged.push_back(list.cues().record(from++));
        positions.push_back(merged.size());
        merged.push_back(cue::make_cue_record(c));
    }
    while (from < list.size()) merged.push_back(list.cues().record(from++));
    list.insert_records(cue::CueRecords(merged), positions);
}

void move(CueList& list, const std::string& id, const std::string& target, cue::MovePosition position) {
    ASSERT_TRUE(list.move_cue_structural(CueId(id), CueId(target), position).has_value());
}

std::vector<CueId> ids_of(const std::vector<std::string>& ids) {
    std::vector<CueId> out;
    for (const std::string& id : ids) out.emplace_back(id);
    return out;
}

// Every row whose cue shows the same row as before is still that row: a
// follow makes only the rows it changed.
::testing::AssertionResult unchanged_rows_kept(const cue::CueTreeRows& before, const cue::CueTreeRows& now) {
    std::map<std::string, std::pair<cue::CueTreeEntry, std::uint64_t>> then;
    for (std::size_t r = 0; r < before.size(); ++r) {
        then.emplace(before[r].cue_id.text, std::pair{before[r], before.row(r)});
    }
    for (std::size_t r = 0; r < now.size(); ++r) {
        const auto it = then.find(now[r].cue_id.text);
        if (it != then.end() && it->second.first == now[r] && it->second.second != now.row(r)) {
            return ::testing::AssertionFailure() << "row of " << now[r].cue_id.text << " made again";
        }
    }
    return ::testing::AssertionSuccess();
}

void remove_ids(CueList& list, const std::vector<std::string>& ids) {
    std::vector<CueId> named;
    for (const std::string& id : ids) named.emplace_back(id);
    list.remove_first_with_ids(named);
}

struct RowsEdit {
    const char* name;
    std::function<void(CueList&)> apply;
    // Whether the rows can follow it in place; the others need a build.
    bool followed;
};

TEST(ListRowsFollow, EachInsertionOrRemovalGivesTheRowsOfABuild) {
    const std::vector<RowsEdit> edits{
        {"a root at the front", [](CueList& l) { l.insert(0, {tree_cue("n")}); }, true},
        {"a root between roots", [](CueList& l) { l.insert(5, {tree_cue("n")}); }, true},
        {"a root after the last cue", [](CueList& l) { l.push_back(tree_cue("n")); }, true},
        {"a root listed among r3's children", [](CueList& l) { l.insert(9, {tree_cue("n")}); }, true},
        {"roots in one run",
         [](CueList& l) {
             l.insert(7, {tree_cue("n1"), tree_cue("n2"), follow_group("n3")});
         },
         true},
        {"the first child of a group", [](CueList& l) { l.insert(1, {tree_cue("n", "r0")}); }, true},
        {"a child between children", [](CueList& l) { l.insert(2, {tree_cue("n", "r0")}); }, true},
        {"the last child, listed past the group's rows", [](CueList& l) { l.push_back(tree_cue("n", "r0")); }, true},
        {"a child listed before its parent", [](CueList& l) { l.insert(0, {tree_cue("n", "r3")}); }, true},
        {"into a collapsed group", [](CueList& l) { l.insert(4, {tree_cue("n", "a2")}); }, true},
        {"below a collapsed group", [](CueList& l) { l.insert(4, {tree_cue("n", "a21")}); }, true},
        {"the first child of an empty group", [](CueList& l) { l.insert(7, {tree_cue("n", "r2")}); }, true},
        {"the deepest last child", [](CueList& l) { l.push_back(tree_cue("n", "b1111")); }, true},
        // The last child of each group of the chain r3 > b1 > b11 > b111
        // and a root before r4, each listed after the cues it follows: all
        // go before r4's row, the deepest first.
        {"last children at several depths at once",
         [](CueList& l) {
             insert_records_at(l, {{10, tree_cue("n0")},
                                   {12, tree_cue("n1", "r3")},
                                   {14, tree_cue("n2", "b1")},
                                   {17, tree_cue("n3", "b11")},
                                   {18, tree_cue("n4", "b111")}});
         },
         true},
        {"leaves scattered over the list",
         [](CueList& l) {
             insert_records_at(l, {{0, tree_cue("n1", "a2")},
                                   {3, tree_cue("n2")},
                                   {9, tree_cue("n3", "r2")},
                                   {10, tree_cue("n4", "r2")}});
         },
         true},
        {"a leaf", [](CueList& l) { remove_ids(l, {"a1"}); }, true},
        {"a group's only child", [](CueList& l) { remove_ids(l, {"a21"}); }, true},
        {"a whole subtree",
         [](CueList& l) {
             remove_ids(l, {"r3", "b0", "b1", "b11", "b111", "b1111"});
         },
         true},
        {"a deep subtree and a root",
         [](CueList& l) {
             remove_ids(l, {"b1111", "b11", "b111", "r1"});
         },
         true},
        {"the last child of each of two groups",
         [](CueList& l) {
             remove_ids(l, {"a3", "b0", "b1111"});
         },
         true},
        {"every cue",
         [](CueList& l) {
             remove_ids(l, {"r0", "a1", "a2", "a21", "r1", "a3", "r2", "r3", "b0", "b1", "b11", "r4", "b111", "b1111"});
         },
         true},
        // Changes the rows cannot follow alone: built again.
        {"a group removed, its children left", [](CueList& l) { remove_ids(l, {"a2"}); }, false},
        {"a cue whose parent is missing", [](CueList& l) { l.insert(3, {tree_cue("n", "gone")}); }, false},
        {"a group with a child",
         [](CueList& l) {
             l.insert(3, {follow_group("n"), tree_cue("n1", "n")});
         },
         true},
        {"a child of a new group listed first",
         [](CueList& l) {
             l.insert(3, {tree_cue("n1", "n"), follow_group("n")});
         },
         true},
        // A pasted subtree, its group collapsed, as the last child of a
        // group listed past that group's rows, beside a leaf elsewhere.
        {"subtrees scattered over the list",
         [](CueList& l) {
             insert_records_at(l, {{2, tree_cue("n0", "a2")},
                                   {15, follow_group("n1", "r3", true)},
                                   {16, follow_group("n2", "n1")},
                                   {17, tree_cue("n3", "n2")},
                                   {18, tree_cue("n4", "n1")}});
         },
         true},
        {"a leaf after a root listed among another's children",
         [](CueList& l) { move(l, "a1", "r4", cue::MovePosition::after); },
         true},
        {"a subtree into an empty group", [](CueList& l) { move(l, "b1", "r2", cue::MovePosition::inside); }, true},
        {"a subtree deeper, into a collapsed group",
         [](CueList& l) { move(l, "b1", "a2", cue::MovePosition::inside); },
         true},
        {"a hidden cue out of its collapsed group, its only child",
         [](CueList& l) { move(l, "a21", "r1", cue::MovePosition::before); },
         true},
        {"a deep subtree to the front", [](CueList& l) { move(l, "b11", "r0", cue::MovePosition::before); }, true},
        {"a child to before its own parent", [](CueList& l) { move(l, "b1", "r3", cue::MovePosition::before); }, true},
        {"a subtree into a group listed before it",
         [](CueList& l) { move(l, "b111", "r0", cue::MovePosition::inside); },
         true},
        {"every child of a group out of it",
         [](CueList& l) {
             ASSERT_TRUE(l.move_many_to_target(ids_of({"b1", "b0"}), CueId("r1"), cue::MovePosition::after));
         },
         true},
        {"subtrees of two groups together",
         [](CueList& l) {
             ASSERT_TRUE(l.move_many_to_target(ids_of({"b11", "a2", "r1"}), CueId("r2"), cue::MovePosition::inside));
         },
         true},
        {"a child up past its parent's first child",
         [](CueList& l) { ASSERT_TRUE(l.move_many(ids_of({"a3"}), "up")); },
         true},
        {"a root down into the group before the next",
         [](CueList& l) { ASSERT_TRUE(l.move_many(ids_of({"r1"}), "down")); },
         true},
    };
    for (const RowsEdit& edit : edits) {
        CueList list(forest_cues());
        CueListRows kept = CueListRows::of(list);
        ASSERT_TRUE(kept.forest) << edit.name;
        std::set<std::uint64_t> numbers;
        for (std::size_t r = 0; r < kept.rows->size(); ++r) numbers.insert(kept.rows->row(r));
        const Shared<cue::CueTreeRows> before = kept.rows;
        edit.apply(list);
        const bool followed = kept.follow(list);
        EXPECT_EQ(followed, edit.followed) << edit.name;
        if (!followed) kept.build(list);
        EXPECT_TRUE(same_as_built_afresh(kept, list)) << edit.name;
        if (!edit.followed) continue;
        EXPECT_TRUE(unchanged_rows_kept(*before, *kept.rows)) << edit.name;
        if (list.last_shape_change().kind == CueList::ShapeChange::Kind::moved) continue;
        // Rows the change did not touch stay the same rows: at most the new
        // ones and a parent whose has_children turned are made.
        std::size_t made = 0;
        for (std::size_t r = 0; r < kept.rows->size(); ++r) made += numbers.contains(kept.rows->row(r)) ? 0 : 1;
        EXPECT_LE(made, std::max(list.size(), forest_cues().size()) - forest_cues().size() + 2) << edit.name;
    }
}

// A long run of insertions, removals and moves on a forest (groups made and
// dissolved step by step among them), with now and then a change the rows
// cannot follow: after each, the kept rows against a build.
TEST(ListRowsFollow, ALongRunOfEditsKeepsTheRowsOfABuild) {
    std::mt19937 random(7);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    CueList list(forest_cues());
    CueListRows kept = CueListRows::of(list);
    int next_id = 0;
    std::size_t followed = 0;
    std::size_t moves_followed = 0;
    for (int step = 0; step < 600; ++step) {
        const std::size_t n = list.size();
        const std::size_t what = pick(16);
        std::string done;
        // A new cue: a root or below any cue, at any position.
        const auto new_cue = [&] {
            const std::string id = "c" + std::to_string(next_id++);
            if (n == 0 || pick(4) == 0) return pick(3) == 0 ? follow_group(id) : tree_cue(id);
            const std::string parent = list.cues()[pick(n)].id.text;
            return pick(3) == 0 ? follow_group(id, parent, pick(4) == 0) : tree_cue(id, parent);
        };
        if (what < 4 || n < 4) {
            std::vector<Cue> run;
            for (std::size_t k = 1 + pick(3); k-- > 0;) run.push_back(new_cue());
            done = "insert " + std::to_string(run.size());
            list.insert(pick(n + 1), std::move(run));
        } else if (what < 6) {
            std::vector<std::pair<std::size_t, Cue>> added;
            std::size_t at = 0;
            for (std::size_t k = 1 + pick(4); k-- > 0;) {
                at += pick(n / 3 + 1);
                added.emplace_back(at++, new_cue());
            }
            done = "scattered insert";
            insert_records_at(list, added);
        } else if (what < 9) {
            // A cue and its subtree, sometimes a second one.
            std::vector<CueId> ids = list.subtree_ids_in_flat_order(list.cues()[pick(n)].id);
            if (pick(2) == 0) {
                for (const CueId& id : list.subtree_ids_in_flat_order(list.cues()[pick(n)].id)) ids.push_back(id);
            }
            done = "remove " + ids.front().text;
            list.remove_first_with_ids(ids);
        } else if (what >= 10 && what < 12) {
            const CueId id = list.cues()[pick(n)].id;
            const CueId target = list.cues()[pick(n)].id;
            const auto position = static_cast<cue::MovePosition>(pick(3));
            done = "move " + id.text + " to " + target.text + " " + std::to_string(static_cast<int>(position));
            // Refused when the target is not a group or lies in the subtree.
            (void)list.move_cue_structural(id, target, position);
        } else if (what == 12) {
            std::vector<CueId> ids{list.cues()[pick(n)].id, list.cues()[pick(n)].id};
            const bool up = pick(2) == 0;
            done = "move " + ids[0].text + ", " + ids[1].text + (up ? " up" : " down");
            ASSERT_TRUE(list.move_many(ids, up ? "up" : "down").has_value());
        } else if (what == 13) {
            std::vector<CueId> ids{list.cues()[pick(n)].id, list.cues()[pick(n)].id, list.cues()[pick(n)].id};
            const CueId target = list.cues()[pick(n)].id;
            done = "move " + ids[0].text + ", " + ids[1].text + ", " + ids[2].text + " to " + target.text;
            (void)list.move_many_to_target(ids, target, static_cast<cue::MovePosition>(pick(3)));
        } else if (what == 14) {
            // A pasted subtree: a group with children and grandchildren,
            // listed in any order, anywhere.
            std::vector<Cue> copies{new_cue()};
            copies.front().cue_type = CueType::group;
            for (std::size_t k = 1 + pick(4); k-- > 0;) {
                const Cue& above = copies[pick(copies.size())];
                copies.push_back(pick(2) == 0 ? follow_group("c" + std::to_string(next_id++), above.id.text)
                                              : tree_cue("c" + std::to_string(next_id++), above.id.text));
            }
            std::shuffle(copies.begin(), copies.end(), random);
            std::vector<std::pair<std::size_t, Cue>> added;
            std::size_t at = 0;
            for (Cue& c : copies) {
                at += pick(n / 4 + 1);
                added.emplace_back(at++, std::move(c));
            }
            done = "paste " + std::to_string(added.size());
            insert_records_at(list, added);
        } else if (what == 15) {
            // A group made around cues, or a group dissolved, as the show
            // does it: step after step, the rows following each.
            const auto step_followed = [&] {
                if (list.shape_version() != kept.shape && !kept.follow(list)) kept.build(list);
            };
            const Cue& c = list.cues()[pick(n)];
            if (c.cue_type == CueType::group && pick(2) == 0) {
                const CueId group = c.id;
                std::vector<CueId> children;
                for (const std::size_t p : list.index().children_of(group.text)) children.push_back(list.cues()[p].id);
                done = "ungroup " + group.text;
                for (auto it = children.rbegin(); it != children.rend(); ++it) {
                    ASSERT_TRUE(list.move_cue_structural(*it, group, cue::MovePosition::after).has_value());
                    step_followed();
                }
                list.remove_all_with_id(group);
            } else {
                // The cue and, now and then, a sibling: wrapped in list order.
                const std::optional<CueId> parent = c.parent_id;
                std::vector<std::size_t> roots{list.position_of(c.id)};
                const std::size_t other = pick(n);
                if (other != roots.front() && list.cues()[other].parent_id == parent) roots.push_back(other);
                std::sort(roots.begin(), roots.end());
                std::vector<CueId> ids;
                for (const std::size_t p : roots) ids.push_back(list.cues()[p].id);
                const CueId group("c" + std::to_string(next_id++));
                done = "group " + ids.front().text + " and " + std::to_string(ids.size() - 1) + " more";
                list.insert(roots.front(),
                            {parent ? follow_group(group.text, parent->text) : follow_group(group.text)});
                for (const CueId& id : ids) {
                    step_followed();
                    ASSERT_TRUE(list.move_cue_structural(id, group, cue::MovePosition::inside).has_value());
                }
            }
        } else if (pick(2) == 0) {
            // A cue made a root: a change of shape no note describes.
            const CueId id = list.cues()[pick(n)].id;
            done = "root " + id.text;
            ASSERT_TRUE(list.modify(id, [](Cue& c) { c.parent_id.reset(); }));
        } else {
            // Cues edited in place, the shape kept: the rows stay, and the
            // next build must still know their rows.
            done = "renamed";
            for (std::size_t k = 1 + pick(5); k-- > 0;) {
                list.modify_at(pick(n), [&](Cue& c) { c.name = "renamed " + std::to_string(step); });
            }
        }
        // As the show reads them: built again only for a new shape.
        if (list.shape_version() == kept.shape) {
            ASSERT_TRUE(same_as_built_afresh(kept, list)) << "step " << step << ": " << done;
            continue;
        }
        std::set<std::uint64_t> numbers;
        for (std::size_t r = 0; r < kept.rows->size(); ++r) numbers.insert(kept.rows->row(r));
        const Shared<cue::CueTreeRows> before = kept.rows;
        if (kept.follow(list)) {
            ++followed;
            const CueList::ShapeChange& change = list.last_shape_change();
            moves_followed += change.kind == CueList::ShapeChange::Kind::moved ? 1 : 0;
            ASSERT_TRUE(unchanged_rows_kept(*before, *kept.rows)) << "step " << step << ": " << done;
            // Only the new rows and the parents whose has_children turned
            // are made; every other row stays the same row, wherever its
            // block's rows were copied to.
            std::size_t made = 0;
            for (std::size_t r = 0; r < kept.rows->size(); ++r) made += numbers.contains(kept.rows->row(r)) ? 0 : 1;
            if (change.kind != CueList::ShapeChange::Kind::moved) {
                ASSERT_LE(made, 2 * change.positions.size()) << "step " << step << ": " << done;
            }
        } else {
            kept.build(list);
        }
        ASSERT_TRUE(same_as_built_afresh(kept, list)) << "step " << step << ": " << done;
    }
    // Most edits were followed in place, or this run tests only the build.
    EXPECT_GT(followed, 400U);
    EXPECT_GT(moves_followed, 100U);
}

}  // namespace
}  // namespace tiberlin::core::testing
