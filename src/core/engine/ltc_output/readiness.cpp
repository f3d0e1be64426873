// The LTC output readiness the engine shows and the LTC outputs obey. Every
// state refresh runs it, so the show's LTC assignment counts follow only the
// cues that changed since they were last brought up to date.

#include "audio/device.hpp"
#include "core/engine/engine.hpp"
#include "cue/record_changes.hpp"
#include "timecode/ltc_output.hpp"

namespace tiberlin::core {

bool Engine::held_ltc_preflight_outcome() const {
    return outputs().ltc_output_readiness && outputs().ltc_output_readiness->preflight_passing;
}

void Engine::recompute_ltc_output_readiness_summary(bool preflight_passing) {
    const timecode::LtcOutputPolicy& policy = show().timecode_config().ltc_output_policy;
    const std::span<const audio::OutputDeviceInfo> devices = outputs().audio().listed_devices();
    outputs().ltc_output_readiness =
        timecode::compute_ltc_output_readiness_summary(policy, show().audio_buses(), devices, preflight_passing);

    if (outputs().cue_ltc_counts_version != show().cue_list().version()) {
        const cue::CueRecords& before = outputs().cue_ltc_counts_records;
        const cue::CueRecords& now = show().cue_list().cues();
        timecode::CueLtcAssignmentCounts& counts = outputs().cue_ltc_counts;
        cue::for_each_changed_run(before, now, [&](std::size_t b0, std::size_t b1, std::size_t n0, std::size_t n1) {
            for (std::size_t p = b0; p < b1; ++p) timecode::remove_cue_ltc_assignment(counts, before[p]);
            for (std::size_t p = n0; p < n1; ++p) timecode::add_cue_ltc_assignment(counts, now[p]);
        });
        outputs().cue_ltc_counts_records = now;
        outputs().cue_ltc_counts_version = show().cue_list().version();
    }
    outputs().cue_ltc_readiness = timecode::compute_cue_ltc_playback_policy_readiness(
        policy.cue_ltc_playback_policy, outputs().cue_ltc_counts, preflight_passing, show().show_locked());
    if (!outputs().cue_ltc_runtime) outputs().cue_ltc_runtime = timecode::CueLtcRuntimeStatus{};
}

}  // namespace tiberlin::core
