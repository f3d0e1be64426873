#pragma once
// What a cue start or a trigger target leaves waiting for later: an HTTP request running on
// its own thread, and a scene group's timer cues held until the group's
// videos have loaded.

#include <string>
#include <unordered_set>
#include <vector>

#include "cue/id.hpp"
#include "outputs/http/request_thread.hpp"
#include "util/channel.hpp"

namespace tiberlin::core {

// The engine's end of an HTTP cue's request thread: exactly one result
// arrives, or the thread's end disconnects the channel.
struct PendingHttpRequest {
    util::Receiver<outputs::http::HttpRequestResult> result;
    cue::CueId cue_id;
};

// The engine's end of an http trigger target's request thread, reported as
// the dispatch of its mapping once the one result arrives.
struct PendingTriggerHttpRequest {
    util::Receiver<outputs::http::HttpRequestResult> result;
    std::string source_cue_id;  // "trigger:{mapping id}"
    std::string marker_id;
    std::string marker_name;
    std::string mapping_id;
};

// A scene group's auto-start timer children wait in pre-wait until every
// video child with a file has reported its media loaded.
struct PendingMediaTimerGate {
    cue::CueId group_cue_id;
    std::vector<cue::CueId> timer_cue_ids;
    std::unordered_set<cue::CueId> video_cue_ids;  // not yet loaded
};

}  // namespace tiberlin::core
