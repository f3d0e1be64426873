#pragma once
// The cues that carry an enabled timecode trigger, sorted by trigger frame,
// so that a trigger pass finds the crossed triggers by a binary search
// instead of walking the whole show every tick. The index follows the cue
// list: it keeps the records it was taken from (a shared copy), and after an
// edit it takes again only the cues whose records were replaced. A list that
// grew or shrank, or a new rate, is taken whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cue/id.hpp"
#include "cue/records.hpp"
#include "timecode/timecode_rate.hpp"

namespace tiberlin::cue {
class CueList;
}

namespace tiberlin::core {

struct TimecodeTriggerHit {
    cue::CueId cue_id;
    std::string cue_name;
    std::uint64_t trigger_frame = 0;
};

class TimecodeTriggerIndex {
public:
    // Brings the index up to date with `list` at `rate`. A trigger whose text
    // does not parse at the rate is left out.
    void refresh(const cue::CueList& list, timecode::TimecodeRate rate);
    // The triggers with after < frame <= up_to, in cue-list order, as the
    // list stood at the last refresh.
    std::vector<TimecodeTriggerHit> crossed(std::uint64_t after, std::uint64_t up_to) const;
    // The first `limit` triggers with after < frame <= up_to, nearest first
    // (cue-list order within a frame), as the list stood at the last refresh.
    std::vector<TimecodeTriggerHit> upcoming(std::uint64_t after, std::uint64_t up_to, std::size_t limit) const;
    std::size_t size() const { return by_frame_.size(); }

private:
    void take_whole(const cue::CueRecords& records);
    void take_position(const cue::CueRecords& records, std::size_t position);

    std::set<std::pair<std::uint64_t, std::size_t>> by_frame_;  // (frame, position)
    std::vector<std::optional<std::uint64_t>> frame_at_;        // by position
    cue::CueRecords seen_;
    std::optional<std::uint64_t> list_version_;
    timecode::TimecodeRate rate_ = timecode::TimecodeRate::fps25;
};

}  // namespace tiberlin::core
