#pragma once
// The project's control mappings as authored: enabled mappings that cannot
// fire, targets this version does not drive, impossible value ranges, LED
// feedback with nowhere to go, and several mappings listening to one control.

#include <span>
#include <string>

#include "preflight/preflight_issue.hpp"

namespace tiberlin::cue {
struct MidiOutputProfile;
}
namespace tiberlin::triggers {
struct TriggerMapping;
struct TriggerSource;
}  // namespace tiberlin::triggers

namespace tiberlin::preflight {

// The text naming the physical control a source listens to: "osc:{profile}:
// {address}", "midi:{profile}:{type}:{channel}:{data1}" or
// "http:{profile}:{method}:{path}"; values and bodies are not part of it.
std::string source_identity_key(const triggers::TriggerSource& source);

// Warnings only.
PreflightResult check_project_control_mapping_issues(std::span<const triggers::TriggerMapping> mappings,
                                                     std::span<const cue::MidiOutputProfile> midi_output_profiles);

}  // namespace tiberlin::preflight
