// Bulk cue edits (create_many, delete_many, duplicate_many) against the same
// edits made one cue at a time: on random lists with repeated ids, orphans
// and cycles, and with new ids that collide with those, through plain
// one-at-a-time versions; on a well-formed show, through the engine's own
// single edits.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "../../cue/bulk_oracle.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/show/cue_batches.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/journal/mutation_journal.hpp"
#include "cue/types/visual_transition.hpp"
#include "support/engine_test_view.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
namespace oracle = cue::oracle;

// New ids from a script, then numbered ones: the script repeats ids of the
// show, names parents that are missing, and ids later items name.
class ScriptedIds final : public util::IdSource {
public:
    explicit ScriptedIds(std::vector<std::string> script) : script_(std::move(script)) {}
    // One counter runs through both stages, so the first numbered id after a script of three is
    // id3. The script entries are handed out as they stand, repeats included.
    std::string new_id() override {
        const std::size_t n = next_++;
        return n < script_.size() ? script_[n] : "id" + std::to_string(n);
    }

private:
    std::vector<std::string> script_;
    std::size_t next_ = 0;
};

// The part of a cue that the placement check compares. A parent of "-" stands for no parent.
struct Shape {
    std::string id, name, parent;
    bool operator==(const Shape&) const = default;
};

std::vector<Shape> shape(const std::vector<cue::Cue>& cues) {
    std::vector<Shape> out;
    for (const auto& c : cues) out.push_back({c.id.text, c.name, c.parent_id ? c.parent_id->text : "-"});
    return out;
}

class CueBulkEdits : public ::testing::Test {
protected:
    // The harness is declared before the engine because the engine's initialiser calls it, and
    // members are built in order of declaration. The fixed seed makes a failing round come back on
    // the next run; gtest builds a new fixture for each test, so each test starts from that same
    // seed.
    Harness h;
    std::unique_ptr<Engine> engine = h.make();
    std::mt19937 rng{31};

    // A text the show may or may not know: ids c0..c33 (some repeated,
    // some only named as parents) and the new ids n0..n9.
    std::string any_text() {
        return rng() % 3 == 0 ? "n" + std::to_string(rng() % 10) : "c" + std::to_string(rng() % 34);
    }
    // Gives a value once in one_in calls on average: 2 names a cue half of the time, 4 a quarter
    // of the time.
    std::optional<CueId> maybe_text(unsigned one_in) {
        if (rng() % one_in != 0) return std::nullopt;
        return CueId(any_text());
    }
    // Prepares the engine for one round. The same engine serves all rounds of a test, so whatever
    // the round before left in the list, the armed cue and the id source has to be replaced here.
    void use(std::vector<cue::Cue> cues, std::vector<std::string> script) {
        engine->show().edit_cue_list().assign(std::move(cues));
        // Without this a cue armed in an earlier round would still be armed, and the check that
        // creation arms a cue just in an empty show would fail.
        testing_view(*engine).playback().disarm();
        // A new source starts counting at zero, so each round reads its script from the first
        // entry.
        engine->environment().ids = std::make_shared<ScriptedIds>(std::move(script));
    }
    std::vector<std::string> random_script(std::size_t count) {
        std::vector<std::string> script;
        // The two branches can give the same id twice: a text n5 drawn for entry 2 comes up again
        // when entry 5 takes its own number.
        for (std::size_t i = 0; i < count; ++i) script.push_back(rng() % 3 == 0 ? any_text() : "n" + std::to_string(i));
        return script;
    }
};

