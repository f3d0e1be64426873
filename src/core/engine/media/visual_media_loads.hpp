#pragma once
// The front end's loading of the cues' visual media: the video cues whose
// sound waits until their picture is loaded, and the cues whose media the
// front end reported loaded (which media gates and the published state read).

#include <cstddef>
#include <unordered_set>

#include "cue/id.hpp"

namespace tiberlin::core {

class VisualMediaLoads {
public:
    // The cue's sound starts once the front end reports its picture loaded.
    void await(const cue::CueId& id) { awaited_.insert(id); }
    // False when the cue was not waiting.
    bool stop_awaiting(const cue::CueId& id) { return awaited_.erase(id) > 0; }
    bool awaiting(const cue::CueId& id) const { return awaited_.contains(id); }
    std::size_t awaited_count() const { return awaited_.size(); }
    void stop_awaiting_all() { awaited_.clear(); }

    // False when the cue's media was reported loaded already.
    bool mark_loaded(const cue::CueId& id) { return loaded_.insert(id).second; }
    // False when the cue's media was not loaded.
    bool forget_loaded(const cue::CueId& id) { return loaded_.erase(id) > 0; }
    bool is_loaded(const cue::CueId& id) const { return loaded_.contains(id); }
    const std::unordered_set<cue::CueId>& loaded_ids() const { return loaded_; }

    // The cue neither waits nor counts as loaded: it starts afresh or goes.
    void forget(const cue::CueId& id) {
        awaited_.erase(id);
        loaded_.erase(id);
    }
    void clear() {
        awaited_.clear();
        loaded_.clear();
    }

private:
    std::unordered_set<cue::CueId> awaited_;
    std::unordered_set<cue::CueId> loaded_;
};

}  // namespace tiberlin::core
