#pragma once
// The planned routing of the project's buses (the device and channels each
// bus is meant for, as the project file stores them) against the output
// devices this workstation knows: maps that cannot work as written, devices
// that are not there, channels the device lacks, and buses planned onto one
// channel, worst of all timecode onto the main program's speakers.

#include <span>

#include "preflight/preflight_issue.hpp"

namespace tiberlin::audio {
struct AudioBus;
struct OutputDeviceInfo;
}  // namespace tiberlin::audio

namespace tiberlin::preflight {

PreflightResult validate_audio_bus_routing(std::span<const audio::AudioBus> buses,
                                           std::span<const audio::OutputDeviceInfo> devices);

}  // namespace tiberlin::preflight
