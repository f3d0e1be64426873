#pragma once
// For every audio cue: the channels of its media file, the outputs of the
// device that will play it and the cue's own channel routes must agree.
// Reads each file's header once per run; a file that cannot be probed, or an
// output count that cannot be found, silences the cue instead.

#include <filesystem>
#include <functional>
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

// The channel count of a media file, or none.
using ChannelCountProbe = std::function<std::optional<std::uint32_t>(const std::filesystem::path&)>;

PreflightResult check_audio_channel_issues(const cue::CueRecords& cues,
                                           const std::optional<std::filesystem::path>& project_folder,
                                           std::span<const audio::AudioBus> buses,
                                           const audio::OutputDeviceConfig* devices,
                                           const audio::AudioOutputInfo* default_output);
// The same, with the probe given (tests count or fake it).
PreflightResult check_audio_channel_issues(const cue::CueRecords& cues,
                                           const std::optional<std::filesystem::path>& project_folder,
                                           std::span<const audio::AudioBus> buses,
                                           const audio::OutputDeviceConfig* devices,
                                           const audio::AudioOutputInfo* default_output,
                                           const ChannelCountProbe& probe);

}  // namespace tiberlin::preflight
