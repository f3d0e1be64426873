/*
 * Keeps enabled timecode triggers as (frame, position) pairs in a sorted set and answers which of
 * them lie in a span of frames. A refresh must come before the queries, which read cue ids and
 * names from the records kept at that refresh. A second table holds each position's current frame,
 * so that a single cue's old pair can be found and replaced.
 */
#include "core/engine/playback/timecode_trigger_index.hpp"

#include <algorithm>
#include <limits>

#include "cue/list.hpp"
#include "timecode/timecode.hpp"

namespace tiberlin::core {

namespace {

// Unparsable trigger texts are for preflight to report.
std::optional<std::uint64_t> trigger_frame(const cue::Cue& cue, timecode::TimecodeRate rate) {
    if (!cue.timecode_trigger || !cue.timecode_trigger->enabled) return std::nullopt;
    auto parsed = timecode::Timecode::parse(cue.timecode_trigger->timecode, rate);
    if (!parsed) return std::nullopt;
    return parsed->frame_count;
}

// Sorts after every real position, so upper_bound({f, kAnyPosition}) lands past all triggers on
// frame f. With triggers on 100, 101 and 105, the span from 100 to 105 yields 101 and 105.
constexpr std::size_t kAnyPosition = std::numeric_limits<std::size_t>::max();

}  // namespace

void TimecodeTriggerIndex::refresh(const cue::CueList& list, timecode::TimecodeRate rate) {
    if (list_version_ == list.version() && rate_ == rate) return;
    const cue::CueRecords& records = list.cues();
    // An equal count keeps the positions in `frame_at_` valid, which the update in place relies
    // on.
    if (list_version_ && rate_ == rate && records.size() == seen_.size()) {
        records.for_each_replaced(seen_, [&](std::size_t position) { take_position(records, position); });
    } else {
        rate_ = rate;
        take_whole(records);
    }
    // Replaced last, because for_each_replaced needs the old records to compare with.
    seen_ = records;
    list_version_ = list.version();
}

void TimecodeTriggerIndex::take_whole(const cue::CueRecords& records) {
    by_frame_.clear();
    frame_at_.assign(records.size(), std::nullopt);
    for (std::size_t position = 0; position < records.size(); ++position) {
        frame_at_[position] = trigger_frame(records[position], rate_);
        if (frame_at_[position]) by_frame_.emplace_hint(by_frame_.end(), *frame_at_[position], position);
    }
}

void TimecodeTriggerIndex::take_position(const cue::CueRecords& records, std::size_t position) {
    std::optional<std::uint64_t>& frame = frame_at_[position];
    // The old pair must go before `frame` is overwritten, since its key is known from there alone.
    if (frame) by_frame_.erase({*frame, position});
    frame = trigger_frame(records[position], rate_);
    if (frame) by_frame_.emplace(*frame, position);
}

std::vector<TimecodeTriggerHit> TimecodeTriggerIndex::crossed(std::uint64_t after, std::uint64_t up_to) const {
    std::vector<TimecodeTriggerHit> hits;
    // Without this, a backward span would put `first` beyond `last` and the loop would run past
    // the end of the set.
    if (up_to <= after) return hits;
    const auto first = by_frame_.upper_bound({after, kAnyPosition});
    const auto last = by_frame_.upper_bound({up_to, kAnyPosition});
    // The set is ordered by frame, so the hits are sorted again by position: a trigger on 105 at
    // position 2 comes before one on 101 at position 7.
    std::vector<std::pair<std::size_t, std::uint64_t>> in_list_order;  // (position, frame)
    for (auto it = first; it != last; ++it) in_list_order.emplace_back(it->second, it->first);
    std::sort(in_list_order.begin(), in_list_order.end());
    hits.reserve(in_list_order.size());
    for (const auto& [position, frame] : in_list_order) {
        const cue::Cue& cue = seen_[position];
        hits.push_back(TimecodeTriggerHit{cue.id, cue.name, frame});
    }
    return hits;
}

std::vector<TimecodeTriggerHit> TimecodeTriggerIndex::upcoming(std::uint64_t after, std::uint64_t up_to,
                                                               std::size_t limit) const {
    std::vector<TimecodeTriggerHit> hits;
    if (up_to <= after) return hits;
    const auto last = by_frame_.upper_bound({up_to, kAnyPosition});
    // Keeps the set's own order and stops at the limit; a limit of 0 gives an empty result.
    for (auto it = by_frame_.upper_bound({after, kAnyPosition}); it != last && hits.size() < limit; ++it) {
        const cue::Cue& cue = seen_[it->second];
        hits.push_back(TimecodeTriggerHit{cue.id, cue.name, it->first});
    }
    return hits;
}

}  // namespace tiberlin::core
