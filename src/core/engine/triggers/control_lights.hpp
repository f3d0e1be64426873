#pragma once
// Controller lights outside the state synchronisation: a control mapping
// that goes away leaves its control dark rather than lit with a state
// nothing updates any more.

namespace tiberlin::triggers {
struct TriggerMapping;
}

namespace tiberlin::core {

class Engine;

// Sends the off state of the mapping's control when it has automatic
// feedback; nothing otherwise.
void turn_off_control_light(Engine& engine, const triggers::TriggerMapping& mapping);

}  // namespace tiberlin::core
