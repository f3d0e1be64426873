// The index a cue list keeps between changes against a scan of its cues,
// after random sequences of every way the list changes, on lists with
// repeated ids, orphans and cycles. A stale index would find the wrong cue.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bulk_oracle.hpp"
#include "cue/list.hpp"
#include "cue/tree_index.hpp"
#include "cue/tree_rows.hpp"

namespace tiberlin::cue {
namespace {

// Ids too long to be stored inside the string itself, so that a cue whose
// id is assigned anew has its text elsewhere.
CueId long_id(const std::string& text) { return CueId("a-cue-id-longer-than-any-inline-text-" + text); }

std::vector<Cue> random_cues(std::mt19937& rng, int most = 30) {
    std::vector<Cue> cues = oracle::random_list(rng, most);
    for (Cue& c : cues) {
        c.id = long_id(c.id.text);
        if (c.parent_id) c.parent_id = long_id(c.parent_id->text);
    }
    return cues;
}

class RandomListChanges {
public:
    // Lists of up to `most` cues; new cues take ids among as many and ten.
    explicit RandomListChanges(std::uint32_t seed, int most = 30) : rng_(seed), most_(most) {}

    CueList fresh() { return CueList(random_cues(rng_, most_)); }

    // One random change; its name, for failure messages.
    std::string apply(CueList& list) {
        switch (rng_() % 15) {
            case 0: {
                std::vector<Cue> added;
                for (std::size_t k = rng_() % 3 + 1; k > 0; --k) added.push_back(new_cue());
                list.insert(rng_() % (list.size() + 2), std::move(added));
                return "insert";
            }
            case 1:
                list.push_back(new_cue());
                return "push_back";
            case 2:
                list.remove_first_with_ids({some_id(list), some_id(list)});
                return "remove_first_with_ids";
            case 3:
                list.remove_all_with_id(some_id(list));
                return "remove_all_with_id";
            case 4:
                (void)list.move_cue_structural(some_id(list), some_id(list), some_position());
                return "move_cue_structural";
            case 5:
                (void)list.move_many_to_target({some_id(list), some_id(list)}, some_id(list), some_position());
                return "move_many_to_target";
            case 6:
                (void)list.move_many({some_id(list), some_id(list)}, rng_() % 2 ? "up" : "down");
                return "move_many";
            case 7:
                list.modify(some_id(list), [&](Cue& c) { c.parent_id = some_parent(list); });
                return "modify parent";
            case 8:
                list.modify(some_id(list), [&](Cue& c) { c.id = some_id(list); });
                return "modify id";
            case 9:
                // Same text, other storage: the index must not keep the old one.
                if (!list.empty()) {
                    list.modify_at(rng_() % list.size(), [](Cue& c) { c = Cue(c); });
                }
                return "modify copy";
            case 10:
                list.modify(some_id(list), [](Cue& c) {
                    c.collapsed = !c.collapsed;
                    c.name += "'";
                });
                return "modify collapsed";
            case 11:
                list.change_all([&](std::vector<CueRecordPtr>& cues) {
                    if (cues.size() > 1) std::swap(cues[rng_() % cues.size()], cues[rng_() % cues.size()]);
                });
                return "change_all";
            case 12: {
                CueList copy = list;
                (void)copy.find(some_id(copy));
                if (rng_() % 2) {
                    list = copy;
                    return "copy assigned";
                }
                list = std::move(copy);
                return "copy moved in";
            }
            case 13: {
                // New cues spread over the list at once, some before the
                // first cue, some after the last.
                std::vector<CueRecordPtr> records = list.cues().flat();
                std::vector<std::size_t> added;
                std::vector<CueRecordPtr> merged;
                for (std::size_t p = 0; p <= records.size(); ++p) {
                    for (std::size_t k = rng_() % 5 == 0 ? rng_() % 3 + 1 : 0; k > 0; --k) {
                        added.push_back(merged.size());
                        merged.push_back(make_cue_record(new_cue()));
                    }
                    if (p < records.size()) merged.push_back(records[p]);
                }
                list.insert_records(CueRecords(merged), added);
                return "insert_records";
            }
            default:
                if (rng_() % 4 == 0) list.assign(random_cues(rng_, most_));
                return "assign";
        }
    }

