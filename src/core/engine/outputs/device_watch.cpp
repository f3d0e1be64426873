#include "core/engine/outputs/device_watch.hpp"

#include <utility>

namespace tiberlin::core {

DeviceWatch::DeviceWatch(std::shared_ptr<audio::OutputDeviceInventory> inventory)
    : inventory_(std::move(inventory)), thread_([this](const std::stop_token& stop) { run(stop); }) {}

DeviceWatch::~DeviceWatch() {
    thread_.request_stop();
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool DeviceWatch::request(std::optional<std::string> selected) {
    {
        std::lock_guard lock(mutex_);
        if (looking_ || wanted_ || found_) return false;
        wanted_ = std::move(selected);
        if (!wake_gate_.wake_now()) return true;
    }
    changed_.notify_all();
    return true;
}

std::optional<DeviceLook> DeviceWatch::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(found_, std::nullopt);
}

void DeviceWatch::wait_idle() {
    std::unique_lock lock(mutex_);
    if (wake_gate_.take_owed()) changed_.notify_all();
    changed_.wait(lock, [&] { return !looking_ && !wanted_; });
}

void DeviceWatch::run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!changed_.wait(lock, stop, [&] { return wanted_.has_value() && !wake_gate_.owes_wake(); })) return;
        std::optional<std::string> selected = std::move(*wanted_);
        wanted_.reset();
        looking_ = true;
        lock.unlock();
        DeviceLook look;
        // Neither call throws: problems give a shorter list or a failure.
        look.inventory = inventory_->output_inventory();
        look.output_info = inventory_->probe_output_device_info(selected);
        look.described_for = std::move(selected);
        lock.lock();
        found_ = std::move(look);
        looking_ = false;
        changed_.notify_all();
    }
}

}  // namespace tiberlin::core