TEST_F(CueBulkEdits, CreateManyPlacesEachItemAsCreatingItAloneWould) {
    for (int round = 0; round < 800; ++round) {
        const std::vector<cue::Cue> show = oracle::random_list(rng, 30);
        // One to eight items. Parent, before and after are drawn independently, so an item may
        // name both places, or itself or a missing cue as its parent.
        std::vector<CueCreateItem> items(1 + rng() % 8);
        for (std::size_t k = 0; k < items.size(); ++k) {
            items[k].name = "item" + std::to_string(k);
            items[k].cue_type = rng() % 2 ? CueType::group : CueType::memo;
            items[k].parent_id = maybe_text(2);
            items[k].insert_before_id = maybe_text(4);
            items[k].insert_after_id = maybe_text(3);
        }
        use(show, random_script(items.size()));
        // Every other round in slices of one to three items: a slice places
        // its items after those of the slices before it.
        std::optional<std::vector<cue::CueRecordPtr>> created;
        if (round % 2 == 0) {
            auto whole = testing_view(*engine).cue_create_many(items);
            ASSERT_TRUE(whole.has_value());
            created = std::move(*whole);
        } else {
            // The batch is applied slice by slice until it is done, and finish then gives the
            // records of all items, so both branches feed the same checks below.
            auto batch = CueCreateBatch::begin(*engine, items);
            ASSERT_TRUE(batch.has_value());
            const std::size_t slice = 1 + rng() % 3;
            while (!batch->done()) batch->apply(*engine, slice);
            created = batch->finish(*engine);
        }
        ASSERT_EQ(created->size(), items.size());

        // The reference list starts from the show as it was before the edit and takes the items
        // one at a time, so later items see the earlier ones.
        std::vector<cue::Cue> plain = show;
        for (std::size_t k = 0; k < items.size(); ++k) {
            const CueCreateItem& item = items[k];
            // The id and the plain fields are taken from the engine's result; the parent is worked
            // out anew, since that is what is being checked.
            cue::Cue c = (*created)[k]->cue();
            c.parent_id.reset();
            // A parent is refused if it is the cue itself or lies below it. New ids can close such
            // a loop: if item 0 has id n0 and parent n1, then item 1 with id n1 may not take n0 as
            // its parent. A parent that is missing from the list is kept.
            if (item.parent_id && *item.parent_id != c.id && !oracle::is_descendant_of(plain, *item.parent_id, c.id)) {
                c.parent_id = item.parent_id;
            }
            ASSERT_EQ((*created)[k]->cue().parent_id, c.parent_id) << round << " item " << k;
            std::optional<CueId> after = item.insert_after_id;
            // An item that names no cue to follow goes after the previous item; the first item has
            // none and stays at the end of the list.
            if (!after && k > 0) after = (*created)[k - 1]->cue().id;
            std::size_t at = plain.size();
            // Before is looked at first, so it wins over after, including the after taken from the
            // previous item.
            if (item.insert_before_id) {
                // An absent cue has the position npos, which the minimum turns into the end of the
                // list: an unknown before appends.
                at = std::min(oracle::position_of(plain, item.insert_before_id->text), plain.size());
            } else if (after) {
                at = oracle::index_after_subtree(plain, *after);
            }
            plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), c);
        }
        // Ids, names and parents are compared in list order, which covers both the place of each
        // item and the links between them.
        ASSERT_EQ(shape(engine->show().cue_list().cues().to_cues()), shape(plain)) << round;
        // The last entry must name the whole batch in item order, in the sliced rounds too, where
        // an entry per slice would name just the last few.
        const JournalEntry& entry = engine->show().journal().entries().back();
        std::vector<CueId> ids;
        for (const auto& c : *created) ids.push_back(c->cue().id);
        EXPECT_EQ(entry.cue_ids, ids);
        // The first created cue is armed if the show was empty. In a show that had cues nothing is
        // armed, as the round began disarmed.
        EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(),
                  show.empty() ? std::optional(ids.front()) : std::nullopt);
    }
}

