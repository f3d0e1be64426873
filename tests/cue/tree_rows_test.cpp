// Rows carried across one edit of a list whose parent links run past the
// depth bound, into a cycle and to a missing parent, with repeated ids and
// collapsed groups: they must be the rows of the list as it is, and keep
// every row whose cue and place stayed the same.

#include "cue/tree_rows.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cue/list.hpp"
#include "list_oracle.hpp"

namespace tiberlin::cue {
namespace {

using oracle::tree_cue;

// A chain k0 <- k1 <- ... <- k119 (deeper than the bound), a collapsed group
// g with a subgroup, a cycle y1 <-> y2 with a tail y3 <- y4 hanging into
// it, an orphan z1 <- z2, a repeated group id d (the second one below k3)
// and a few top-level memos.
std::vector<Cue> tangled_list() {
    std::vector<Cue> cues;
    cues.push_back(tree_cue("m0"));
    for (int i = 0; i < 120; ++i) {
        cues.push_back(tree_cue("k" + std::to_string(i),
                                i == 0 ? std::nullopt : std::optional<std::string>("k" + std::to_string(i - 1)),
                                CueType::group));
    }
    cues.push_back(tree_cue("g", std::nullopt, CueType::group));
    cues.back().collapsed = true;
    cues.push_back(tree_cue("g1", "g", CueType::group));
    cues.push_back(tree_cue("g11", "g1"));
    cues.push_back(tree_cue("g2", "g"));
    cues.push_back(tree_cue("y1", "y2"));
    cues.push_back(tree_cue("y2", "y1"));
    cues.back().collapsed = true;
    cues.push_back(tree_cue("y3", "y2"));
    cues.push_back(tree_cue("y4", "y3"));
    cues.push_back(tree_cue("z1", "missing"));
    cues.push_back(tree_cue("z2", "z1"));
    cues.push_back(tree_cue("d", std::nullopt, CueType::group));
    cues.push_back(tree_cue("e", "d"));
    cues.push_back(tree_cue("d", "k3", CueType::group));
    cues.push_back(tree_cue("m1"));
    cues.push_back(tree_cue("m2"));
    return cues;
}

void set_collapsed(CueList& list, const char* id, bool collapsed) {
    ASSERT_TRUE(list.modify(CueId(id), [&](Cue& c) { c.collapsed = collapsed; }));
}

void set_parent(CueList& list, const char* id, std::optional<std::string> parent) {
    ASSERT_TRUE(list.modify(
        CueId(id), [&](Cue& c) { c.parent_id = parent ? std::optional<CueId>(CueId(*parent)) : std::nullopt; }));
}

void move(CueList& list, const char* id, const char* target, MovePosition position) {
    ASSERT_TRUE(list.move_cue_structural(CueId(id), CueId(target), position).has_value());
}

TEST(CueTreeRowsCarried, EachEditGivesTheRowsOfTheListAndKeepsTheUnchangedRows) {
    const struct {
        const char* name;
        std::function<void(CueList&)> edit;
    } edits[] = {
        {"the top of the long chain collapsed", [](CueList& l) { set_collapsed(l, "k0", true); }},
        {"the middle of the long chain collapsed", [](CueList& l) { set_collapsed(l, "k50", true); }},
        {"the collapsed group expanded", [](CueList& l) { set_collapsed(l, "g", false); }},
        {"the chain's end moved into the collapsed group",
         [](CueList& l) { move(l, "k110", "g", MovePosition::inside); }},
        {"the collapsed group moved into the chain", [](CueList& l) { move(l, "g", "k98", MovePosition::inside); }},
        {"a memo moved to the end", [](CueList& l) { move(l, "m0", "m2", MovePosition::after); }},
        {"a memo moved to the front", [](CueList& l) { move(l, "m2", "m0", MovePosition::before); }},
        {"the repeated group moved", [](CueList& l) { move(l, "d", "g", MovePosition::after); }},
        {"the orphan's parent inserted", [](CueList& l) { l.insert(0, {tree_cue("missing")}); }},
        {"a repeat of a chain id inserted", [](CueList& l) { l.insert(l.size(), {tree_cue("k5", "g")}); }},
        {"a cue inserted in the middle", [](CueList& l) { l.insert(60, {tree_cue("new", "k58")}); }},
        {"the cycle's tail removed", [](CueList& l) { l.remove_all_with_id(CueId("y3")); }},
        {"the cycle broken", [](CueList& l) { set_parent(l, "y1", std::nullopt); }},
        {"a cycle closed through the chain", [](CueList& l) { set_parent(l, "k0", std::string("k119")); }},
        {"the chain cut in the middle", [](CueList& l) { l.remove_first_with_ids({CueId("k60")}); }},
        {"a chain cue's storage renewed", [](CueList& l) { l.modify_at(30, [](Cue& c) { c = Cue(c); }); }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        CueList list(tangled_list());
        std::vector<std::size_t> row_of_position;
        const CueTreeRows before = build_tree_rows(list, CueTreeRows(), row_of_position);
        ASSERT_TRUE(before == oracle::traverse_canonical(list.cues().to_cues()));
        e.edit(list);
        if (::testing::Test::HasFatalFailure()) return;

        const CueTreeRows rows = build_tree_rows(list, before, row_of_position);
        const std::vector<Cue> cues = list.cues().to_cues();
        ASSERT_TRUE(rows == oracle::traverse_canonical(cues));
        std::vector<std::size_t> fresh_rows;
        (void)build_tree_rows(list, CueTreeRows(), fresh_rows);
        EXPECT_EQ(row_of_position, fresh_rows);

        // A row the same as before is the row before, for an id shown once.
        std::map<std::string, std::size_t> shown;
        for (std::size_t r = 0; r < before.size(); ++r) ++shown[before[r].cue_id.text];
        std::map<std::string, std::size_t> old_row;
        for (std::size_t r = 0; r < before.size(); ++r) old_row.emplace(before[r].cue_id.text, r);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto it = old_row.find(rows[r].cue_id.text);
            if (it == old_row.end() || shown[it->first] != 1 || !(before[it->second] == rows[r])) continue;
            EXPECT_EQ(rows.row(r), before.row(it->second)) << rows[r].cue_id.text;
        }
    }
}

// Rows carried across a long run of small edits: the storage of rows that
// went out of use is given back along the way, by copying the rows still
// shown; each build must still give the rows of the list, and a row that
// stayed the same keeps its number through those copies.
TEST(CueTreeRowsCarried, ALongRunOfEditsKeepsTheRowsOfTheListAndTheNumbersOfUnchangedRows) {
    std::vector<Cue> cues;
    for (int i = 0; i < 300; ++i) {
        cues.push_back(
            tree_cue("c" + std::to_string(i),
                     i % 10 == 0 ? std::nullopt : std::optional<std::string>("c" + std::to_string(i - i % 10)),
                     i % 10 == 0 ? CueType::group : CueType::memo));
    }
    CueList list(std::move(cues));
    std::vector<std::size_t> row_of_position;
    CueTreeRows rows = build_tree_rows(list, CueTreeRows(), row_of_position);
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Edits that make one row, many rows (a group collapsed or expanded)
        // or none that stays (a cue taken out again).
        const std::string group = "c" + std::to_string((step * 70) % 300);
        switch (step % 4) {
            case 0:
                list.insert((step * 37) % list.size(), {tree_cue("n" + std::to_string(step), group)});
                break;
            case 1:
                set_collapsed(list, group.c_str(), step % 8 == 1);
                break;
            case 2:
                list.remove_all_with_id(CueId("n" + std::to_string(step - 2)));
                break;
            default:
                move(list, group.c_str(), group == "c290" ? "c0" : "c290", MovePosition::after);
                break;
        }
        if (::testing::Test::HasFatalFailure()) return;
        const CueTreeRows before = rows;
        rows = build_tree_rows(list, before, row_of_position);
        ASSERT_TRUE(rows == oracle::traverse_canonical(list.cues().to_cues()));
        std::map<std::string, std::size_t> old_row;
        for (std::size_t r = 0; r < before.size(); ++r) old_row.emplace(before[r].cue_id.text, r);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto it = old_row.find(rows[r].cue_id.text);
            if (it != old_row.end() && before[it->second] == rows[r]) {
                ASSERT_EQ(rows.row(r), before.row(it->second)) << rows[r].cue_id.text;
            }
        }
    }
}

}  // namespace
}  // namespace tiberlin::cue