    // A few ids of the list, and one it may not have.
    std::vector<CueId> sample(const CueList& list) {
        std::vector<CueId> ids;
        for (int k = 0; k < 4; ++k) ids.push_back(some_id(list));
        ids.push_back(long_id("c" + std::to_string(rng_() % id_space())));
        return ids;
    }

private:
    Cue new_cue() {
        Cue c;
        c.id = long_id("c" + std::to_string(rng_() % id_space()));
        c.cue_type = rng_() % 3 == 0 ? CueType::group : CueType::memo;
        c.created_at = c.updated_at = "t0";
        return c;
    }
    CueId some_id(const CueList& list) {
        if (list.empty() || rng_() % 8 == 0) return long_id("c" + std::to_string(rng_() % id_space()));
        return list.cues()[rng_() % list.size()].id;
    }
    std::optional<CueId> some_parent(const CueList& list) {
        if (rng_() % 4 == 0) return std::nullopt;
        return some_id(list);
    }
    MovePosition some_position() { return static_cast<MovePosition>(rng_() % 3); }
    unsigned id_space() const { return static_cast<unsigned>(most_) + 10; }

    std::mt19937 rng_;
    int most_;
};

TEST(CueListIndex, AnswersAsAScanAfterEveryKindOfChange) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        RandomListChanges changes(seed);
        CueList list = changes.fresh();
        ASSERT_TRUE(oracle::index_matches_scan(list, changes.sample(list))) << "seed " << seed;
        for (int step = 0; step < 25; ++step) {
            const std::string change = changes.apply(list);
            ASSERT_TRUE(oracle::index_matches_scan(list, changes.sample(list)))
                << "seed " << seed << " step " << step << ": " << change;
        }
    }
}

// Rows carried from one change to the next share what stayed the same; they
// must still be the rows of the list as it is, row for row.
// Lists of hundreds of cues lie in many chunks of records, which edits
// split, merge and share between the list and the index: the index kept
// across the changes answers as one built afresh on the same records, and
// holds the list's own records (a cue edited in place included), not ones
// the list let go.
TEST(CueListIndex, KeptOnListsOfManyChunksItAnswersAsOneBuiltAfresh) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        RandomListChanges changes(seed, 600);
        CueList list = changes.fresh();
        for (int step = 0; step < 60; ++step) {
            const std::string change = changes.apply(list);
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + change;
            const TreeIndex& kept = list.index();
            const TreeIndex fresh(list.cues());
            ASSERT_EQ(kept.cues().size(), list.size()) << where;
            for (std::size_t p = 0; p < list.size(); ++p) {
                const std::string at = where + " at " + std::to_string(p);
                ASSERT_EQ(kept.cues().record(p), list.cues().record(p)) << at;
                ASSERT_EQ(kept.find(list.cues()[p].id.text), fresh.find(list.cues()[p].id.text)) << at;
                ASSERT_EQ(kept.first_of(p), fresh.first_of(p)) << at;
                ASSERT_EQ(kept.parent_of(p), fresh.parent_of(p)) << at;
                ASSERT_EQ(kept.has_parent_link(p), fresh.has_parent_link(p)) << at;
                ASSERT_EQ(kept.next_repeat(p), fresh.next_repeat(p)) << at;
                const auto a = kept.children_at(p);
                const auto b = fresh.children_at(p);
                ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << at;
            }
            for (const CueId& id : changes.sample(list)) ASSERT_EQ(kept.find(id.text), fresh.find(id.text)) << where;
        }
    }
}

