#pragma once
// The link that carries the engine's events to the front end; apart from
// engine.hpp so that the engine's users do not all parse the message types.

#include "ipc/types/json_rpc.hpp"
#include "util/channel.hpp"

namespace tiberlin::core {

class Engine;

// Events go to the front end through this sender from now on.
void attach_event_sender(Engine& engine, util::Sender<ipc::OutgoingMessage> sender);

}  // namespace tiberlin::core
