// The device and MIDI output watches with their wakes held, as every holder
// of the engine lock holds them: the tick asks for a look with the lock
// held, and the watch's thread, woken at once, would take the tick's
// processor while the tick still holds the lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/device.hpp"
#include "core/engine/outputs/device_watch.hpp"
#include "core/engine/outputs/midi_output_watch.hpp"
#include "outputs/control_outputs.hpp"
#include "util/result.hpp"

namespace tiberlin::core {
namespace {

using namespace std::chrono_literals;

class CountingInventory final : public audio::OutputDeviceInventory {
public:
    audio::OutputDeviceConfig output_inventory() override {
        ++looks;
        return {};
    }
    Result<audio::AudioOutputInfo> probe_output_device_info(const std::optional<std::string>&) override {
        return fail(std::string("no device"));
    }
    std::atomic<int> looks{0};
};

class CountingLister final : public MidiOutputLister {
public:
    std::vector<MidiOutputEndpoint> list_midi_output_endpoints() override {
        ++looks;
        return {};
    }
    std::atomic<int> looks{0};
};

// A look asked for under held wakes starts only once the last hold goes,
// and a wait for the look under a hold gives the wake itself rather than
// wait for ever. `ask` asks for a look; `looks` counts those taken.
template <class Watch, class Ask>
void check_held_wakes(Watch& watch, Ask ask, const std::atomic<int>& looks) {
    const auto looks_reach = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (looks < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return looks >= count;
    };
    // The thread asleep once its first look is taken.
    ASSERT_TRUE(ask());
    ASSERT_TRUE(looks_reach(1));
    watch.wait_idle();
    ASSERT_TRUE(watch.take());
    {
        const std::shared_ptr<const void> outer = watch.hold_wakes();
        {
            std::shared_ptr<const void> inner = watch.hold_wakes();
            const std::shared_ptr<const void> moved = std::move(inner);
            ASSERT_TRUE(ask());
        }
        // Only a woken thread could look: a pause shows none was woken.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(looks, 1);
    }
    EXPECT_TRUE(looks_reach(2));
    watch.wait_idle();
    ASSERT_TRUE(watch.take());

    {
        const std::shared_ptr<const void> held = watch.hold_wakes();
        ASSERT_TRUE(ask());
        auto waited = std::async(std::launch::async, [&watch] { watch.wait_idle(); });
        if (waited.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "a wait for the look under a held wake never ended";
            std::abort();
        }
    }
    EXPECT_EQ(looks, 3);
}

TEST(WatchWakes, ADeviceLookAskedForUnderHeldWakesStartsOnceTheLastHoldGoes) {
    auto inventory = std::make_shared<CountingInventory>();
    DeviceWatch watch(inventory);
    check_held_wakes(
        watch, [&watch] { return watch.request(std::nullopt); }, inventory->looks);
}

TEST(WatchWakes, AMidiListingAskedForUnderHeldWakesStartsOnceTheLastHoldGoes) {
    auto lister = std::make_shared<CountingLister>();
    MidiOutputWatch watch(lister);
    check_held_wakes(
        watch, [&watch] { return watch.request(); }, lister->looks);
}

}  // namespace
}  // namespace tiberlin::core
