#include "core/engine/playback/timecode_trigger_index.hpp"

#include <algorithm>
#include <tuple>

#include "cue/list.hpp"
#include "timecode/timecode.hpp"

namespace tiberlin::core {

void TimecodeTriggerIndex::refresh(const cue::CueList& list, timecode::TimecodeRate rate) {
    if (list_version_ == list.version() && rate_ == rate) return;
    entries_.clear();
    std::size_t position = 0;
    for (const cue::Cue& cue : list.cues()) {
        const std::size_t at = position++;
        if (!cue.timecode_trigger || !cue.timecode_trigger->enabled) continue;
        // Unparsable trigger texts are for preflight to report.
        auto parsed = timecode::Timecode::parse(cue.timecode_trigger->timecode, rate);
        if (!parsed) continue;
        entries_.push_back(Entry{parsed->frame_count, at, cue.id, cue.name});
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.frame, a.position) < std::tie(b.frame, b.position);
    });
    list_version_ = list.version();
    rate_ = rate;
}

std::vector<TimecodeTriggerHit> TimecodeTriggerIndex::crossed(std::uint64_t after, std::uint64_t up_to) const {
    std::vector<TimecodeTriggerHit> hits;
    if (up_to <= after) return hits;
    const auto by_frame = [](const Entry& e, std::uint64_t frame) { return e.frame <= frame; };
    const auto first = std::partition_point(entries_.begin(), entries_.end(),
                                            [&](const Entry& e) { return by_frame(e, after); });
    const auto last = std::partition_point(first, entries_.end(), [&](const Entry& e) { return by_frame(e, up_to); });
    std::vector<const Entry*> in_range;
    in_range.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) in_range.push_back(&*it);
    std::sort(in_range.begin(), in_range.end(), [](const Entry* a, const Entry* b) { return a->position < b->position; });
    hits.reserve(in_range.size());
    for (const Entry* e : in_range) hits.push_back(TimecodeTriggerHit{e->cue_id, e->cue_name, e->frame});
    return hits;
}

}  // namespace tiberlin::core
