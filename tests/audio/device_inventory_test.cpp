// The output devices of the audio device layer, on the virtual host: what
// the inventory lists and leaves out, how a faulting device empties it, and
// how the active output is described.

#include "audio/device_inventory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/devio/virtual_devio.hpp"
#include "support/capture_sink.hpp"

namespace tiberlin::audio {
namespace {

namespace devio = platform::devio;
using diagnostics::Level;

// The tests build virtual hosts from JSON descriptions, run the inventory, description and probe
// calls on them, and compare whole results with expected values. Warnings are part of the result:
// a ScopedCapture has to be open before the call under test, and device_warnings then reads back
// what it collected. The table tests give each case its own host and capture, so no case sees
// another's state. The last test reaches the same inventory and probe through a callback that
// supplies the host. Messages are compared as exact text, so rewording one in the device module
// means changing it here too.
constexpr std::string_view kDeviceLogTarget = "tiberlin::audio::device";

std::shared_ptr<devio::VirtualHost> virtual_devices(std::string_view description) {
    auto made = devio::VirtualHost::from_json(description);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. A
    // description that does not parse is reported here and comes back as null, which the table
    // tests check before they dereference it.
    EXPECT_TRUE(made.has_value()) << made.error();
    return made ? *made : nullptr;
}

// Warnings of the device module, by message.
std::vector<std::string> device_warnings(diagnostics::CaptureSink& sink) {
    std::vector<std::string> out;
    for (const auto& record : sink.records()) {
        // Both level and target must match, so records of other modules or lower levels cannot
        // upset the exact comparisons. The order of logging is kept.
        if (record.level == Level::warn && record.target == kDeviceLogTarget) out.push_back(record.message);
    }
    return out;
}

// Builds the entry a listed device should have. It is marked available without a parameter, since
// a device that cannot be used is expected to be missing from the list, not listed as unavailable.
OutputDeviceInfo inventory_entry(std::string name, std::uint16_t channels, bool is_default) {
    OutputDeviceInfo info;
    info.name = name;
    info.channels = channels;
    info.is_default = is_default;
    info.available = true;
    // Only name and channel count go in, not the default flag, so two devices alike in both get
    // equal fingerprints.
    info.fingerprint = OutputDeviceInfo::compute_fingerprint(name, channels);
    return info;
}

TEST(OutputInventory, ListsTheDefaultDeviceWithItsFingerprint) {
    auto abc = virtual_devices(R"({"devices":[{"name":"abc","output_channels":2,"default":true}]})");
    const OutputDeviceConfig config = output_inventory(*abc);
    ASSERT_EQ(config.devices.size(), 1u);
    // The literal pins the fingerprint's algorithm. The comparison below computes its expected
    // value with the same function and would still pass if the algorithm changed.
    EXPECT_EQ(config.devices[0].fingerprint, "592346b96d2e8da6");
    EXPECT_EQ(config.devices[0], inventory_entry("abc", 2, true));
    EXPECT_TRUE(config.available);
    EXPECT_EQ(config.default_device_name, "abc");
    EXPECT_EQ(config.selected_device_name, std::nullopt);
}

// The expected config is filled by position: selected name, default name, devices, available.
// Reordering the fields of OutputDeviceConfig would break the table, and the two names could swap
// without a compile error.
struct InventoryListCase {
    const char* what;
    const char* description;
    OutputDeviceConfig expected;
    std::vector<std::string> warnings;
};

TEST(OutputInventory, LeavesOutWhatCannotBeUsedAndEmptiesOnAFault) {
    const std::string panicked(kDeviceMetadataPanickedText);
    // A channel count must fit 16 bits: 65535 is listed, while 70000 is dropped, where a plain
    // cast would have made it 4464. A device described without output_channels has 2. A plain
    // description failure costs only that device, but a fault discards the good entries as well
    // and leaves a default-built config with one warning.
    const InventoryListCase cases[] = {
        {"input-only, unreadable and oversized devices are left out, never cut down",
         R"({"devices":[{"name":"Mic","output_channels":0},{"name":"Huge","output_channels":70000},
                        {"name":"Edge","output_channels":65535},{"name":"Mute","fail":["description"]},
                        {"name":"Desk","output_channels":8,"default":true}]})",
         {std::nullopt, "Desk", {inventory_entry("Edge", 65535, false), inventory_entry("Desk", 8, true)}, true},
         {}},
        {"devices of one name and count share a fingerprint; the default is told by identity, not by name",
         R"({"devices":[{"name":"Twin","output_channels":2},{"name":"Twin","output_channels":2,"default":true}]})",
         {std::nullopt, "Twin", {inventory_entry("Twin", 2, false), inventory_entry("Twin", 2, true)}, true},
         {}},
        {"a failed listing keeps the default device's name",
         R"({"devices":[{"name":"abc","default":true}],"fail":["enumerate"]})",
         {std::nullopt, "abc", {}, false},
         {}},
        {"an empty listing is still a listing", R"({"devices":[]})", {std::nullopt, std::nullopt, {}, true}, {}},
        {"no default device",
         R"({"devices":[{"name":"abc","default":true}],"fail":["no_default"]})",
         {std::nullopt, std::nullopt, {inventory_entry("abc", 2, false)}, true},
         {}},
        {"a default whose name cannot be read is listed nowhere",
         R"({"devices":[{"name":"abc","default":true,"fail":["description"]},{"name":"B"}]})",
         {std::nullopt, std::nullopt, {inventory_entry("B", 2, false)}, true},
         {}},
        {"a description fault anywhere empties everything",
         R"({"devices":[{"name":"abc","default":true},{"name":"Broken","fail":["description_fault"]}]})",
         {},
         {panicked}},
        {"a fault of the default device's description too",
         R"({"devices":[{"name":"abc","default":true,"fail":["description_fault"]}],"fail":["enumerate"]})",
         {},
         {panicked}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened anew for each case, so warnings of an earlier case are not counted again.
        diagnostics::ScopedCapture capture;
        auto virtual_host = virtual_devices(c.description);
        // Ends the whole test, not just this case, because the next line dereferences the host.
        ASSERT_NE(virtual_host, nullptr);
        EXPECT_EQ(output_inventory(*virtual_host), c.expected);
        // An empty list is a check too: plain failures such as an unreadable name or a failed
        // listing must not warn.
        EXPECT_EQ(device_warnings(*capture), c.warnings);
    }
}

