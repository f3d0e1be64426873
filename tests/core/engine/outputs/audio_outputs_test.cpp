// The audio outputs' own rules: when the main backend is asked for again,
// what a changed device list does to it, the backends opened on other
// devices, and what a replaced show leaves of the live gains and meters.

#include "core/engine/outputs/audio_outputs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/environment.hpp"
#include "core/engine/outputs/device_watch.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/quiet_audio_backend.hpp"

namespace tiberlin::core {
namespace {

// Counts what the outputs ask of it.
struct OutputsBackendLog {
    // Keys in the order `stop` was called, so a test can tell which backend a voice was stopped
    // on.
    std::vector<std::string> stopped;
    int stop_alls = 0;
    // Counts calls to `reopen_lost_outputs`, not outputs that came back.
    int reopens = 0;
};

// Writes the calls the tests look at into a log that lives outside it. The outputs take ownership
// of the backend, so the test reads the log instead, even after the backend has been discarded.
class LoggingOutputsBackend final : public tiberlin::testing::QuietAudioBackend {
public:
    explicit LoggingOutputsBackend(OutputsBackendLog& log) : log_(log) {}
    std::string backend_name() const override { return "logging"; }
    void stop(std::string_view key) override { log_.stopped.emplace_back(key); }
    void stop_all() override { ++log_.stop_alls; }
    // Answers 0, as there are no real outputs to bring back; the tests only check whether it was
    // called.
    std::size_t reopen_lost_outputs() override {
        ++log_.reopens;
        return 0;
    }

private:
    OutputsBackendLog& log_;
};

// A factory that refuses while `refusal` is set, and logs who it was asked for.
struct OutputsFactory {
    std::optional<std::string> refusal;
    // One entry for each call, refused ones included; an empty optional means no device was named.
    std::vector<std::optional<std::string>> asked;
    // Shared by the backends this factory makes, so their calls add up in one place.
    OutputsBackendLog log;

    // The returned function captures `this` and reads `refusal` at each call. A test can thus set
    // or reset `refusal` between opens, and functions from several `make()` calls still count into
    // the same `asked`.
    audio::AudioBackendFactory make() {
        return [this](const std::optional<std::string>& device) -> Result<std::unique_ptr<audio::AudioBackend>> {
            // Logged before the refusal is checked, so that a failed attempt counts too.
            asked.push_back(device);
            if (refusal) return fail(*refusal);
            return std::unique_ptr<audio::AudioBackend>(std::make_unique<LoggingOutputsBackend>(log));
        };
    }
};

// Builds a look at the devices that succeeded: the inventory is marked available and holds one
// device per name, in the order given, with the other device fields left at their defaults.
DeviceLook listing_of(std::vector<std::string> names) {
    DeviceLook look;
    look.inventory.available = true;
    for (std::string& name : names) {
        audio::OutputDeviceInfo device;
        device.name = std::move(name);
        look.inventory.devices.push_back(std::move(device));
    }
    return look;
}

TEST(AudioOutputs, AFailedOpenIsKeptUntilAChangedDeviceListLetsTheNextStartTryAgain) {
    AudioOutputs audio;
    audio.open_backend(nullptr);
    EXPECT_EQ(audio.backend(), nullptr);
    EXPECT_EQ(audio.backend_failure(), std::string(kNoAudioBackendText));
    EXPECT_EQ(audio.backend_status(), audio::AudioBackendStatus::failed(std::string(kNoAudioBackendText)));
    EXPECT_EQ(audio.backend_name(), "");

    AudioOutputs refused;
    OutputsFactory factory;
    factory.refusal = "device busy";
    refused.open_backend(factory.make());
    // The kept failure answers this second call, so the factory is not reached and `asked` stays
    // at 1.
    refused.open_backend(factory.make());
    EXPECT_EQ(factory.asked.size(), 1u) << "a failure is not asked again";
    EXPECT_EQ(refused.backend_failure(), "device busy");

    // Only a list that changed from an earlier one, with a factory there,
    // lets the device be asked again. The list's stamp moves with the list.
    const struct {
        const char* name;
        std::vector<std::string> listed;
        // Passed to `take_device_look` as whether a factory is there to open with.
        bool can_open;
        bool changed;
        // Whether the failure is still set after this step's look.
        bool failure_kept;
    } steps[] = {
        {"the first list", {"Desk"}, true, true, true},
        {"the same list", {"Desk"}, true, false, true},
        {"a changed list without a factory", {"Desk", "Booth"}, false, true, true},
        {"a changed list", {"Desk"}, true, true, false},
    };
    // The steps build on each other: each list is compared with the one before it. The third
    // step's change is used up although nothing could be opened, so the fourth has to change the
    // list again, back to Desk alone, before the failure is dropped.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::uint64_t stamp = refused.device_list_stamp();
        EXPECT_EQ(refused.take_device_look(listing_of(step.listed), step.can_open), step.changed);
        EXPECT_EQ(refused.backend_failure().has_value(), step.failure_kept);
        EXPECT_EQ(refused.device_list_stamp() != stamp, step.changed);
    }
    factory.refusal.reset();
    refused.open_backend(factory.make());
    ASSERT_NE(refused.backend(), nullptr);
    // The first refusal and this open; the call made while the failure was kept is not among them.
    EXPECT_EQ(factory.asked.size(), 2u);
    EXPECT_EQ(refused.backend_status(), audio::AudioBackendStatus::ready());
    EXPECT_EQ(refused.backend_name(), "logging");

