#pragma once
// The looks at the machine's output devices that the tick asks for on its
// own slow schedule. A look lists the devices and describes the selected
// output; it can take long (a device that hangs in its driver), so it runs on
// the watch's own thread, never under the engine lock, and the tick applies
// what it found once it is done.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/device.hpp"
#include "util/look_watch.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

// What one look found.
struct DeviceLook {
    audio::OutputDeviceConfig inventory;
    // The selected device the output was described for, and its description.
    std::optional<std::string> described_for;
    Result<audio::AudioOutputInfo> output_info = fail(std::string());
};

// A look is asked for with the selected device to describe.
class DeviceWatch : public util::LookWatch<std::optional<std::string>, DeviceLook> {
public:
    explicit DeviceWatch(std::shared_ptr<audio::OutputDeviceInventory> inventory)
        : LookWatch([inventory = std::move(inventory)](std::optional<std::string> selected) {
              DeviceLook look;
              // Neither call throws: problems give a shorter list or a failure.
              look.inventory = inventory->output_inventory();
              look.output_info = inventory->probe_output_device_info(selected);
              look.described_for = std::move(selected);
              return look;
          }) {}
};

}  // namespace tiberlin::core
