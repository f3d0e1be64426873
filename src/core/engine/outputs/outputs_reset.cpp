/*
 * Passes the engine's transport and new-show resets on to its audio and LTC outputs.
 */
#include "core/engine/outputs/engine_outputs.hpp"

namespace tiberlin::core {

void EngineOutputs::clear_transport() { audio_.clear_transport(); }

void EngineOutputs::take_new_show_sections() {
    audio_.take_new_show();
    ltc_.take_new_show();
}

}  // namespace tiberlin::core
