#include "project/schema/shared_cue_list.hpp"

#include <stdexcept>
#include <utility>

#include "cue/list.hpp"

namespace tiberlin::project {

SharedCueList::SharedCueList(std::vector<cue::Cue> cues) : records_(cue::CueRecords::from_cues(std::move(cues))) {}

void SharedCueList::replace(std::size_t index, cue::Cue cue) {
    if (index >= records_.size()) throw std::out_of_range("SharedCueList::replace");
    records_.set(index, cue::make_cue_record(std::move(cue)));
}

}  // namespace tiberlin::project

namespace tiberlin::json {

Read<project::SharedCueList> Codec<project::SharedCueList>::read(Input& in) {
    auto list = json::read<cue::CueList>(in);
    if (!list) return std::unexpected(list.error());
    return project::SharedCueList(list->cues());
}

void Codec<project::SharedCueList>::write(Writer& w, const project::SharedCueList& list) {
    w.begin_object();
    w.key("cues");
    if (w.takes_state_text()) {
        Codec<cue::CueRecords>::write(w, list.records());
    } else {
        // A file holds no passing state: a cue whose waveform is still being
        // made has a readable file, which is what "ready" records. A load
        // works readiness out afresh either way; this keeps the saved text
        // the same however far the waveforms had got.
        w.begin_array();
        for (const cue::Cue& c : list.records()) {
            if (c.readiness != cue::MediaReadiness::loading) {
                Codec<cue::Cue>::write(w, c);
                continue;
            }
            cue::Cue settled = c;
            settled.readiness = cue::MediaReadiness::ready;
            Codec<cue::Cue>::write(w, settled);
        }
        w.end_array();
    }
    w.end_object();
}

}  // namespace tiberlin::json
