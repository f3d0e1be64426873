#pragma once
// The undo history: every undoable edit as the whole project before and after
// it, up to a capacity, with the cursor that counts the entries currently
// applied (those below it can be undone, those at and after it redone) and
// the position at which the project was last saved, loaded or created. The
// project has unsaved changes whenever the cursor is not at that position.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/id.hpp"
#include "json/describe.hpp"
#include "project/schema/project_file.hpp"

namespace tiberlin::core {

struct JournalEntry {
    std::string id;       // version-4 UUID text
    std::string command;  // dotted command name, e.g. "cue.delete"
    std::string label;    // for people, e.g. "Delete 'Intro'"
    project::ProjectFile before;
    project::ProjectFile after;
    std::vector<cue::CueId> cue_ids;  // the cues the edit concerns, possibly none
    std::uint64_t timestamp_ms = 0;   // wall clock at recording, ms since the Unix epoch
};

// What the front end reads of the history.
struct JournalStatus {
    bool can_undo = false;
    bool can_redo = false;
    std::uint64_t count = 0;
    std::uint64_t cursor = 0;

    bool operator==(const JournalStatus&) const = default;
};

class MutationJournal {
public:
    static constexpr std::size_t kDefaultCapacity = 100;

    explicit MutationJournal(std::size_t max_entries = kDefaultCapacity) : max_entries_(max_entries) {}

    // Appends at the cursor: the redo tail goes (and with it a saved position
    // inside it), and beyond the capacity the oldest entries go (and with
    // them a saved position among them).
    void record(JournalEntry entry);
    // No entries, cursor 0, saved at 0.
    void clear();
    void mark_saved() { saved_position_ = cursor_; }
    // The saved state can no longer be reached: dirty until the next save.
    void forget_saved_position() { saved_position_.reset(); }
    bool at_saved_position() const { return saved_position_ && *saved_position_ == cursor_; }

    // The newest applied entry, or none when nothing can be undone.
    const JournalEntry* entry_to_undo() const { return cursor_ > 0 ? &entries_[cursor_ - 1] : nullptr; }
    // The next entry to apply again, or none when nothing can be redone.
    const JournalEntry* entry_to_redo() const { return cursor_ < entries_.size() ? &entries_[cursor_] : nullptr; }
    // Move the cursor over the entry just restored; only after the matching
    // entry_to_undo / entry_to_redo gave one.
    void step_back() { --cursor_; }
    void step_forward() { ++cursor_; }

    std::size_t max_entries() const { return max_entries_; }
    std::size_t size() const { return entries_.size(); }
    std::size_t cursor() const { return cursor_; }
    std::optional<std::size_t> saved_position() const { return saved_position_; }
    const std::vector<JournalEntry>& entries() const { return entries_; }
    bool can_undo() const { return cursor_ > 0; }
    bool can_redo() const { return cursor_ < entries_.size(); }
    JournalStatus status() const { return {can_undo(), can_redo(), entries_.size(), cursor_}; }

private:
    std::optional<std::size_t> saved_position_ = 0;
    std::vector<JournalEntry> entries_;
    std::size_t cursor_ = 0;
    std::size_t max_entries_;
};

}  // namespace tiberlin::core

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(core::JournalStatus, "JournalStatus",
                       member("can_undo", &T::can_undo),
                       member("can_redo", &T::can_redo),
                       member("count", &T::count),
                       member("cursor", &T::cursor));

}  // namespace tiberlin::json

// Compiled once, in mutation_journal.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::core::JournalStatus)
