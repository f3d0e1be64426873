/*
 * Drives an undo/redo journal through records, undo and redo steps and saves, then checks its
 * size, cursor and saved position. The cursor counts the entries before the current state:
 * recording and redoing raise it, undoing lowers it. The journal is clean when the cursor equals
 * the saved position, so whatever shifts or drops entries must also move or forget that position.
 */
#include "core/journal/mutation_journal.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace tiberlin::core {
namespace {

// The id is copied before the command is moved out; in the other order it would copy a moved-from
// string.
JournalEntry entry(std::string command) {
    JournalEntry e;
    e.id = command;
    e.command = std::move(command);
    return e;
}

// Numbering restarts at 0 on each call, so a second batch needs its own prefix to stay
// distinguishable.
void record_n(MutationJournal& j, int n, const std::string& prefix = "e") {
    for (int i = 0; i < n; ++i) j.record(entry(prefix + std::to_string(i)));
}

TEST(MutationJournal, NewJournalIsEmptyAndClean) {
    MutationJournal j;
    EXPECT_EQ(j.max_entries(), 100u);
    EXPECT_TRUE(j.at_saved_position());
    EXPECT_EQ(j.entry_to_undo(), nullptr);
    EXPECT_EQ(j.entry_to_redo(), nullptr);
    EXPECT_EQ(json::dump(json::to_value(j.status())), R"({"can_redo":false,"can_undo":false,"count":0,"cursor":0})");
}

TEST(MutationJournal, KeepsTheNewestHundredAndForgetsASavedPositionItDropped) {
    MutationJournal j;
    // One more than the limit: e0 falls out and e1 to e100 remain.
    record_n(j, 101);
    EXPECT_EQ(j.size(), 100u);
    EXPECT_EQ(j.cursor(), 100u);
    EXPECT_EQ(j.entries().front().command, "e1");
    EXPECT_EQ(j.entries().back().command, "e100");
    // A new journal is saved at position 0, before e0. With e0 gone, no undo reaches that state,
    // so the position becomes empty instead of staying 0.
    EXPECT_FALSE(j.saved_position());
    int undos = 0;
    while (j.entry_to_undo()) {
        j.step_back();
        ++undos;
    }
    EXPECT_EQ(undos, 100);
    EXPECT_FALSE(j.at_saved_position());
}

TEST(MutationJournal, SavedPositionShiftsWithDroppedEntries) {
    MutationJournal j(3);
    record_n(j, 2);
    j.mark_saved();  // at 2
    // f0 fills the third place and f1 pushes out e0, so the saved position goes from 2 to 1. The
    // cursor is at 3, and two steps back reach it.
    record_n(j, 2, "f");
    EXPECT_EQ(j.size(), 3u);
    EXPECT_EQ(j.saved_position(), 1u);
    j.step_back();
    j.step_back();
    EXPECT_TRUE(j.at_saved_position());
}

TEST(MutationJournal, EditAfterUndoDropsTheRedoTail) {
    MutationJournal j;
    record_n(j, 3);
    j.step_back();
    j.step_back();
    // The cursor is at 1 here, so e1 and e2 are discarded and the new entry takes index 1.
    j.record(entry("new"));
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j.cursor(), 2u);
    EXPECT_EQ(j.entries()[1].command, "new");
    EXPECT_EQ(j.entry_to_redo(), nullptr);
    EXPECT_EQ(j.entry_to_undo()->command, "new");
}

TEST(MutationJournal, DirtyAgainstTheSavedPosition) {
    struct Step {
        char op;  // r record, s save, u undo, d redo
        bool clean_after;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the third row the cursor goes 1, 2, 1, is saved at 1, then goes to 2 and back to 1, which
    // is clean. In the second the cursor also returns to the saved number 1, but over a different
    // entry, so it stays dirty.
    const Case cases[] = {
        {"save, edit, undo, redo", {{'s', true}, {'r', false}, {'u', true}, {'d', false}}},
        // The saved state sat in the discarded redo tail: never clean again until saved.
        {"save, undo, edit", {{'r', false}, {'s', true}, {'u', false}, {'r', false}, {'u', false}, {'d', false}}},
        // A saved position equal to the cursor survives an edit at the cursor.
        {"undo, save, edit", {{'r', false}, {'r', false}, {'u', false}, {'s', true}, {'r', false}, {'u', true}}},
        {"save at 0, edits, undo all", {{'r', false}, {'r', false}, {'u', false}, {'u', true}}},
    };
    for (const auto& c : cases) {
        MutationJournal j;
        int n = 0;
        for (const auto& s : c.steps) {
            switch (s.op) {
                case 'r':
                    j.record(entry("x" + std::to_string(n++)));
                    break;
                case 's':
                    j.mark_saved();
                    break;
                case 'u':
                    ASSERT_NE(j.entry_to_undo(), nullptr) << c.name;
                    j.step_back();
                    break;
                case 'd':
                    ASSERT_NE(j.entry_to_redo(), nullptr) << c.name;
                    j.step_forward();
                    break;
            }
            EXPECT_EQ(j.at_saved_position(), s.clean_after) << c.name << " after step " << s.op;
        }
    }
}

TEST(MutationJournal, ClearEmptiesAndMarksPositionZeroSaved) {
    MutationJournal j;
    record_n(j, 3);
    // Forgetting first proves that clear itself sets the saved position; otherwise the initial 0
    // could match the emptied cursor by itself.
    j.forget_saved_position();
    j.clear();
    EXPECT_EQ(j.size(), 0u);
    EXPECT_EQ(j.cursor(), 0u);
    EXPECT_TRUE(j.at_saved_position());
}

}  // namespace
}  // namespace tiberlin::core
