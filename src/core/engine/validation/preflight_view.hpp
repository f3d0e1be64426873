#pragma once
// What a preflight run reads of the engine, taken under the engine lock: the
// show's cue records, shared as they stand, and copies of the show's small
// settings and of the workstation's audio state. The checks read media files
// and walk every cue, so they run on the view with the lock let go.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/bindings.hpp"
#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "cue/records.hpp"
#include "cue/types/target_profiles.hpp"
#include "output/output_registry.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/timecode_config.hpp"
#include "triggers/mapping.hpp"
#include "variables/variable.hpp"

namespace tiberlin::preflight {
struct PreflightResult;
}

namespace tiberlin::core {

struct PreflightView {
    cue::CueRecords cues;
    std::optional<std::string> project_path;
    timecode::TimecodeConfig timecode_config;
    std::vector<audio::AudioBus> buses;
    // In the engine's own order, which sets the order of their findings.
    std::vector<variables::RuntimeVariable> variables;
    output::OutputRegistry output_registry;
    // The live LTC input, taken only when the show follows external LTC.
    std::optional<timecode::LtcInputSummary> ltc_input;
    std::optional<audio::OutputDeviceConfig> device_config;
    std::vector<audio::OutputDeviceInfo> devices;
    // The selected output as the last look at the devices described it.
    std::optional<audio::AudioOutputInfo> default_output;
    std::vector<audio::ResolvedAudioBinding> bindings;
    std::optional<std::string> backend_failure;
    std::vector<triggers::TriggerMapping> control_mappings;
    std::vector<cue::OscTargetProfile> osc_profiles;
    std::vector<cue::MidiOutputProfile> midi_profiles;
    std::vector<cue::HttpEndpointProfile> http_profiles;
    bool osc_enabled = false;
    // The decoded length (ms) of each file the waveform cache knows, by path text.
    std::unordered_map<std::string, std::uint64_t> decoded_lengths;
};

// Every preflight check over the view, in the engine's fixed order of steps.
// Reads files; changes nothing.
preflight::PreflightResult run_preflight(const PreflightView& view);

}  // namespace tiberlin::core