TEST_F(CueBulkEdits, DuplicateManyPutsEachCopyWhereDuplicatingItsRootAloneWould) {
    for (int round = 0; round < 400; ++round) {
        const std::vector<cue::Cue> show = oracle::random_list(rng, 30);
        std::vector<CueId> selected;
        // Up to five ids, which may repeat or name no cue in the list. None at all is a case too.
        for (unsigned i = rng() % 6; i > 0; --i) selected.emplace_back(any_text());
        // More copies than the script has entries would go on with the numbered ids.
        use(show, random_script(60));
        const std::size_t entries = engine->show().journal().size();
        const auto roots_copied = testing_view(*engine).duplicate_many_cues(selected);
        ASSERT_TRUE(roots_copied.has_value());

        // Roots: the selected cues present in the list, in list order, less
        // those with a selected cue above them.
        std::vector<std::pair<std::size_t, CueId>> placed;
        for (const CueId& id : selected) {
            // An id selected twice is placed twice with the same position, so its cue is copied
            // twice.
            if (const std::size_t p = oracle::position_of(show, id.text); p != std::string::npos)
                placed.emplace_back(p, id);
        }
        // The sort goes by position alone and is stable, so equal entries keep their order.
        std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<CueId> roots;
        for (const auto& [p, id] : placed) {
            bool below = false;
            for (const auto& [q, other] : placed) below = below || oracle::is_descendant_of(show, id, other);
            if (!below) roots.push_back(id);
        }
        // With nothing to copy the call succeeds with an empty result and adds no journal entry.
        // The rest of the round reads the last entry, so it has to be skipped.
        if (roots.empty()) {
            EXPECT_TRUE(roots_copied->empty());
            EXPECT_EQ(engine->show().journal().size(), entries);
            continue;
        }
        // The expected copies take their ids from the journal in sequence. The comparison of the
        // lists therefore also proves that the entry names the copies root by root, each subtree
        // in list order.
        const std::vector<CueId>& new_ids = engine->show().journal().entries().back().cue_ids;
        std::size_t next_id = 0;
        std::vector<cue::Cue> plain = show;
        std::vector<cue::Cue> expected_roots;
        for (const CueId& root : roots) {
            // The subtree is read from the list as it has grown so far, not from the original
            // show, because a copy made for an earlier root may have an id that ties it to this
            // one.
            const std::vector<CueId> subtree = oracle::subtree_ids_in_flat_order(plain, root);
            // The place is the root's position plus the number of cues in its subtree, wherever
            // those cues stand.
            const std::size_t at = oracle::position_of(plain, root.text) + subtree.size();
            std::vector<cue::Cue> copies;
            std::map<std::string, std::string> renamed;
            for (const CueId& id : subtree) {
                cue::Cue copy = *oracle::find(plain, id.text);
                ASSERT_LT(next_id, new_ids.size());
                copy.id = new_ids[next_id++];
                renamed[id.text] = copy.id.text;
                copies.push_back(std::move(copy));
            }
            // Parents are rewritten in a second pass because a child may stand before its parent
            // in these lists, and the parent's new id is not known until all copies exist. A
            // parent outside the subtree is kept.
            for (auto& copy : copies) {
                if (copy.parent_id && renamed.contains(copy.parent_id->text)) {
                    copy.parent_id = CueId(renamed[copy.parent_id->text]);
                }
            }
            expected_roots.push_back(copies.front());
            // Members standing before their root can push the place past the end: a root at 9 of
            // 10 cues with a subtree of 3 gives 12, which is cut to 10.
            plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(std::min(at, plain.size())), copies.begin(),
                         copies.end());
        }
        // Each id in the journal belongs to an expected copy, with none left over.
        EXPECT_EQ(next_id, new_ids.size());
        // Whole cues are compared here, so a copy must agree with its source in the fields other
        // than id and parent as well.
        ASSERT_EQ(engine->show().cue_list().cues(), plain) << round;
        EXPECT_EQ(*roots_copied, expected_roots);
    }
}

TEST_F(CueBulkEdits, DeleteManyTakesTheFirstCueOfEachIdOfTheSubtrees) {
    for (int round = 0; round < 400; ++round) {
        const std::vector<cue::Cue> show = oracle::random_list(rng, 30);
        std::vector<CueId> selected;
        for (unsigned i = rng() % 6; i > 0; --i) selected.emplace_back(any_text());
        use(show, {});
        ASSERT_TRUE(testing_view(*engine).delete_many_cues(selected).has_value());

        // The ids to delete, in the order of the selection and then of each subtree. An id reached
        // twice, say through a group and its own child, counts where it was first met.
        std::vector<CueId> doomed;
        std::set<std::string> seen;
        for (const CueId& id : selected) {
            for (const CueId& member : oracle::subtree_ids_in_flat_order(show, id)) {
                if (seen.insert(member.text).second) doomed.push_back(member);
            }
        }
        std::vector<cue::Cue> plain = show;
        // One cue goes per id, the first that has it; a second cue with the same id stays in the
        // list.
        for (const CueId& id : doomed)
            plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(oracle::position_of(plain, id.text)));
        ASSERT_EQ(engine->show().cue_list().cues(), plain) << round;
        // A selection that found nothing must also leave a last entry, with no ids in it.
        EXPECT_EQ(engine->show().journal().entries().back().cue_ids, doomed);
    }
}