TEST(SafeDeviceDescription, ReportsFailuresAsTextAndFaultsAsAnInstruction) {
    auto virtual_host = virtual_devices(R"({"devices":[{"name":"Fine"},{"name":"Gone","fail":["description"]},
                                            {"name":"Broken","fail":["description_fault"]}]})");
    auto devices = virtual_host->devices();
    ASSERT_TRUE(devices.has_value());
    // The three devices are reached by index below, so the count has to be settled first.
    ASSERT_EQ(devices->size(), 3u);

    diagnostics::ScopedCapture capture;
    EXPECT_EQ(safe_device_description(*(*devices)[0]).value().name, "Fine");
    EXPECT_EQ(safe_device_description(*(*devices)[1]).error(), "Virtual device 'Gone': description unavailable");
    // Checked between the calls, so that the single warning found at the end can only come from
    // the faulting device.
    EXPECT_TRUE(device_warnings(*capture).empty());
    EXPECT_EQ(safe_device_description(*(*devices)[2]).error(),
              "Audio device metadata unavailable; reconnect the device and refresh");
    EXPECT_EQ(device_warnings(*capture),
              std::vector<std::string>{"Audio device metadata query panicked; device metadata unavailable"});
}

// The expected value is a Result, so one comparison covers success and error text alike. Warnings
// stand apart from it, because a probe may warn about its fallback and then still fail.
struct OutputProbeCase {
    const char* what;
    const char* description;
    std::optional<std::string> selected;
    Result<AudioOutputInfo> expected;
    std::vector<std::string> warnings;
};

