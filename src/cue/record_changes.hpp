#pragma once
// What changed between two versions of a show's cue records. A cue that
// changes gets a new record and every other cue keeps its own, so comparing
// record pointers finds the changed cues without reading any cue: derived
// figures (counts, health rows) follow an edit at the cost of what it
// touched.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cue/records.hpp"

namespace tiberlin::cue {

// Calls change(before_begin, before_end, now_begin, now_end) for each run of
// positions where `now` holds other records than `before`: before's records
// in [before_begin, before_end) were replaced by now's in [now_begin,
// now_end). Runs come in order and do not overlap. Of the same size, the
// runs are the replaced positions (a run's two spans are then equal);
// otherwise there is one run, between the longest common beginning and the
// longest common end.
template <class Change>
void for_each_changed_run(const CueRecords& before, const CueRecords& now, Change&& change) {
    if (before.size() == now.size()) {
        std::size_t begin = 0;
        std::size_t end = 0;  // the run being gathered: [begin, end)
        now.for_each_replaced(before, [&](std::size_t p) {
            if (end != begin && p == end) {
                ++end;
                return;
            }
            if (end != begin) change(begin, end, begin, end);
            begin = p;
            end = p + 1;
        });
        if (end != begin) change(begin, end, begin, end);
        return;
    }
    const std::size_t shorter = std::min(before.size(), now.size());
    // Chunks both hold are the same records: passed over whole.
    std::size_t head = now.shared_head(before);
    while (head < shorter && before.record(head) == now.record(head)) ++head;
    std::size_t tail = std::min(now.shared_tail(before), shorter - head);
    while (tail < shorter - head &&
           before.record(before.size() - 1 - tail) == now.record(now.size() - 1 - tail)) {
        ++tail;
    }
    change(head, before.size() - tail, head, now.size() - tail);
}

// Positions by a key of what sits there (a record's serial), open
// addressed: a lookup hashes a number, never a cue, so matching the records
// of two versions costs a few steps per record.
class PositionsByKey {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Room for `count` keys.
    explicit PositionsByKey(std::size_t count) {
        const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, 2 * count));
        slots_.assign(size, Slot{});
        mask_ = size - 1;
    }
    // The first position added for a key stays its position. Keys are not 0.
    void add(std::uint64_t key, std::size_t position) {
        std::size_t s = hash(key) & mask_;
        for (; slots_[s].key != 0; s = (s + 1) & mask_) {
            if (slots_[s].key == key) return;
        }
        slots_[s] = Slot{key, position};
    }
    std::size_t find(std::uint64_t key) const {
        for (std::size_t s = hash(key) & mask_; slots_[s].key != 0; s = (s + 1) & mask_) {
            if (slots_[s].key == key) return slots_[s].position;
        }
        return npos;
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::size_t position = 0;
    };
    static std::size_t hash(std::uint64_t key) {
        key ^= key >> 29;
        key *= 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(key ^ (key >> 32));
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace tiberlin::cue