// A well-formed show: groups g0..g3 of three cues each, then loose cues.
std::vector<cue::Cue> groups_then_loose_cues() {
    // Four groups of one plus three cues and three loose ones make 19 cues. Each id is also the
    // cue's name, which lets the tests find cues by name.
    std::vector<cue::Cue> cues;
    for (int g = 0; g < 4; ++g) {
        const std::string group = "g" + std::to_string(g);
        cues.push_back(make_cue(group, CueType::group, group));
        for (int i = 0; i < 3; ++i) {
            const std::string id = group + "." + std::to_string(i);
            cues.push_back(child_of(make_cue(id, CueType::memo, id), group));
        }
    }
    for (int i = 0; i < 3; ++i)
        cues.push_back(make_cue("x" + std::to_string(i), CueType::memo, "x" + std::to_string(i)));
    return cues;
}

// The names in list order, each with its parent's name.
std::vector<std::string> outline(const Engine& engine) {
    std::vector<std::string> out;
    for (const auto& c : engine.show().cue_list().cues()) {
        // Names are used instead of ids because the two engines compared below give their new cues
        // ids of their own.
        const cue::Cue* parent = c.parent_id ? engine.show().cue_list().find(*c.parent_id) : nullptr;
        out.push_back(c.name + (parent ? " in " + parent->name : ""));
    }
    return out;
}

TEST_F(CueBulkEdits, OnAWellFormedShowBulkEditsEqualTheSingleEditsInTurn) {
    Harness other_h;
    std::unique_ptr<Engine> single = other_h.make();
    // Sets both engines back to the same list, so that a difference left by one half of a round
    // cannot reach the next.
    const auto both = [&](const std::function<void(Engine&)>& prepare) {
        for (Engine* e : {engine.get(), single.get()}) {
            e->show().edit_cue_list().assign(groups_then_loose_cues());
            prepare(*e);
        }
    };
    // Names are the link between the two engines. The answer for a name no longer in the list is
    // an id that none of these cues has.
    const auto id_of = [](const Engine& e, const std::string& name) {
        for (const auto& c : e.show().cue_list().cues()) {
            if (c.name == name) return c.id;
        }
        return CueId("?");
    };

    // Two groups' worth of overlap is possible: g1 and its child g1.1 may be picked together, and
    // a name may be picked more than once.
    const std::vector<std::string> names{"g0", "g1", "g2", "g3", "g1.1", "x0", "x2"};
    const auto pick = [&] { return names[rng() % names.size()]; };
    for (int round = 0; round < 60; ++round) {
        // Items that name their place and parent among the shown cues; an
        // item with no place follows the one before it.
        both([](Engine&) {});
        std::vector<std::array<std::string, 3>> placements;  // parent, before, after
        for (int k = 0; k < 6; ++k) {
            std::array<std::string, 3> placement;
            if (rng() % 2) placement[0] = pick();
            // An empty text means not given. Before is set in a quarter of the items, after in
            // three eighths, and the other three eighths have no place; never both.
            if (rng() % 4 == 0) {
                placement[1] = pick();
            } else if (rng() % 2) {
                placement[2] = pick();
            }
            placements.push_back(placement);
        }
        // Looks the names up in the engine given. The picked names belong to the starting list and
        // the new cues have other names, so a lookup made after some creations still finds the
        // same cues.
        const auto item_for = [&](const Engine& e, std::size_t k) {
            CueCreateItem item;
            item.name = "new" + std::to_string(k);
            item.cue_type = CueType::group;
            if (!placements[k][0].empty()) item.parent_id = id_of(e, placements[k][0]);
            if (!placements[k][1].empty()) item.insert_before_id = id_of(e, placements[k][1]);
            if (!placements[k][2].empty()) item.insert_after_id = id_of(e, placements[k][2]);
            return item;
        };
        std::vector<CueCreateItem> batch;
        for (std::size_t k = 0; k < placements.size(); ++k) batch.push_back(item_for(*engine, k));
        ASSERT_TRUE(testing_view(*engine).cue_create_many(batch).has_value());
        std::optional<CueId> previous;
        for (std::size_t k = 0; k < placements.size(); ++k) {
            CueCreateItem item = item_for(*single, k);
            // The bulk edit lets an unplaced item follow the one before it by itself. A single
            // creation knows no earlier item, so the test passes that id on; for the first item it
            // is empty and the cue is appended.
            if (!item.insert_before_id && !item.insert_after_id) item.insert_after_id = previous;
            previous = single->cue_create_advanced_with_group_mode(item).id;
        }
        ASSERT_EQ(outline(*engine), outline(*single)) << round;

        // Deleting or duplicating named cues together, or one after another.
        both([](Engine&) {});
        std::vector<std::string> chosen;
        for (unsigned i = 1 + rng() % 4; i > 0; --i) chosen.push_back(pick());
        std::vector<CueId> ids;
        for (const auto& n : chosen) ids.push_back(id_of(*engine, n));
        if (round % 2 == 0) {
            ASSERT_TRUE(testing_view(*engine).delete_many_cues(ids).has_value());
            // A failure is expected here and ignored: after g1 is deleted, g1.1 or a second g1 is
            // no longer there to delete.
            for (const auto& n : chosen) (void)single->cue_delete(id_of(*single, n));
        } else {
            ASSERT_TRUE(testing_view(*engine).duplicate_many_cues(ids).has_value());
            // The ids are looked up before the first copy is made, because a copy has the name of
            // its source. The root list then drops a cue picked along with its group, as the bulk
            // call must do itself.
            std::vector<CueId> roots;
            for (const auto& n : chosen) roots.push_back(id_of(*single, n));
            for (const CueId& root : cue_edit::effective_root_ids(*single, roots))
                ASSERT_TRUE(single->duplicate_cue_subtree(root));
        }
        ASSERT_EQ(outline(*engine), outline(*single)) << round;
    }
}

