#include "runtime_events/runtime_event.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::runtime_events::RuntimeEvent)
