#pragma once
// What the engine publishes: the state snapshot the front end reads, the
// link that carries events to it, and the show feed for outside viewers.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/state/engine_state.hpp"
#include "ipc/types/json_rpc.hpp"
#include "showfeed/publisher.hpp"
#include "util/change_stamp.hpp"
#include "util/channel.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {

struct Publication {
    EngineState state;
    std::optional<util::Sender<ipc::OutgoingMessage>> event_sender;
    // Events raised while they are held, oldest first.
    bool events_held = false;
    std::vector<ipc::OutgoingMessage> held_events;
    showfeed::ShowFeedPublisher show_feed;
    // What the published large sections were taken from: each is taken
    // again only when its source moved on.
    std::optional<std::uint64_t> cue_list_version;
    std::uint64_t cue_rows_stamp = util::ChangeStamp::kNone;
    std::uint64_t variable_audit_stamp = util::ChangeStamp::kNone;
    std::uint64_t runtime_action_audit_stamp = util::ChangeStamp::kNone;
    std::uint64_t flow_decision_stamp = util::ChangeStamp::kNone;
    // The next synchronisation takes every section again, as if the state
    // had never been published.
    void forget_sources() {
        cue_list_version.reset();
        cue_rows_stamp = variable_audit_stamp = runtime_action_audit_stamp = flow_decision_stamp =
            util::ChangeStamp::kNone;
    }
    // When watch_outside_sources last looked.
    std::optional<util::MonoTime> outside_watched_at;
};

}  // namespace tiberlin::core
