#pragma once
// The undo history: journal entries up to a capacity, and the cursor that
// counts the entries that can be undone (those at and after it can be
// redone). The entries' project snapshots join them with project editing.

#include <cstddef>
#include <string>
#include <vector>

#include "cue/id.hpp"

namespace tiberlin::core {

struct JournalEntry {
    std::string id;
    std::string command;  // dotted command name, e.g. "cue.update"
    std::string label;
    std::vector<cue::CueId> affected_cue_ids;
    std::string timestamp;  // RFC 3339 UTC text
};

class MutationJournal {
public:
    static constexpr std::size_t kDefaultCapacity = 100;

    explicit MutationJournal(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return entries_.size(); }
    std::size_t cursor() const { return cursor_; }
    bool can_undo() const { return cursor_ > 0; }
    bool can_redo() const { return cursor_ < entries_.size(); }

private:
    std::vector<JournalEntry> entries_;
    std::size_t cursor_ = 0;
    std::size_t capacity_;
};

}  // namespace tiberlin::core
