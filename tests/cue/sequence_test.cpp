#include "cue/sequence.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "bulk_oracle.hpp"
#include "cue/list_order.hpp"
#include "cue/tree_index.hpp"

namespace tiberlin::cue {
namespace {

using Node = ListOrder::Node;

std::vector<Node> walk(const ListOrder& order) {
    std::vector<Node> out;
    for (Node n = order.first(); n != ListOrder::none; n = order.next(n)) out.push_back(n);
    return out;
}

// Insertions at random places, and long runs at one place that use up the
// numbers between two neighbours again and again.
TEST(ListOrder, KeepsTheOrderOfInsertionsAnywhere) {
    std::mt19937 rng(5);
    for (const std::size_t start : {0u, 1u, 7u, 300u}) {
        ListOrder order(start);
        std::vector<Node> reference;
        for (Node n = 0; n < start; ++n) reference.push_back(n);
        Node last_added = ListOrder::none;
        for (int i = 0; i < 6000; ++i) {
            // Stretches of 500 of one kind: random places, a run behind the
            // cue added last, the front, the end.
            const int phase = (i / 500) % 4;
            const int mode = phase == 0 ? static_cast<int>(rng() % 6) : phase == 1 ? 2 : phase == 2 ? 0 : 1;
            const std::size_t at = reference.empty() ? 0 : rng() % (reference.size() + 1);
            Node added;
            if (mode == 0) {  // at the front
                added = order.insert_after(ListOrder::none);
                reference.insert(reference.begin(), added);
            } else if (mode == 1) {  // at the end
                added = order.insert_before(ListOrder::none);
                reference.push_back(added);
            } else if (mode < 4 || reference.empty()) {  // behind the one added last: a run at one place
                const Node behind = last_added;
                added = order.insert_after(behind);
                reference.insert(behind == ListOrder::none ? reference.begin()
                                                           : std::find(reference.begin(), reference.end(), behind) + 1,
                                 added);
            } else if (at < reference.size()) {
                added = order.insert_before(reference[at]);
                reference.insert(reference.begin() + static_cast<std::ptrdiff_t>(at), added);
            } else {
                added = order.insert_after(reference.back());
                reference.push_back(added);
            }
            ASSERT_EQ(added, order.size() - 1);
            last_added = added;
        }
        ASSERT_EQ(walk(order), reference);
        EXPECT_EQ(order.prev(order.first()), ListOrder::none);
        EXPECT_EQ(order.next(order.last()), ListOrder::none);
        for (std::size_t i = 1; i < reference.size(); ++i) {
            ASSERT_TRUE(order.precedes(reference[i - 1], reference[i])) << i;
            ASSERT_EQ(order.prev(reference[i]), reference[i - 1]);
        }
        for (int q = 0; q < 2000; ++q) {
            const std::size_t a = rng() % reference.size();
            const std::size_t b = rng() % reference.size();
            ASSERT_EQ(order.precedes(reference[a], reference[b]), a < b);
        }
    }
}

// The reference: the same cues in a plain list, and which node each is.
struct Mirror {
    std::vector<Cue> cues;
    std::vector<Node> nodes;

