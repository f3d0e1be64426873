#include "project/schema/shared_cue_list.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "cue/list.hpp"

namespace tiberlin::project {

namespace {

// Every record is made here, as a cue that is not itself const; that is what
// lets `take_cues` move out of a record no one else holds.
SharedCueList::Record make_record(cue::Cue cue) { return std::make_shared<cue::Cue>(std::move(cue)); }

}  // namespace

SharedCueList::SharedCueList(std::vector<cue::Cue> cues) {
    records_.reserve(cues.size());
    for (auto& c : cues) records_.push_back(make_record(std::move(c)));
}

SharedCueList SharedCueList::share(const std::vector<cue::Cue>& cues, const SharedCueList& previous) {
    SharedCueList out;
    out.records_.reserve(cues.size());
    // Built on the first cue that moved, for lists where cues were inserted
    // or removed; the first record of an id is the one offered.
    std::unordered_map<std::string_view, const Record*> by_id;
    bool indexed = false;
    const auto& old = previous.records_;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const cue::Cue& c = cues[i];
        const Record* candidate = nullptr;
        if (i < old.size() && old[i]->id == c.id) {
            candidate = &old[i];
        } else {
            if (!indexed) {
                by_id.reserve(old.size());
                for (const auto& r : old) by_id.emplace(r->id.text, &r);
                indexed = true;
            }
            if (auto it = by_id.find(c.id.text); it != by_id.end()) candidate = it->second;
        }
        if (candidate && **candidate == c) {
            out.records_.push_back(*candidate);
        } else {
            out.records_.push_back(make_record(c));
        }
    }
    return out;
}

void SharedCueList::push_back(cue::Cue cue) { records_.push_back(make_record(std::move(cue))); }

void SharedCueList::replace(std::size_t index, cue::Cue cue) { records_.at(index) = make_record(std::move(cue)); }

std::vector<cue::Cue> SharedCueList::to_cues() const {
    std::vector<cue::Cue> out;
    out.reserve(records_.size());
    for (const auto& r : records_) out.push_back(*r);
    return out;
}

std::vector<cue::Cue> SharedCueList::take_cues() && {
    std::vector<cue::Cue> out;
    out.reserve(records_.size());
    for (auto& r : records_) {
        if (r.use_count() == 1) {
            // Sole holder of a record made non-const by make_record.
            out.push_back(std::move(const_cast<cue::Cue&>(*r)));
        } else {
            out.push_back(*r);
        }
    }
    records_.clear();
    return out;
}

bool SharedCueList::operator==(const SharedCueList& other) const {
    if (records_.size() != other.records_.size()) return false;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        // The same record is equal to itself unless it holds a NaN, which the
        // cue's own equality decides.
        if (!(*records_[i] == *other.records_[i])) return false;
    }
    return true;
}

}  // namespace tiberlin::project

namespace tiberlin::json {

Read<project::SharedCueList> Codec<project::SharedCueList>::read(Input& in) {
    auto list = json::read<cue::CueList>(in);
    if (!list) return std::unexpected(list.error());
    return project::SharedCueList(list->take_cues());
}

void Codec<project::SharedCueList>::write(Writer& w, const project::SharedCueList& list) {
    w.begin_object();
    w.key("cues");
    w.begin_array();
    for (const auto& c : list.cues()) Codec<cue::Cue>::write(w, c);
    w.end_array();
    w.end_object();
}

}  // namespace tiberlin::json
