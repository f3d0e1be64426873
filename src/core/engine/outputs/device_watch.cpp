#include "core/engine/outputs/device_watch.hpp"

#include <utility>

namespace tiberlin::core {

DeviceWatch::DeviceWatch(std::shared_ptr<audio::OutputDeviceInventory> inventory)
    : LookWatch([inventory = std::move(inventory)](std::optional<std::string> selected) {
          DeviceLook look;
          // Neither call throws: problems give a shorter list or a failure.
          look.inventory = inventory->output_inventory();
          look.output_info = inventory->probe_output_device_info(selected);
          look.described_for = std::move(selected);
          return look;
      }) {}

}  // namespace tiberlin::core
