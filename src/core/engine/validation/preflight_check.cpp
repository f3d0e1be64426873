// The preflight run: every preflight check over the loaded show and the
// workstation, in a fixed order of steps, into one result. The checks read a
// view of the engine (taken under the lock, run without it); the run's one
// lasting effect is handing its outcome to the LTC output readiness.

#include <algorithm>
#include <filesystem>
#include <optional>

#include "audio/bindings.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/validation/engine_checks.hpp"
#include "core/engine/validation/preflight_view.hpp"
#include "preflight/bus_routing_checks.hpp"
#include "preflight/channel_checks.hpp"
#include "preflight/ltc_output_checks.hpp"
#include "preflight/mapping_checks.hpp"
#include "preflight/preflight_issue.hpp"
#include "preflight/project_pass.hpp"
#include "timecode/ltc_output_policy.hpp"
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

PreflightView Engine::preflight_view() const {
    const ShowDocument& doc = show();
    PreflightView view{.cues = doc.cue_list().cues(),
                       .project_path = doc.project_path(),
                       .timecode_config = doc.timecode_config(),
                       .buses = doc.audio_buses(),
                       // The engine keeps its variables by id, so their copy
                       // (and the order of their findings) follows no set order.
                       .variables = runtime().variable_list(),
                       .output_registry = doc.output_registry(),
                       .ltc_input = std::nullopt,
                       .device_config = outputs().audio().device_list(),
                       .devices = outputs().audio().listed_devices(),
                       .default_output = outputs().audio().output_info(),
                       .bindings = outputs().audio().resolved_bindings(doc.audio_buses()),
                       .backend_failure = outputs().audio().backend_failure(),
                       .control_mappings = doc.control_mappings(),
                       .osc_profiles = doc.osc_target_profiles(),
                       .midi_profiles = doc.midi_output_profiles(),
                       .http_profiles = doc.http_endpoint_profiles(),
                       .osc_enabled = outputs().control().osc_enabled(),
                       .decoded_lengths = {}};
    if (doc.timecode_config().mode == timecode::TimecodeMode::external_ltc) view.ltc_input = ltc_input_status();
    for (const auto& [path, waveform] : media().cached_waveforms()) {
        view.decoded_lengths.emplace(path, waveform.metrics.decoded_duration_ms);
    }
    return view;
}

void Engine::settle_preflight(bool passing) {
    // Warnings do not count against the LTC output readiness.
    recompute_ltc_output_readiness_summary(passing);
}

preflight::PreflightResult Engine::preflight_check() {
    preflight::PreflightResult result = run_preflight(preflight_view());
    settle_preflight(result.errors.empty());
    return result;
}

preflight::PreflightResult run_preflight(const PreflightView& view) {
    const std::optional<std::filesystem::path> folder = project_folder(view.project_path);

    // 1. The project-level pass.
    preflight::PreflightResult result = preflight::preflight_check_with_timecode_config_and_buses(
        view.cues, folder, view.timecode_config, view.buses, view.variables, &view.output_registry);

    // 2. External LTC: the pass's static reminder gives way to the live
    // input's state.
    if (view.ltc_input) {
        std::erase_if(result.warnings, [](const preflight::PreflightIssue& issue) {
            return issue.code == "timecode.external_ltc_readiness";
        });
        check_external_ltc_input(*view.ltc_input, result);
    }

    // 3. The buses' planned routing against the devices this workstation
    // knows.
    result.append(preflight::validate_audio_bus_routing(view.buses, view.devices));

    // 4. LTC output readiness and 5. cue LTC output assignments, each told
    // whether the run has found an error so far (step 4's own count for 5).
    const timecode::LtcOutputPolicy& ltc_policy = view.timecode_config.ltc_output_policy;
    result.append(preflight::check_ltc_output_readiness(view.buses, view.devices, ltc_policy, result.errors.empty()));
    result.append(preflight::check_cue_ltc_output_assignment_issues(view.cues, view.timecode_config, view.buses,
                                                                    view.devices, result.errors.empty()));

    // 6. Audio bindings and 7. the audio backend.
    check_audio_bindings(view.bindings, buses_cues_play_on(view.cues), result);
    check_audio_backend(view.backend_failure, result);

    // 8. Control mappings.
    result.append(preflight::check_project_control_mapping_issues(view.control_mappings, view.midi_profiles));

    // 9. Audio cues.
    check_audio_cue_settings(view.cues, folder, view.buses, view.decoded_lengths, result);

    // 10. Channel routes against the files and the outputs that play them.
    // The selected output as the view has it: a driver asked now could keep
    // the run waiting.
    result.append(preflight::check_audio_channel_issues(view.cues, folder, view.buses,
                                                        view.device_config ? &*view.device_config : nullptr,
                                                        view.default_output ? &*view.default_output : nullptr));

    // 11. Video cues and 12. the output profiles cues name.
    check_video_cue_settings(view.cues, result);
    check_output_profiles(
        view.cues, OutputProfiles{view.osc_profiles, view.midi_profiles, view.http_profiles, view.osc_enabled}, result);

    // 13. The LTC output readiness takes the outcome from the caller
    // (Engine::settle_preflight).
    return result;
}

}  // namespace tiberlin::core
