#pragma once
// The cues of a project document, as the immutable records a cue list holds
// (cue/records.hpp). The undo journal keeps up to two hundred whole-project
// copies; a snapshot takes the show's records as they are, so the copies
// share every cue that did not change. Because a record can never be
// changed, a copy of the list behaves exactly as a deep copy: the only way
// to change a cue is to put a new record in its place.

#include <cstddef>
#include <vector>

#include "cue/records.hpp"
#include "json/describe.hpp"

namespace tiberlin::project {

class SharedCueList {
public:
    SharedCueList() = default;
    // Takes every cue over as a record of its own.
    explicit SharedCueList(std::vector<cue::Cue> cues);
    // Shares the records.
    explicit SharedCueList(cue::CueRecords records) : records_(std::move(records)) {}

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    const cue::Cue& operator[](std::size_t index) const { return records_[index]; }
    // The cues in order, as `const cue::Cue&`.
    const cue::CueRecords& cues() const { return records_; }
    const cue::CueRecords& records() const { return records_; }

    // Puts a new record in place of the one at `index`.
    void replace(std::size_t index, cue::Cue cue);

    // Deep copies of the cues, in order.
    std::vector<cue::Cue> to_cues() const { return records_.to_cues(); }
    // The cues, moved out of the records this list alone holds and copied
    // from those it shares.
    std::vector<cue::Cue> take_cues() && { return records_.take_cues(); }

    // Cue by cue with the cue record's own equality.
    bool operator==(const SharedCueList& other) const { return records_ == other.records_; }

private:
    cue::CueRecords records_;
};

}  // namespace tiberlin::project

namespace tiberlin::json {

// Read and written exactly as the cue list record: {"cues": [...]}.
template <>
struct Codec<project::SharedCueList> {
    static Read<project::SharedCueList> read(Input& in);
    static void write(Writer& w, const project::SharedCueList& list);
};

}  // namespace tiberlin::json
