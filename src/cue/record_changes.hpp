#pragma once
// What changed between two versions of a show's cue records. A cue that
// changes gets a new record and every other cue keeps its own, so comparing
// record pointers finds the changed cues without reading any cue: derived
// figures (counts, health rows) follow an edit at the cost of what it
// touched.

#include <algorithm>
#include <cstddef>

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
    std::size_t head = 0;
    while (head < shorter && before.record(head) == now.record(head)) ++head;
    std::size_t tail = 0;
    while (tail < shorter - head &&
           before.record(before.size() - 1 - tail) == now.record(now.size() - 1 - tail)) {
        ++tail;
    }
    change(head, before.size() - tail, head, now.size() - tail);
}

}  // namespace tiberlin::cue
