#pragma once
// For every audio cue: the channels of its media file, the outputs of the
// device that will play it and the cue's own channel routes must agree.
// Reads each file's header once per run; a file that cannot be probed, or an
// output count that cannot be found, silences the cue instead.

#include <filesystem>
#include <optional>
#include <span>

#include "preflight/preflight_issue.hpp"

namespace tiberlin::audio {
struct AudioBus;
struct AudioOutputInfo;
struct OutputDeviceConfig;
}  // namespace tiberlin::audio
namespace tiberlin::cue {
class CueRecords;
}

namespace tiberlin::preflight {

PreflightResult check_audio_channel_issues(const cue::CueRecords& cues,
                                           const std::optional<std::filesystem::path>& project_folder,
                                           std::span<const audio::AudioBus> buses,
                                           const audio::OutputDeviceConfig* devices,
                                           const audio::AudioOutputInfo* default_output);

}  // namespace tiberlin::preflight
