// The list's bulk queries and moves against the one-cue-at-a-time versions,
// on random lists with repeated ids, orphans and cycles.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "bulk_oracle.hpp"
#include "cue/list.hpp"

namespace tiberlin::cue {
namespace {

// Ids run from c0 to c(id_space - 1) and may repeat. id_space must be above zero, since it is the
// divisor of the remainder.
std::vector<CueId> random_ids(std::mt19937& rng, int id_space, std::size_t count) {
    std::vector<CueId> ids;
    for (std::size_t i = 0; i < count; ++i) ids.emplace_back("c" + std::to_string(rng() % static_cast<unsigned>(id_space)));
    return ids;
}

TEST(CueListBulk, UnionOfSubtreesIsEachSubtreeInTurnEveryIdOnce) {
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        const CueList list{oracle::random_list(rng, 30)};
        // Zero to five roots, so an empty selection is asked for too and must give an empty union.
        const std::vector<CueId> roots = random_ids(rng, 34, rng() % 6);
        std::vector<CueId> expected;
        std::set<std::string> seen;
        for (const CueId& root : roots) {
            for (const CueId& id : oracle::subtree_ids_in_flat_order(list.cues().to_cues(), root)) {
                // The first root to reach an id fixes its place; later roots add only what is new.
                // With G over A and B, roots {A, G} give A, G, B.
                if (seen.insert(id.text).second) expected.push_back(id);
            }
        }
        ASSERT_EQ(list.union_of_subtree_ids(roots), expected) << round;
    }
}

TEST(CueListBulk, SelectionMovesAsThePlainAlgorithm) {
    std::mt19937 rng(12);
    const MovePosition positions[] = {MovePosition::before, MovePosition::after, MovePosition::inside};
    for (int round = 0; round < 600; ++round) {
        const std::vector<Cue> cues = oracle::random_list(rng, 25);
        const std::vector<CueId> ids = random_ids(rng, 28, 1 + rng() % 5);

        CueList to_target{cues};
        std::vector<Cue> plain = cues;
        const CueId target("c" + std::to_string(rng() % 28));
        const MovePosition position = positions[rng() % 3];
        const auto moved = to_target.move_many_to_target(ids, target, position);
        const auto expected = oracle::move_many_to_target(plain, ids, target, position);
        // The plain move changes its vector in place and returns the error, if there was one. A
        // successful result is turned into nullopt here so that the two compare directly.
        ASSERT_EQ(moved ? std::nullopt : std::optional(moved.error()), expected) << round;
        // Compared after a refusal too, so a refused move must leave the same cues as the plain
        // one does.
        ASSERT_EQ(to_target.cues(), plain) << round;

        for (const bool up : {true, false}) {
            // Each direction starts again from the round's original cues, not from the list moved
            // above.
            CueList stepped{cues};
            std::vector<Cue> plain_step = cues;
            ASSERT_TRUE(stepped.move_many(ids, up ? "up" : "down").has_value());
            oracle::move_many(plain_step, ids, up);
            ASSERT_EQ(stepped.cues(), plain_step) << round << (up ? " up" : " down");
        }
    }
}

}  // namespace
}  // namespace tiberlin::cue
