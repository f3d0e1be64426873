#pragma once
// The looks at the machine's output devices that the tick asks for on its
// own slow schedule. A look lists the devices and describes the selected
// output; it can take long (a device that hangs in its driver), so it runs on
// the watch's own thread, never under the engine lock, and the tick applies
// what it found once it is done.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/device.hpp"
#include "util/result.hpp"
#include "util/wakes_held.hpp"

namespace tiberlin::core {

// What one look found.
struct DeviceLook {
    audio::OutputDeviceConfig inventory;
    // The selected device the output was described for, and its description.
    std::optional<std::string> described_for;
    Result<audio::AudioOutputInfo> output_info = fail(std::string());
};

class DeviceWatch {
public:
    explicit DeviceWatch(std::shared_ptr<audio::OutputDeviceInventory> inventory);
    // Ends the thread, waiting for a look under way.
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Starts a look describing `selected`; false while one is under way or
    // its result has not been taken yet.
    bool request(std::optional<std::string> selected);
    // The finished look, once.
    std::optional<DeviceLook> take();
    // Waits for the look under way, if any (tests).
    void wait_idle();
    // While one lives, a request leaves the watch's thread asleep; the last
    // one to go wakes it (util/wakes_held.hpp says why).
    util::WakesHeld hold_wakes() { return wake_gate_.hold(); }

private:
    void run(const std::stop_token& stop);

    std::shared_ptr<audio::OutputDeviceInventory> inventory_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<std::optional<std::string>> wanted_;
    std::optional<DeviceLook> found_;
    bool looking_ = false;
    util::WakeGate<std::mutex, std::condition_variable_any> wake_gate_{mutex_, changed_};
    // Last: started once everything it reads exists, joined first.
    std::jthread thread_;
};

}  // namespace tiberlin::core
