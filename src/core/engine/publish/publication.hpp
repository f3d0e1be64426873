#pragma once
// What the engine publishes: the state snapshot the front end reads, the
// link that carries events to it, and the show feed for outside viewers.

#include <cstdint>
#include <optional>

#include "core/state/engine_state.hpp"
#include "ipc/types/json_rpc.hpp"
#include "showfeed/publisher.hpp"
#include "util/channel.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {

struct Publication {
    EngineState state;
    std::optional<util::Sender<ipc::OutgoingMessage>> event_sender;
    showfeed::ShowFeedPublisher show_feed;
    // The shape stamp of the list the published rows were built from.
    std::uint64_t cue_tree_shape = 0;
    // When watch_outside_sources last looked.
    std::optional<util::MonoTime> outside_watched_at;
};

}  // namespace tiberlin::core