    // An open backend gets its lost outputs back on a changed list only.
    refused.take_device_look(listing_of({"Desk"}), true);
    // The last step already listed Desk alone, so this look changes nothing.
    EXPECT_EQ(factory.log.reopens, 0);
    refused.take_device_look(listing_of({"Desk", "Booth"}), true);
    EXPECT_EQ(factory.log.reopens, 1);
    EXPECT_EQ(refused.listed_devices().size(), 2u);
}

TEST(AudioOutputs, SwitchingTheDeviceOpensThereAndLeavesNoFailure) {
    AudioOutputs audio;
    OutputsFactory factory;
    // Puts a failure in place directly, so that the switch has one to clear.
    AudioOutputsTestView::set_backend_failure(audio, "old failure");
    audio.switch_device("Booth", std::make_unique<LoggingOutputsBackend>(factory.log));
    EXPECT_NE(audio.backend(), nullptr);
    EXPECT_FALSE(audio.backend_failure());
    EXPECT_EQ(audio.selected_device(), "Booth");

    // A later open, after the backend went, goes to the chosen device.
    AudioOutputsTestView::take_backend(audio);
    // The switch was handed a finished backend and asked no factory, so this open makes the first
    // entry in `asked`.
    audio.open_backend(factory.make());
    ASSERT_EQ(factory.asked.size(), 1u);
    EXPECT_EQ(factory.asked[0], "Booth");
}

TEST(AudioOutputs, DeviceBackendsOpenOnceAndARefusalKeepsNothing) {
    AudioOutputs audio;
    OutputsBackendLog main_log;
    AudioOutputsTestView::install_backend(audio, std::make_unique<LoggingOutputsBackend>(main_log));
    OutputsFactory factory;

    factory.refusal = "no such device";
    auto refused = audio.open_device_backend("Interface", factory.make());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no such device");
    EXPECT_EQ(audio.device_backend("Interface"), nullptr);
    EXPECT_EQ(AudioOutputsTestView::device_backend_count(audio), 0u);
    // Without a factory the error is the same text the main backend's open gives.
    EXPECT_EQ(audio.open_device_backend("Interface", nullptr).error(), kNoAudioBackendText);

    factory.refusal.reset();
    auto opened = audio.open_device_backend("Interface", factory.make());
    ASSERT_TRUE(opened);
    auto again = audio.open_device_backend("Interface", factory.make());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *opened);
    EXPECT_EQ(factory.asked.size(), 2u) << "the refused attempt and the one open";
    EXPECT_EQ(audio.device_backend("Interface"), *opened);

    // A voice stops where it plays: on the device named, or the main backend.
    audio.stop_voice_on("Interface", "ltc_1");
    audio.stop_voice_on(std::nullopt, "ltc_2");
    // No backend is open on this device, and the stop does not fall back to the main one: `ltc_3`
    // shows up in neither log.
    audio.stop_voice_on("Elsewhere", "ltc_3");
    EXPECT_EQ(factory.log.stopped, std::vector<std::string>{"ltc_1"});
    EXPECT_EQ(main_log.stopped, std::vector<std::string>{"ltc_2"});

    audio.discard_device_backends();
    EXPECT_EQ(factory.log.stop_alls, 1);
    // Discarding reaches only the backends opened on other devices; the main one keeps running.
    EXPECT_EQ(main_log.stop_alls, 0);
    EXPECT_EQ(audio.device_backend("Interface"), nullptr);
}

TEST(AudioOutputs, AReplacedShowDropsTheLiveGainsAndOnlyTheTransportTheMeters) {
    audio::MeterReading reading;
    reading.gain_level = 0.5f;
    const std::map<std::string, audio::MeterReading> readings{{"a", reading}};
    AudioOutputs audio;
    // A bus nobody has set reads as 1.0.
    EXPECT_EQ(audio.bus_gain("master"), 1.0f);
    audio.set_bus_gain("master", 0.25f);
    EXPECT_EQ(audio.bus_gain("master"), 0.25f);
    EXPECT_TRUE(audio.keep_meter_readings(readings));
    // The answer tells whether the readings differ from those kept, so the same map a second time
    // gives false.
    EXPECT_FALSE(audio.keep_meter_readings(readings));

    audio.take_new_show();
    EXPECT_EQ(audio.bus_gain("master"), 1.0f);
    EXPECT_FALSE(audio.keep_meter_readings(readings)) << "the readings sent stay sent";

    // Set again because the new show already put the gain back to 1.0; otherwise the check after
    // `clear_transport` would pass without it doing anything.
    audio.set_bus_gain("master", 0.25f);
    audio.clear_transport();
    EXPECT_EQ(audio.bus_gain("master"), 1.0f);
    EXPECT_TRUE(audio.keep_meter_readings(readings)) << "cleared readings are sent again";
}

}  // namespace
}  // namespace tiberlin::core
