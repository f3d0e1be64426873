#include "util/bulk_arena.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tiberlin::util {
namespace {

// Pieces of every size and alignment, from a first block too small for
// them all: each comes aligned and writable, none overlaps another, and
// what the arena counts is what it handed out.
TEST(BulkArena, HandsOutAlignedPiecesThatNeverOverlapAcrossBlocks) {
    struct Ask {
        std::size_t bytes;
        std::size_t align;
    };
    const std::vector<Ask> asks = {{1, 1},   {7, 8},       {3, 1},       {2640, 16},      {64, 64},
                                   {1, 64},  {4095, 8},    {4096, 4096}, {5, 2},          {0, 1},
                                   {33, 32}, {1 << 20, 8}, {17, 16},     {(3 << 20), 64}, {(33 << 20), 8}};
    BulkArena arena(4096);
    std::vector<std::pair<std::uintptr_t, std::size_t>> pieces;
    std::size_t asked = 0;
    for (int round = 0; round < 3; ++round) {
        for (const Ask& ask : asks) {
            auto* piece = static_cast<unsigned char*>(arena.allocate(ask.bytes, ask.align));
            ASSERT_NE(piece, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % ask.align, 0u) << ask.bytes << " " << ask.align;
            if (ask.bytes > 0) {
                piece[0] = 1;
                piece[ask.bytes - 1] = 2;
            }
            pieces.emplace_back(reinterpret_cast<std::uintptr_t>(piece), ask.bytes);
            asked += ask.bytes;
        }
    }
    std::sort(pieces.begin(), pieces.end());
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        EXPECT_LE(pieces[i - 1].first + pieces[i - 1].second, pieces[i].first) << i;
    }
    EXPECT_EQ(arena.used(), asked);
    // Larger asks than a block holds took blocks of their own, yet most
    // pieces shared one.
    EXPECT_GT(arena.blocks(), 1u);
    EXPECT_LT(arena.blocks(), pieces.size() / 4);
}

// Touching the room ahead hands nothing out: the next piece is where it
// would have been, and writing the whole room is allowed.
TEST(BulkArena, TouchingTheRoomAheadHandsNothingOut) {
    BulkArena arena(3 << 20);
    auto* first = static_cast<char*>(arena.allocate(100, 8));
    arena.touch();
    EXPECT_EQ(arena.used(), 100u);
    auto* second = static_cast<char*>(arena.allocate(100, 8));
    EXPECT_EQ(second, first + 104);
    std::memset(second, 1, (3 << 20) - 200);
    EXPECT_EQ(arena.blocks(), 1u);
    // An empty arena and a full block have nothing to touch.
    BulkArena empty(0);
    empty.touch();
    EXPECT_EQ(empty.blocks(), 0u);
}

// Records made through the allocator keep the arena alive after everyone
// else let it go, and until the last of them goes (a sanitized build sees
// any read of freed memory here).
TEST(BulkArena, WhatIsMadeInItKeepsTheArena) {
    auto arena = std::make_shared<BulkArena>(1 << 16);
    const std::weak_ptr<BulkArena> watch = arena;
    auto first = std::allocate_shared<std::string>(ArenaAllocator<std::string>(arena), 40, 'a');
    auto second = std::allocate_shared<std::vector<int>>(ArenaAllocator<std::vector<int>>(arena), 1000, 7);
    arena.reset();
    EXPECT_FALSE(watch.expired());
    first.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(second->back(), 7);
    second.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tiberlin::util
