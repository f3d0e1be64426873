#pragma once
// The runtime event records and their builder, by the short names the
// engine's steps raise them with.

#include "runtime_events/runtime_event.hpp"
#include "runtime_events/runtime_event_builder.hpp"

namespace tiberlin::core {

using runtime_events::cue_event;
using runtime_events::RuntimeEventBuilder;
using runtime_events::RuntimeEventResult;
using runtime_events::RuntimeEventSource;
using runtime_events::RuntimeEventType;

}  // namespace tiberlin::core