// A visual exit reads the list: deleting a top visual with a fade and the
// one below it together leaves the output as deleting them in turn does.
TEST_F(CueBulkEdits, DeleteManyLeavesProgramOutputsAsDeletingInTurn) {
    Harness other_h;
    std::unique_ptr<Engine> single = other_h.make();
    for (Engine* e : {engine.get(), single.get()}) {
        cue::Cue below = make_cue("below", CueType::image);
        below.image_path = "/media/below.png";
        cue::Cue top = make_cue("top", CueType::image);
        top.image_path = "/media/top.png";
        // The higher layer puts this cue in front of the other, so it is the one the main output
        // shows.
        top.visual_layer = 1;
        // Set to cover so that the output tells whether the cue was still found in the list: the
        // check below expects contain, not this value.
        top.image_fit_mode = cue::ImageFitMode::cover;
        top.visual_exit_transition = cue::VisualTransitionConfig{cue::VisualTransitionType::fade, 1000};
        e->show().edit_cue_list().assign({below, top});
        // The visuals are placed on the output directly, without running the cues, in both engines
        // alike.
        testing_view(*e).add_visual_instance(std::string(output::kMainOutputId), below, std::nullopt);
        testing_view(*e).add_visual_instance(std::string(output::kMainOutputId), top, std::nullopt);
    }
    // The ids are given in the order in which the other engine deletes them, top first.
    ASSERT_TRUE(testing_view(*engine).delete_many_cues({CueId("top"), CueId("below")}).has_value());
    ASSERT_TRUE(single->cue_delete(CueId("top")).has_value());
    ASSERT_TRUE(single->cue_delete(CueId("below")).has_value());
    const auto& main = engine->published_state().program_output.at(std::string(output::kMainOutputId));
    // The deleted top cue is still the source of the output, as its fade of 1000 ms has just begun
    // and the clock has not moved.
    EXPECT_EQ(main.source_cue_id, CueId("top"));
    // The top cue had left the list when the output was worked out again.
    EXPECT_EQ(main.image_fit_mode, cue::ImageFitMode::contain);
    EXPECT_EQ(main, single->published_state().program_output.at(std::string(output::kMainOutputId)));
    EXPECT_TRUE(engine->show().cue_list().cues().empty());
}

}  // namespace
}  // namespace tiberlin::core::testing
