// The LTC output readiness the engine shows and the LTC outputs obey. Every
// state refresh runs it, so the show's LTC assignment counts follow only the
// cues that changed since they were last brought up to date, and the
// readiness is judged again only when one of its sources moved.

#include "audio/device.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/show/show_document.hpp"

namespace tiberlin::core {

void Engine::recompute_ltc_output_readiness_summary(bool preflight_passing) {
    const LtcOutputs::ReadinessStamps stamps{show().timecode_config_stamp(), show().audio_buses_stamp(),
                                             outputs().audio().device_list_stamp()};
    outputs().ltc().refresh_readiness(show().timecode_config().ltc_output_policy, show().audio_buses(),
                                      outputs().audio().listed_devices(), preflight_passing, show().cue_list(),
                                      show().show_locked(), stamps);
}

}  // namespace tiberlin::core
