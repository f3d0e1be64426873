// The machine's audio through RtAudio. CI machines (and most containers)
// have no sound card: there the host lists no devices, has no default
// output and prints nothing, where RtAudio alone would answer a default of
// 0 and ALSA would complain on standard error. Where devices exist every
// query must answer without throwing.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/devio/devio.hpp"

namespace tiberlin::platform::devio {
namespace {

bool sound_cards_present() {
#if defined(__APPLE__)
    return true;
#else
    return std::filesystem::exists("/dev/snd");
#endif
}

TEST(SystemAudioHost, ListsWhatTheMachineHasWithoutThrowingOrPrinting) {
    auto host = system_host();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(system_host(), host);
    ::testing::internal::CaptureStderr();
    auto devices = host->devices();
    auto fallback = host->default_output_device();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(devices.has_value()) << devices.error().message;

    if (!sound_cards_present()) {
        EXPECT_TRUE(devices->empty());
        EXPECT_EQ(fallback, nullptr);
        EXPECT_EQ(printed, "");
        return;
    }
    for (auto& device : *devices) {
        (void)device->description();
        if (!device->supports_output()) continue;
        (void)device->supported_output_configs();
        if (auto config = device->default_output_config()) {
            EXPECT_EQ(config->sample_format, SampleFormat::F32);
            EXPECT_GT(config->channels, 0u);
        }
    }
}

}  // namespace
}  // namespace tiberlin::platform::devio
