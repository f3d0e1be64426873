#include "core/engine/outputs/engine_outputs.hpp"

namespace tiberlin::core {

void EngineOutputs::clear_transport() {
    bus_runtime_gains.clear();
    last_meter_readings.clear();
}

void EngineOutputs::take_new_show_sections() {
    control_.mark_health_stale();
    bus_runtime_gains.clear();
}

}  // namespace tiberlin::core
