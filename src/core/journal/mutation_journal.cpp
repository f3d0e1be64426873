#include "core/journal/mutation_journal.hpp"

#include <utility>

namespace tiberlin::core {

void MutationJournal::record(JournalEntry entry) {
    if (cursor_ < entries_.size()) {
        if (saved_position_ && *saved_position_ > cursor_) saved_position_.reset();
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(cursor_), entries_.end());
    }
    entries_.push_back(std::move(entry));
    cursor_ = entries_.size();

    if (entries_.size() > max_entries_) {
        const std::size_t excess = entries_.size() - max_entries_;
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(excess));
        cursor_ = cursor_ > excess ? cursor_ - excess : 0;
        if (saved_position_) {
            if (*saved_position_ < excess) {
                saved_position_.reset();
            } else {
                *saved_position_ -= excess;
            }
        }
    }
}

void MutationJournal::clear() {
    entries_.clear();
    cursor_ = 0;
    saved_position_ = 0;
}

}  // namespace tiberlin::core

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::core::JournalStatus)
