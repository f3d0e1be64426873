// The LTC output readiness the engine shows and the LTC outputs obey. Every
// state refresh runs it, so the show's LTC assignments are counted again only
// when the cues changed.

#include "audio/device.hpp"
#include "core/engine/engine.hpp"
#include "timecode/ltc_output.hpp"

namespace tiberlin::core {

bool Engine::held_ltc_preflight_outcome() const {
    return outputs().ltc_output_readiness && outputs().ltc_output_readiness->preflight_passing;
}

void Engine::recompute_ltc_output_readiness_summary(bool preflight_passing) {
    const timecode::LtcOutputPolicy& policy = show().timecode_config().ltc_output_policy;
    std::span<const audio::OutputDeviceInfo> devices;
    if (outputs().output_device_config) devices = outputs().output_device_config->devices;
    outputs().ltc_output_readiness =
        timecode::compute_ltc_output_readiness_summary(policy, show().audio_buses(), devices, preflight_passing);

    if (outputs().cue_ltc_counts_version != show().cue_list().version()) {
        outputs().cue_ltc_counts = timecode::count_cue_ltc_assignments(show().cue_list());
        outputs().cue_ltc_counts_version = show().cue_list().version();
    }
    outputs().cue_ltc_readiness = timecode::compute_cue_ltc_playback_policy_readiness(
        policy.cue_ltc_playback_policy, outputs().cue_ltc_counts, preflight_passing, show().show_locked());
    if (!outputs().cue_ltc_runtime) outputs().cue_ltc_runtime = timecode::CueLtcRuntimeStatus{};
}

}  // namespace tiberlin::core
