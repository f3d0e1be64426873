// The preflight run: every preflight check over the loaded show and the
// workstation, in a fixed order of steps, into one result. It reads only;
// its one lasting effect is handing its outcome to the LTC output readiness.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "audio/bindings.hpp"
#include "audio/device.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/validation/engine_checks.hpp"
#include "outputs/osc/sender.hpp"
#include "preflight/bus_routing_checks.hpp"
#include "preflight/channel_checks.hpp"
#include "preflight/ltc_output_checks.hpp"
#include "preflight/mapping_checks.hpp"
#include "preflight/preflight_issue.hpp"
#include "preflight/project_pass.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/ltc_output_policy.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_mode.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core {

namespace {

// The folder relative media paths are resolved against.
std::optional<std::filesystem::path> project_folder(const std::optional<std::string>& project_path) {
    if (!project_path) return std::nullopt;
    return std::filesystem::path(*project_path).parent_path();
}

}  // namespace

preflight::PreflightResult Engine::preflight_check() {
    const ShowDocument& doc = show();

    // 1. The project-level pass. The engine keeps its variables by id, so
    // their copy (and the order of their findings) follows no set order.
    const std::vector<variables::RuntimeVariable> variables = runtime().variable_list();
    preflight::PreflightResult result = preflight::preflight_check_with_timecode_config_and_buses(
        doc.cue_list().cues(), project_folder(doc.project_path()), doc.timecode_config(), doc.audio_buses(), variables,
        &doc.output_registry());

    // 2. External LTC: the pass's static reminder gives way to the live
    // input's state.
    if (doc.timecode_config().mode == timecode::TimecodeMode::external_ltc) {
        std::erase_if(result.warnings, [](const preflight::PreflightIssue& issue) {
            return issue.code == "timecode.external_ltc_readiness";
        });
        check_external_ltc_input(ltc_input_status(), result);
    }

    // 3. The buses' planned routing against the devices this workstation
    // knows.
    const std::optional<audio::OutputDeviceConfig>& device_config = outputs().audio().device_list();
    const std::vector<audio::OutputDeviceInfo>& devices = outputs().audio().listed_devices();
    result.append(preflight::validate_audio_bus_routing(doc.audio_buses(), devices));

    // 4. LTC output readiness and 5. cue LTC output assignments, each told
    // whether the run has found an error so far (step 4's own count for 5).
    const timecode::LtcOutputPolicy& ltc_policy = doc.timecode_config().ltc_output_policy;
    result.append(preflight::check_ltc_output_readiness(doc.audio_buses(), devices, ltc_policy, result.errors.empty()));
    result.append(preflight::check_cue_ltc_output_assignment_issues(doc.cue_list().cues(), doc.timecode_config(),
                                                                    doc.audio_buses(), devices, result.errors.empty()));

    // 6. Audio bindings and 7. the audio backend.
    const std::vector<audio::ResolvedAudioBinding> bindings = outputs().audio().resolved_bindings(doc.audio_buses());
    check_audio_bindings(bindings, result);
    check_audio_backend(outputs().audio().backend_failure(), result);

    // 8. Control mappings.
    result.append(preflight::check_project_control_mapping_issues(doc.control_mappings(), doc.midi_output_profiles()));

    // 9. Audio cues.
    const std::optional<std::filesystem::path> folder = project_folder(doc.project_path());
    check_audio_cue_settings(doc.cue_list().cues(), folder, doc.audio_buses(), media().cached_waveforms(), result);

    // 10. Channel routes against the files and the outputs that play them.
    // The selected output as the last look at the devices described it: a
    // driver asked now could keep the engine waiting.
    const std::optional<audio::AudioOutputInfo>& default_output = outputs().audio().output_info();
    result.append(preflight::check_audio_channel_issues(doc.cue_list().cues(), folder, doc.audio_buses(),
                                                        device_config ? &*device_config : nullptr,
                                                        default_output ? &*default_output : nullptr));

    // 11. Video cues and 12. the output profiles cues name.
    check_video_cue_settings(doc.cue_list().cues(), result);
    check_output_profiles(doc.cue_list().cues(),
                          OutputProfiles{doc.osc_target_profiles(), doc.midi_output_profiles(), doc.http_endpoint_profiles(),
                                         outputs().control().osc_enabled()},
                          result);

    // 13. The LTC output readiness takes this run's outcome; warnings do not
    // count against it.
    recompute_ltc_output_readiness_summary(result.errors.empty());

    // 14.
    return result;
}

}  // namespace tiberlin::core
