#pragma once
// The cues that carry an enabled timecode trigger, sorted by trigger frame,
// so that a trigger pass finds the crossed triggers by two binary searches
// instead of walking the whole show every tick. The index follows the cue
// list by its version stamp and the clock's rate: any change of the cues or
// of the rate makes the next pass take the triggers afresh.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cue/id.hpp"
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
    // Takes the triggers of `list` again when the list or the rate changed
    // since the last time. A trigger whose text does not parse at the rate
    // is left out.
    void refresh(const cue::CueList& list, timecode::TimecodeRate rate);
    // The triggers with after < frame <= up_to, in cue-list order.
    std::vector<TimecodeTriggerHit> crossed(std::uint64_t after, std::uint64_t up_to) const;
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint64_t frame;
        std::size_t position;  // in the list the index was taken from
        cue::CueId cue_id;
        std::string cue_name;
    };
    std::vector<Entry> entries_;  // by frame, then by position
    std::optional<std::uint64_t> list_version_;
    timecode::TimecodeRate rate_ = timecode::TimecodeRate::fps25;
};

}  // namespace tiberlin::core