// An insertion after an in-place edit hands the records the index held (a
// chunk of its own with the edited record among them) to the caller, to be
// freed where that keeps no one waiting, instead of counting them down then.
TEST(CueListIndex, TheRecordsAnIndexLetGoWaitForTheCaller) {
    std::vector<Cue> cues;
    for (int i = 0; i < 200; ++i) {
        Cue c;
        c.id = CueId("c" + std::to_string(i));
        c.cue_type = CueType::memo;
        cues.push_back(std::move(c));
    }
    CueList list(std::move(cues));
    (void)list.index();
    list.modify_at(5, [](Cue& c) { c.name = "edited"; });
    const CueRecordPtr edited = list.cues().record(5);
    Cue added;
    added.id = CueId("added");
    added.cue_type = CueType::memo;
    list.insert(100, {std::move(added)});
    const long held = edited.use_count();
    std::vector<CueRecords> gone = list.take_let_go();
    EXPECT_FALSE(gone.empty());
    gone.clear();
    EXPECT_EQ(edited.use_count(), held - 1);
    EXPECT_TRUE(list.take_let_go().empty());
    EXPECT_TRUE(oracle::index_matches_scan(list, {CueId("added"), CueId("c5"), CueId("c150")}));
}

TEST(CueListIndex, RowsCarriedAcrossChangesAreTheRowsOfTheListAsItIs) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        RandomListChanges changes(seed);
        CueList list = changes.fresh();
        std::vector<std::size_t> row_of_position;
        CueTreeRows rows = build_tree_rows(list, CueTreeRows(), row_of_position);
        for (int step = 0; step < 25; ++step) {
            const std::string change = changes.apply(list);
            rows = build_tree_rows(list, rows, row_of_position);
            const std::vector<Cue> cues = list.cues().to_cues();
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + change;
            ASSERT_TRUE(rows == oracle::traverse_canonical(cues)) << where;
            // Every row is the row of one position, and shows that cue.
            ASSERT_EQ(row_of_position.size(), cues.size()) << where;
            std::vector<bool> shown(rows.size(), false);
            for (std::size_t p = 0; p < cues.size(); ++p) {
                const std::size_t r = row_of_position[p];
                if (r == CueList::npos) continue;
                ASSERT_LT(r, rows.size()) << where;
                ASSERT_FALSE(shown[r]) << where;
                shown[r] = true;
                ASSERT_EQ(rows[r].cue_id, cues[p].id) << where;
            }
            ASSERT_EQ(std::count(shown.begin(), shown.end(), true), static_cast<std::ptrdiff_t>(rows.size())) << where;
            // Nothing changed: every row is shared.
            std::vector<std::size_t> again;
            const CueTreeRows same = build_tree_rows(list, rows, again);
            ASSERT_EQ(again, row_of_position) << where;
            for (std::size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(same.row(r), rows.row(r)) << where << " row " << r;
        }
    }
}

TEST(CueListIndex, VersionsTellWhetherTheCuesOrTheirShapeMayHaveChanged) {
    CueList list{{Cue::make("A", CueType::group), Cue::make("B", CueType::memo)}};
    const CueId a = list.cues()[0].id;
    std::uint64_t version = list.version();
    std::uint64_t shape = list.shape_version();
    const auto moved = [&](bool content, bool shape_too) {
        const bool ok = (list.version() != version) == content && (list.shape_version() != shape) == shape_too;
        version = list.version();
        shape = list.shape_version();
        return ok;
    };

    (void)list.find(a);
    EXPECT_TRUE(moved(false, false));
    list.modify(a, [](Cue& c) { c.name = "Renamed"; });
    EXPECT_TRUE(moved(true, false));
    list.modify(a, [](Cue& c) { c.collapsed = true; });
    EXPECT_TRUE(moved(true, true));
    list.modify_at(1, [&](Cue& c) { c.parent_id = a; });
    EXPECT_TRUE(moved(true, true));
    list.push_back(Cue::make("C", CueType::memo));
    EXPECT_TRUE(moved(true, true));

    // A copy holds the same cues under the same stamps; a change of either
    // gives it a stamp no other list has.
    CueList copy = list;
    EXPECT_EQ(copy.version(), list.version());
    copy.modify(a, [](Cue& c) { c.name = "Copy"; });
    list.modify(a, [](Cue& c) { c.name = "Copy"; });
    EXPECT_NE(copy.version(), list.version());
    EXPECT_EQ(copy, list);
}

}  // namespace
}  // namespace tiberlin::cue
