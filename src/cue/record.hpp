#pragma once
// A cue as lists hold it: never changed once made, so the show, the state
// published from it and the undo journal's snapshots share one record by
// pointer. Changing a cue means putting a new record in place of the old.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cue/types/cue.hpp"

namespace tiberlin::util {
class BulkArena;
}

namespace tiberlin::cue {

class CueRecord {
public:
    explicit CueRecord(Cue cue);
    CueRecord(const CueRecord&) = delete;
    CueRecord& operator=(const CueRecord&) = delete;

    const Cue& cue() const { return cue_; }
    // Unique to this record among every record the process makes, never
    // reused (unlike its address): what holds it tells it from another
    // without keeping it alive. Never 0.
    std::uint64_t serial() const { return serial_; }

    // The cue as compact JSON text with the members of every object in
    // ascending name order, the form the engine state is written in.
    // Written on the first call, from whichever thread makes it.
    std::string_view state_text() const;
    // The same, written into `arena` unless written already: the texts of a
    // large batch lie together in the arena's pages, which the record then
    // keeps. Only the thread that makes things in `arena` may call this.
    std::string_view state_text(const std::shared_ptr<util::BulkArena>& arena) const;

    // The cue of a record no one else holds yet, for its maker to finish.
    Cue& unpublished_cue() { return cue_; }

private:
    friend Cue release_cue(std::shared_ptr<const CueRecord>&& record);

    Cue cue_;
    std::uint64_t serial_;
    mutable std::once_flag text_once_;
    mutable std::string text_;
    // The text when it lies in an arena, and what keeps it there.
    mutable std::string_view placed_text_;
    mutable std::shared_ptr<const void> placed_in_;
};

using CueRecordPtr = std::shared_ptr<const CueRecord>;

// Whether `p` is the only holder of what it points at, which may then be
// changed or moved from: whoever dropped the other references is done
// reading it.
template <class T>
bool held_alone(const std::shared_ptr<T>& p) {
    if (p.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

CueRecordPtr make_cue_record(Cue cue);
// The same, made in `arena`, which it keeps while it lives.
std::shared_ptr<CueRecord> make_cue_record_in(const std::shared_ptr<util::BulkArena>& arena, Cue cue);

// The record's cue: moved out when `record` was its only holder, copied
// otherwise. `record` is empty afterwards.
Cue release_cue(CueRecordPtr&& record);

}  // namespace tiberlin::cue