TEST(ProbeOutputDeviceInfo, DescribesTheSelectedDeviceElseTheDefault) {
    // Stage lists 44100 before 48000 and is expected to report 44100: the probe describes the
    // device's own default configuration.
    constexpr const char* two = R"({"devices":[{"name":"Desk","output_channels":2,"sample_rates":[48000],
                                                "default":true},
                                               {"name":"Stage","output_channels":6,"sample_rates":[44100,48000]},
                                               {"name":"Mic","output_channels":0}]})";
    const AudioOutputInfo desk{"Desk", 48000, 2};
    // In the faulting case the search goes on past the first Stage to the second, with 4 channels,
    // so there is no fallback warning. A default without a readable name is described as "Unknown"
    // here, though the inventory leaves it out. When listing fails, a selected name yields the
    // error instead of falling back to the default.
    const OutputProbeCase cases[] = {
        {"no name: the default", two, std::nullopt, desk, {}},
        {"a selected device", two, "Stage", AudioOutputInfo{"Stage", 44100, 6}, {}},
        {"names match exactly",
         two,
         "stage",
         desk,
         {"Selected output device 'stage' not found, falling back to default"}},
        {"an input-only device is never the output",
         two,
         "Mic",
         desk,
         {"Selected output device 'Mic' not found, falling back to default"}},
        {"an unknown name", two, "Nope", desk, {"Selected output device 'Nope' not found, falling back to default"}},
        {"a device whose description faults is passed over",
         R"({"devices":[{"name":"Stage","fail":["description_fault"]},{"name":"Stage","output_channels":4},
                        {"name":"Desk","default":true}]})",
         "Stage",
         AudioOutputInfo{"Stage", 48000, 4},
         {"Audio device metadata query panicked; device metadata unavailable"}},
        {"a default without a readable name",
         R"({"devices":[{"name":"Desk","default":true,"fail":["description"]}]})",
         std::nullopt,
         AudioOutputInfo{"Unknown", 48000, 2},
         {}},
        {"no default device",
         R"({"devices":[{"name":"Desk"}]})",
         std::nullopt,
         fail("No default output device available"),
         {}},
        {"no default device after the fallback",
         R"({"devices":[{"name":"Desk"}]})",
         "Nope",
         fail("No default output device available"),
         {"Selected output device 'Nope' not found, falling back to default"}},
        {"a failed listing",
         R"({"devices":[{"name":"Desk","default":true}],"fail":["enumerate"]})",
         "Desk",
         fail("Failed to enumerate output devices: Virtual audio host: device enumeration failed"),
         {}},
        {"a failed default configuration",
         R"({"devices":[{"name":"Desk","default":true,"fail":["default_config"]}]})",
         std::nullopt,
         fail("Failed to get default output config: Virtual device 'Desk': default output configuration unavailable"),
         {}},
        {"more channels than a count can hold",
         R"({"devices":[{"name":"Desk","default":true,"output_channels":70000}]})",
         std::nullopt,
         fail("Failed to get default output config: 70000 output channels is more than supported"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        diagnostics::ScopedCapture capture;
        auto virtual_host = virtual_devices(c.description);
        ASSERT_NE(virtual_host, nullptr);
        EXPECT_EQ(probe_output_device_info(*virtual_host, c.selected), c.expected);
        EXPECT_EQ(device_warnings(*capture), c.warnings);
    }
}

TEST(DevioOutputInventory, AsksItsHostAfreshAndSurvivesAMissingOne) {
    int asked = 0;
    auto abc = virtual_devices(R"({"devices":[{"name":"abc","default":true}]})");
    // The declared return type turns the pointer to the virtual host into a Result holding a
    // pointer to the Host interface. The lambda refers to asked and abc, which are declared before
    // the inventory and so outlive it.
    DevioOutputInventory inventory([&]() -> Result<std::shared_ptr<devio::Host>> {
        ++asked;
        return abc;
    });
    EXPECT_EQ(inventory.output_inventory().devices, std::vector<OutputDeviceInfo>{inventory_entry("abc", 2, true)});
    EXPECT_EQ(inventory.probe_output_device_info(std::nullopt), (AudioOutputInfo{"abc", 48000, 2}));
    // One request for the inventory and one for the probe: the host is not kept between calls.
    EXPECT_EQ(asked, 2);

    diagnostics::ScopedCapture capture;
    DevioOutputInventory missing([]() -> Result<std::shared_ptr<devio::Host>> { return fail("no host file"); });
    // The inventory has no way to return an error, so a missing host gives a default-built config
    // and a warning. The probe passes the host's error on unchanged and adds no warning of its
    // own.
    EXPECT_EQ(missing.output_inventory(), OutputDeviceConfig{});
    EXPECT_EQ(missing.probe_output_device_info(std::nullopt).error(), "no host file");
    EXPECT_EQ(device_warnings(*capture), std::vector<std::string>{"Audio devices cannot be listed: no host file"});
}

}  // namespace
}  // namespace tiberlin::audio