    Node node_at(std::size_t p) const { return p == std::string::npos ? CueSequence::none : nodes[p]; }
    std::size_t position(Node n) const {
        return static_cast<std::size_t>(std::find(nodes.begin(), nodes.end(), n) - nodes.begin());
    }
};

// Every answer of the sequence against the plain list, after every insertion
// of cues whose ids are new, repeat an id, or are named by a parent link.
TEST(CueSequence, AnswersAsTheListWithTheCuesInPlace) {
    std::mt19937 rng(17);
    for (int round = 0; round < 150; ++round) {
        const std::vector<Cue> original = oracle::random_list(rng, 25);
        std::vector<CueRecordPtr> records = CueRecords::from_cues(original).flat();
        Mirror mirror{original, {}};
        for (Node n = 0; n < original.size(); ++n) mirror.nodes.push_back(n);
        // Room for all the cues added, for some, or for none; asking an
        // index of the list's cues given to it (as a list's own), or one of
        // its own.
        const std::unique_ptr<TreeIndex> given =
            round % 2 == 0 ? std::make_unique<TreeIndex>(CueRecords(records)) : nullptr;
        auto sequence = given ? std::make_unique<CueSequence>(records, rng() % 25, *given)
                              : std::make_unique<CueSequence>(records, rng() % 25);
        std::vector<std::string> texts{"ghost"};
        for (int i = 0; i < 30; ++i) texts.push_back("c" + std::to_string(i));
        const auto text = [&] { return texts[rng() % texts.size()]; };

        for (int k = 0; k < 20; ++k) {
            Cue c;
            c.id = CueId(rng() % 3 == 0 ? text() : "new" + std::to_string(k));
            c.name = "added" + std::to_string(k);
            if (rng() % 2 == 0) c.parent_id = CueId(rng() % 2 == 0 ? text() : "new" + std::to_string(rng() % 20));
            texts.push_back("new" + std::to_string(k));
            const std::size_t generation = sequence->generation();
            const bool repeats = oracle::position_of(mirror.cues, c.id.text) != std::string::npos;

            std::size_t at = rng() % (mirror.cues.size() + 1);
            Node placed;
            if (rng() % 2 == 0) {
                placed = sequence->insert_before(mirror.node_at(at < mirror.cues.size() ? at : std::string::npos), c);
            } else {
                at = mirror.cues.empty() ? 0 : at;
                const Node behind = at == 0 ? CueSequence::none : mirror.nodes[at - 1];
                placed = sequence->insert_after(behind, c);
            }
            mirror.cues.insert(mirror.cues.begin() + static_cast<std::ptrdiff_t>(at), c);
            mirror.nodes.insert(mirror.nodes.begin() + static_cast<std::ptrdiff_t>(at), placed);
            if (repeats) {
                EXPECT_NE(sequence->generation(), generation);
            }
            EXPECT_EQ(sequence->cue(placed).name, c.name);

            const TreeIndex index(CueRecords::from_cues(mirror.cues));
            std::vector<CueId> roots;
            for (const std::string& t : texts) {
                const CueId id(t);
                ASSERT_EQ(sequence->first_with_id(t), mirror.node_at(oracle::position_of(mirror.cues, t)))
                    << round << " " << k << " " << t;
                const std::vector<std::size_t> subtree = index.subtree_positions(t);
                ASSERT_EQ(sequence->last_of_subtree(t), subtree.empty() ? CueSequence::none : mirror.nodes[subtree.back()])
                    << round << " " << k << " " << t;
                const std::string other = text();
                ASSERT_EQ(sequence->is_descendant_of(t, other), oracle::is_descendant_of(mirror.cues, id, CueId(other)));
                if (rng() % 4 == 0) roots.push_back(id);
            }
            const auto subtrees = sequence->subtrees(roots);
            ASSERT_EQ(subtrees.size(), roots.size());
            for (std::size_t r = 0; r < roots.size(); ++r) {
                std::vector<Node> expected;
                for (const std::size_t p : index.subtree_positions(roots[r].text)) expected.push_back(mirror.nodes[p]);
                ASSERT_EQ(subtrees[r], expected) << roots[r].text;
            }
        }
        // The new cues' places, and a list that takes the records with them
        // (its index following the insertion) answers as a scan.
        std::vector<std::size_t> added;
        for (std::size_t p = 0; p < mirror.nodes.size(); ++p) {
            if (mirror.nodes[p] >= original.size()) added.push_back(p);
        }
        ASSERT_EQ(sequence->added_positions(), added) << round;
        // The list holds the records the sequence was given.
        CueList list;
        list.assign(CueRecords(records));
        (void)list.index();
        list.insert_records(CueRecords(sequence->records_in_order()), added);
        ASSERT_EQ(list.cues(), mirror.cues) << round;
        std::vector<CueId> sampled;
        for (int q = 0; q < 5; ++q) sampled.emplace_back(text());
        ASSERT_TRUE(oracle::index_matches_scan(list, sampled)) << round;
        // Given up, the sequence leaves the list as it was.
        if (round % 5 == 0) {
            sequence.reset();
            EXPECT_EQ(CueRecords(records), original);
            continue;
        }
        sequence->commit();
        sequence.reset();
        EXPECT_EQ(CueRecords(records), mirror.cues);
    }
}

}  // namespace
}  // namespace tiberlin::cue
