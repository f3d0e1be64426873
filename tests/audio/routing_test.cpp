// Planned bus routes: which bus is planned, what survives of its device and
// channel plan, the warnings on the way, and the one-line summary.

#include "audio/routing.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tiberlin::audio {
namespace {

using Channels = std::vector<std::uint16_t>;
using Kind = RoutingWarningKind;

// Starts from AudioBus::make and overwrites the four fields these tables vary. For channels,
// std::nullopt and an empty list are different plans: a bus with Channels{} is expected to warn
// about an empty map, while one with std::nullopt simply asks for no particular channels. Channel
// numbers count from 0 here, but the expected messages and summaries count from 1.
AudioBus planned_bus(std::string id, std::string name, AudioBusRole role, std::optional<std::string> device,
                     std::optional<Channels> channels) {
    AudioBus b = AudioBus::make(std::move(id), std::move(name));
    b.role = role;
    b.output_device_id = std::move(device);
    b.channel_map = std::move(channels);
    return b;
}

OutputDeviceInfo discovered(std::string name, std::optional<std::uint16_t> channels) {
    OutputDeviceInfo d;
    d.name = std::move(name);
    d.channels = channels;
    // Has to read d.name, since the name parameter was moved from two lines earlier. Hashing the
    // parameter instead would work on whatever the move left behind.
    d.fingerprint = OutputDeviceInfo::compute_fingerprint(d.name, channels);
    return d;
}

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not look into unnamed
// namespaces. That is why the unnamed namespace is closed before it and opened again after it;
// inside, a failed comparison would fall back to GoogleTest's default output. The kind is printed
// as its enumerator's number.
void PrintTo(const RoutingWarning& warning, std::ostream* out) {
    *out << (warning.severity == RoutingWarningSeverity::Error ? "error " : "warning ")
         << static_cast<int>(warning.kind) << ": " << warning.message;
}

namespace {

// Fixes the severity at Warning. The one expectation with Error severity, LTC on a main channel,
// builds its RoutingWarning directly instead.
RoutingWarning plan_warning(Kind kind, std::string message) {
    return {kind, RoutingWarningSeverity::Warning, std::move(message)};
}

// One call of resolve_bus_route: role, id, buses and devices go in, and the remaining fields are
// what must come out.
struct RoutePlanCase {
    const char* what;
    std::optional<AudioBusRole> role;
    // A matching id wins over the role. When no bus is found, the expected warning names the role
    // if one was given, otherwise the id, and neither if both are absent.
    std::optional<std::string> id;
    std::vector<AudioBus> buses;
    std::vector<OutputDeviceInfo> devices;
    // Compared as a whole vector, so number and order count. Device warnings come before those
    // about the channel list, and a repeated channel is reported before the remark that LTC has
    // several channels.
    std::vector<RoutingWarning> warnings;
    // Tells which planned parts were lost, not whether there were warnings. LTC on Desk without a
    // list warns but stays Exact, because nothing it planned was dropped. A bus without a usable
    // device is DefaultDevice if it had no list, and DefaultDeviceAndChannels if it had one.
    RouteFidelity fidelity;
    // A list survives whole or not at all: {0, 2} on the two-channel Desk gives std::nullopt, not
    // {0}. It is also dropped when the device falls back to the default, even if the list itself
    // is valid, as with {0, 1} on a bus without a device. A list that survives keeps its order, as
    // {300, 2} does.
    std::optional<Channels> channels;
    std::string summary;
};

TEST(ResolveBusRoute, ChoosesTheBusAndKeepsWhatIsValidOfItsPlan) {
    const auto desk = discovered("Desk", 2);
    const auto mono = discovered("Mono", 1);
    // Wide has room for channel 8, so the mono LTC row can expect an exact route with the summary
    // "channel 9".
    const auto wide = discovered("Wide", 16);
    const auto main_on_desk = planned_bus("main", "Main", AudioBusRole::main, "Desk", Channels{0, 1});
    // Two rows are worth tracing. LTC with {0, 0} gets both a duplicate and a multi-channel
    // warning, since the latter counts the two entries and not the one distinct channel. Of the
    // two devices named Twin, the first has 2 channels and the second 8; channel index 4 is
    // reported as out of range because the first one decides.
    const RoutePlanCase cases[] = {
        {"no buses: the default route names the role",
         AudioBusRole::ltc,
         std::nullopt,
         {},
         {desk},
         {plan_warning(Kind::NoMatchingBus, "No bus with role 'LTC' is defined; using default playback device.")},
         RouteFidelity::DefaultDevice,
         std::nullopt,
         "default playback (default channels)"},
        {"an unknown id with a role names the role",
         AudioBusRole::monitor,
         "ghost",
         {main_on_desk},
         {desk},
         {plan_warning(Kind::NoMatchingBus, "No bus with role 'Monitor' is defined; using default playback device.")},
         RouteFidelity::DefaultDevice,
         std::nullopt,
         "default playback (default channels)"},
        {"an unknown id alone names the id",
         std::nullopt,
         "ghost",
         {main_on_desk},
         {desk},
         {plan_warning(Kind::NoMatchingBus, "No bus with id 'ghost' is defined; using default playback device.")},
         RouteFidelity::DefaultDevice,
         std::nullopt,
         "default playback (default channels)"},
        {"neither id nor role",
         std::nullopt,
         std::nullopt,
         {main_on_desk},
         {desk},
         {plan_warning(Kind::NoMatchingBus, "No matching bus is defined; using default playback device.")},
         RouteFidelity::DefaultDevice,
         std::nullopt,
         "default playback (default channels)"},
        {"an id that matches wins over the role",
         AudioBusRole::ltc,
         "main",
         {main_on_desk},
         {desk},
         {},
         RouteFidelity::Exact,
         Channels{0, 1},
         "Main on Desk (1, 2)"},
        {"the first bus of the role",
         AudioBusRole::main,
         std::nullopt,
         {planned_bus("aux", "Aux", AudioBusRole::aux, std::nullopt, Channels{0}), main_on_desk,
          planned_bus("main2", "Main 2", AudioBusRole::main, std::nullopt, std::nullopt)},
         {desk},
         {},
         RouteFidelity::Exact,
         Channels{0, 1},
         "Main on Desk (1, 2)"},
        {"a mono LTC channel",
         AudioBusRole::ltc,
         std::nullopt,
         {planned_bus("ltc", "LTC", AudioBusRole::ltc, "Wide", Channels{8})},
         {wide},
         {},
         RouteFidelity::Exact,
         Channels{8},
         "LTC on Wide (channel 9)"},
        {"a repeated LTC channel",
         AudioBusRole::ltc,
         std::nullopt,
         {planned_bus("ltc", "LTC", AudioBusRole::ltc, "Desk", Channels{0, 0})},
         {desk},
         {plan_warning(Kind::DuplicateChannel, "Bus 'LTC' lists planned channel 1 more than once."),
          plan_warning(
              Kind::LtcMultiChannel,
              "Bus 'LTC' is configured for planned LTC output but maps to 2 channels. LTC is normally a mono signal.")},
         RouteFidelity::DefaultChannels,
         std::nullopt,
         "LTC on Desk (default channels)"},
        {"LTC without a channel",
         AudioBusRole::ltc,
         std::nullopt,
         {planned_bus("ltc", "LTC", AudioBusRole::ltc, "Desk", std::nullopt)},
         {desk},
         {plan_warning(Kind::LtcMissingMonoChannel,
                       "Bus 'LTC' is configured for planned LTC output but has no explicit mono channel assignment.")},
         RouteFidelity::Exact,
         std::nullopt,
         "LTC on Desk (default channels)"},
        {"one channel too many, singular",
         std::nullopt,
         "b",
         {planned_bus("b", "B", AudioBusRole::aux, "Mono", Channels{1})},
         {mono},
         {plan_warning(Kind::ChannelOutOfRange,
                       "Bus 'B' plans to use channel 2, but the assigned device only has 1 output channel.")},
         RouteFidelity::DefaultChannels,
         std::nullopt,
         "B on Mono (default channels)"},
        {"one channel too many, plural",
         std::nullopt,
         "b",
         {planned_bus("b", "B", AudioBusRole::aux, "Desk", Channels{0, 2})},
         {desk},
         {plan_warning(Kind::ChannelOutOfRange,
                       "Bus 'B' plans to use channel 3, but the assigned device only has 2 output channels.")},
         RouteFidelity::DefaultChannels,
         std::nullopt,
         "B on Desk (default channels)"},
        {"an empty planned list",
         std::nullopt,
         "b",
         {planned_bus("b", "B", AudioBusRole::aux, "Desk", Channels{})},
         {desk},
         {plan_warning(Kind::EmptyChannelMap, "Bus 'B' has an explicit planned channel map with no channels.")},
         RouteFidelity::DefaultChannels,
         std::nullopt,
         "B on Desk (default channels)"},
        {"a valid list without a planned device",
         std::nullopt,
         "b",
         {planned_bus("b", "B", AudioBusRole::main, std::nullopt, Channels{0, 1})},
         {desk},
         {},
         RouteFidelity::DefaultDeviceAndChannels,
         std::nullopt,
         "B (default channels)"},
        {"nothing planned",
         std::nullopt,
         "b",
         {planned_bus("b", "B", AudioBusRole::main, std::nullopt, std::nullopt)},
         {desk},
         {},
         RouteFidelity::DefaultDevice,
         std::nullopt,
         "B (default channels)"},
        {"a planned device that is not here",
         std::nullopt,
         "b",
         {planned_bus("b", "B", AudioBusRole::main, "Gone", std::nullopt)},
         {desk},
         {plan_warning(Kind::DeviceUnavailable,
                       "Bus 'B' is planned for an output device that is not currently available.")},
         RouteFidelity::DefaultDevice,
         std::nullopt,
         "B (default channels)"},
        {"a planned device on a machine without devices, with a list that holds far channels",
         std::nullopt,
         "b",
         {planned_bus("b", "B", AudioBusRole::main, "Desk", Channels{40})},
         {},
         {plan_warning(Kind::DeviceUnavailable,
                       "Bus 'B' is planned for an output device that is not currently available.")},
         RouteFidelity::DefaultDeviceAndChannels,
         std::nullopt,
         "B (default channels)"},
        {"without a device only repetition is checked",
         std::nullopt,
         "b",
         {planned_bus("b", "B", AudioBusRole::main, "Gone", Channels{40, 40})},
         {desk},
         {plan_warning(Kind::DeviceUnavailable,
                       "Bus 'B' is planned for an output device that is not currently available."),
          plan_warning(Kind::DuplicateChannel, "Bus 'B' lists planned channel 41 more than once.")},
         RouteFidelity::DefaultDeviceAndChannels,
         std::nullopt,
         "B (default channels)"},
        {"a shared device name: the first device is taken",
         std::nullopt,
         "b",
         {planned_bus("b", "B", AudioBusRole::main, "Twin", Channels{4})},
         {discovered("Twin", 2), discovered("Twin", 8)},
         {plan_warning(
              Kind::AmbiguousDeviceName,
              "Multiple discovered devices share the name 'Twin'. The planned assignment may resolve to a different "
              "device than intended."),
          plan_warning(Kind::ChannelOutOfRange,
                       "Bus 'B' plans to use channel 5, but the assigned device only has 2 output channels.")},
         RouteFidelity::DefaultChannels,
         std::nullopt,
         "B on Twin (default channels)"},
        {"a device of unknown channel count takes any distinct channels",
         std::nullopt,
         "b",
         {planned_bus("b", "B", AudioBusRole::main, "Odd", Channels{300, 2})},
         {discovered("Odd", std::nullopt)},
         {},
         RouteFidelity::Exact,
         Channels{300, 2},
         "B on Odd (301, 3)"},
    };
    for (const auto& c : cases) {
        // Names the row in any failure below. The checks are EXPECTs, so a failing row does not
        // stop the later ones.
        SCOPED_TRACE(c.what);
        const ResolvedRoute route = resolve_bus_route(c.role, c.id, c.buses, c.devices);
        EXPECT_EQ(route.warnings, c.warnings);
        EXPECT_EQ(route.fidelity, c.fidelity);
        // Both sides are optionals, so a route holding an empty list would not equal the expected
        // std::nullopt.
        EXPECT_EQ(route.channel_map, c.channels);
        EXPECT_EQ(route.summary(), c.summary);
        // bus_id tells a bus that fell back to the default device from a route with no bus at all.
        // The first still carries its name and role; the second must carry neither, nor a device
        // name.
        if (route.bus_id) {
            // Relies on bus_id being the id of a bus in this row, as the result of find_if is
            // dereferenced directly. Ids are unique within each row of this table, so the search
            // cannot land on a different bus.
            const auto& planned =
                *std::find_if(c.buses.begin(), c.buses.end(), [&](const AudioBus& b) { return b.id == *route.bus_id; });
            EXPECT_EQ(route.bus_name, planned.name);
            EXPECT_EQ(route.bus_role, planned.role);
        } else {
            EXPECT_EQ(route.bus_name, std::nullopt);
            EXPECT_EQ(route.bus_role, std::nullopt);
            EXPECT_EQ(route.device_name, std::nullopt);
        }
    }
}

// A row names the bus to plan by id and gives the one warning expected about sharing, or
// std::nullopt when the route must come back with no warnings at all.
struct SharedChannelCase {
    const char* what;
    std::string planned;
    std::vector<AudioBus> buses;
    std::optional<RoutingWarning> shared;
};

// The names start with the bus being planned, so the same conflict reads "LTC, Main" or "Main,
// LTC" depending on which bus is asked for. The channel is given counting from 1.
RoutingWarning ltc_on_main_warning(std::string names, int channel) {
    return {Kind::LtcOnMainChannel, RoutingWarningSeverity::Error,
            "Buses " + names + " are planned for channel " + std::to_string(channel) +
                " on the same output device. LTC must not be planned on a channel used by main program audio; this "
                "can send timecode to the audience speakers if the plan is activated."};
}

RoutingWarning shared_channel_warning(std::string names, int channel) {
    return plan_warning(Kind::SharedChannel,
                        "Buses " + names + " are planned for channel " + std::to_string(channel) +
                            " on the same output device. Separate their planned channel assignments to "
                            "avoid accidental summing if routing is activated.");
}

// In the row planning P, channels 0 and 1 are both shared, yet one warning is expected: for the
// lower one, index 0, printed as channel 1. P comes first as the planned bus, then Q and R in list
// order.
TEST(ResolveBusRoute, WarnsOnceAboutTheLowestChannelSharedOnOneDevice) {
    // Has no list, so it claims no channel in the comparison, although it is planned on the same
    // device and stands first in the rows that use it.
    const auto aux_default = planned_bus("aux", "Aux", AudioBusRole::aux, "Desk", std::nullopt);
    const auto main = planned_bus("main", "Main", AudioBusRole::main, "Desk", Channels{0, 1});
    // A single channel keeps the warnings about a missing or multi-channel LTC map out of the rows
    // that plan this bus. It overlaps main at index 1, hence channel 2 in the messages.
    const auto ltc = planned_bus("ltc", "LTC", AudioBusRole::ltc, "Desk", Channels{1});
    // In the row with X and Y, X repeats channel 1 and Y lies beyond Desk's two channels; neither
    // is compared, and their own faults are not reported on main's route. In the last row, Main
    // and Aux share index 0 while Main and LTC share index 1: names and channel come from the
    // lowest, but the LTC overlap further up still makes it the error.
    const SharedChannelCase cases[] = {
        {"LTC on a main channel, behind a bus without a list",
         "ltc",
         {aux_default, main, ltc},
         ltc_on_main_warning("LTC, Main", 2)},
        {"the same seen from the main bus", "main", {aux_default, main, ltc}, ltc_on_main_warning("Main, LTC", 2)},
        {"two aux buses",
         "a1",
         {planned_bus("a1", "A1", AudioBusRole::aux, "Desk", Channels{0}),
          planned_bus("a2", "A2", AudioBusRole::aux, "Desk", Channels{0, 1})},
         shared_channel_warning("A1, A2", 1)},
        {"a bus with an invalid list is passed over",
         "main",
         {main, planned_bus("x", "X", AudioBusRole::ltc, "Desk", Channels{1, 1}),
          planned_bus("y", "Y", AudioBusRole::ltc, "Desk", Channels{5})},
         std::nullopt},
        {"a bus planned on another device is not compared",
         "main",
         {main, planned_bus("x", "X", AudioBusRole::ltc, "Stage", Channels{1})},
         std::nullopt},
        {"a bus with the planned bus's id is not compared",
         "main",
         {main, planned_bus("main", "Main again", AudioBusRole::ltc, "Desk", Channels{1})},
         std::nullopt},
        {"the lowest shared channel, its buses in list order",
         "p",
         {planned_bus("q", "Q", AudioBusRole::aux, "Desk", Channels{1, 0}),
          planned_bus("p", "P", AudioBusRole::aux, "Desk", Channels{1, 0}),
          planned_bus("r", "R", AudioBusRole::aux, "Desk", Channels{0})},
         shared_channel_warning("P, Q, R", 1)},
        {"LTC anywhere among the sharing buses makes it an error",
         "main",
         {main, planned_bus("aux0", "Aux", AudioBusRole::aux, "Desk", Channels{0}), ltc},
         ltc_on_main_warning("Main, Aux", 1)},
    };
    // The two names differ, so no ambiguity warning arises, and two channels are enough for each
    // list planned in these rows. That leaves sharing as the sole source of warnings.
    const std::vector<OutputDeviceInfo> devices{discovered("Desk", 2), discovered("Stage", 2)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ResolvedRoute route = resolve_bus_route(std::nullopt, c.planned, c.buses, devices);
        // Sharing a channel is reported but takes nothing away from the plan, so even the rows
        // with an Error keep an exact route.
        EXPECT_EQ(route.fidelity, RouteFidelity::Exact);
        std::vector<RoutingWarning> expected;
        if (c.shared) expected.push_back(*c.shared);
        EXPECT_EQ(route.warnings, expected);
    }
}

struct ChannelMapCase {
    const char* what;
    Channels channels;
    std::optional<OutputDeviceInfo> device;
    // After the kind come the offending channel as text, counted from 1, and the device's channel
    // count, which is filled in for an out-of-range channel and 0 otherwise. Channel index 5 on a
    // two-channel device gives "6" and 2.
    ChannelMapValidity expected;
};

// Entries are judged in list order. On two channels, {5, 1, 5} fails at its first entry as out of
// range, before 5 comes round again; {1, 1, 5} fails at its second as a repeat, before 5 is
// reached.
TEST(ValidateChannelMapForDevice, TheFirstFailingEntryDecides) {
    using V = ChannelMapValidity::Kind;
    // Holds 0 to 199, which just fits a device of 200 channels. On one of 100 channels the first
    // entry to fail is index 100, reported as "101".
    Channels long_list(200);
    std::iota(long_list.begin(), long_list.end(), std::uint16_t{0});
    Channels long_repeat = long_list;
    // The 200 entries before it are distinct and in range for the 200-channel device, so the check
    // must get to the very last entry to find this repeat.
    long_repeat.push_back(150);
    const ChannelMapCase cases[] = {
        {"empty", {}, discovered("Desk", 2), {V::Empty, "", 0}},
        {"valid", {1, 0}, discovered("Desk", 2), {V::Valid, "", 0}},
        {"repeated", {0, 0}, discovered("Desk", 2), {V::DuplicateChannel, "1", 0}},
        {"out of range before a repeat", {5, 1, 5}, discovered("Desk", 2), {V::ChannelOutOfRange, "6", 2}},
        {"a repeat before out of range", {1, 1, 5}, discovered("Desk", 2), {V::DuplicateChannel, "2", 0}},
        {"no device: any distinct channels", {65535, 9}, std::nullopt, {V::Valid, "", 0}},
        {"no device: repeats still count", {9, 65535, 9}, std::nullopt, {V::DuplicateChannel, "10", 0}},
        {"unknown count", {700}, discovered("Odd", std::nullopt), {V::Valid, "", 0}},
        {"a long list", long_list, discovered("Big", 200), {V::Valid, "", 0}},
        {"a long list repeating at its end", long_repeat, discovered("Big", 200), {V::DuplicateChannel, "151", 0}},
        {"a long list past the device", long_list, discovered("Big", 100), {V::ChannelOutOfRange, "101", 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null pointer stands for no device, which is not the same input as a device whose
        // channel count is unknown; in both, the range check is skipped and repeats are what
        // remains to be found. The pointer refers into the row, which outlives the call.
        EXPECT_EQ(validate_channel_map_for_device(c.channels, c.device ? &*c.device : nullptr), c.expected);
    }
}

}  // namespace
}  // namespace tiberlin::audio
