// The machine's MIDI. CI machines (and most containers) have no ALSA
// sequencer: there every client creation must fail with a text and nothing
// may crash or print. Where a sequencer exists the calls must simply work.

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/midi/midi_system.hpp"

namespace tiberlin::platform::midi {
namespace {

bool sequencer_present() {
#if defined(__APPLE__)
    return true;
#else
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
#endif
}

TEST(SystemMidi, ClientsFailWithATextOrListTheirPorts) {
    auto system = system_midi();
    ASSERT_NE(system, nullptr);
    auto output = system->create_output_client("Tiberlin test");
    auto input = system->create_input_client("Tiberlin test");
    if (!sequencer_present()) {
        ASSERT_FALSE(output.has_value());
        EXPECT_NE(output.error().find("ALSA sequencer unavailable"), std::string::npos) << output.error();
        ASSERT_FALSE(input.has_value());
        EXPECT_FALSE(input.error().empty());
        // The watch waits for an API to appear.
        EXPECT_TRUE(system->watch_setup("Tiberlin test", [](std::uint32_t) {}).has_value());
        return;
    }
    ASSERT_TRUE(output.has_value()) << output.error();
    ASSERT_TRUE(input.has_value()) << input.error();
    for (std::size_t i = 0, n = (*output)->port_count(); i < n; ++i) (void)(*output)->port_name(i);
    EXPECT_FALSE((*output)->port_name((*output)->port_count()).has_value());
    EXPECT_FALSE((*output)->connect((*output)->port_count() + 5, "nowhere").has_value());
}

}  // namespace
}  // namespace tiberlin::platform::midi
