#pragma once
// The cues of a project document, each held as an immutable record that
// several documents may share. The undo journal keeps up to two hundred
// whole-project copies; a show of thousands of cues changes a handful per
// edit, so the copies share every cue that did not change. Because a shared
// record can never be changed, a copy of the list behaves exactly as a deep
// copy: the only way to change a cue is to put a new record in its place.

#include <cstddef>
#include <memory>
#include <ranges>
#include <vector>

#include "cue/types/cue.hpp"
#include "json/describe.hpp"

namespace tiberlin::project {

class SharedCueList {
public:
    using Record = std::shared_ptr<const cue::Cue>;

    SharedCueList() = default;
    // Takes every cue over as a record of its own.
    explicit SharedCueList(std::vector<cue::Cue> cues);

    // Copies of `cues` in order; a cue equal to a record of `previous` (looked
    // for at the same position first, then by id) reuses that record.
    static SharedCueList share(const std::vector<cue::Cue>& cues, const SharedCueList& previous);

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    const cue::Cue& operator[](std::size_t index) const { return *records_[index]; }
    // The cues in order, as `const cue::Cue&`.
    auto cues() const {
        return records_ | std::views::transform([](const Record& r) -> const cue::Cue& { return *r; });
    }
    const std::vector<Record>& records() const { return records_; }

    void push_back(cue::Cue cue);
    // Puts a new record in place of the one at `index`.
    void replace(std::size_t index, cue::Cue cue);

    // Deep copies of the cues, in order.
    std::vector<cue::Cue> to_cues() const;
    // The cues, moved out of the records this list alone holds and copied
    // from those it shares.
    std::vector<cue::Cue> take_cues() &&;

    // Cue by cue with the cue record's own equality.
    bool operator==(const SharedCueList& other) const;

private:
    std::vector<Record> records_;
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
