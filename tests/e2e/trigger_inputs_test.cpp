// The trigger inputs through the real binary: started once with the server,
// every listener off by default, and a machine without MIDI still serves.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"

namespace tiberlin::e2e {
namespace {

TEST(TriggerInputsProcess, StartsTheManagerOnceAndServesWithoutMidi) {
    EngineProcess engine;
    ASSERT_TRUE(engine.wait_for_log("Trigger input manager initialized (listeners disabled by default)"))
        << engine.stderr_text();
    // Without a MIDI API the watch still starts and waits for one, and says
    // what it watches here.
    EXPECT_TRUE(engine.wait_for_log("MIDI setup-change watcher active on ALSA sequencer and JACK"))
        << engine.stderr_text();
    EXPECT_EQ(engine.request(1, "engine.ping"), reply(1, R"("pong")"));
    const std::string log = engine.stderr_text();
    EXPECT_EQ(count_of(log, "Trigger input manager initialized"), 1U) << log;
    // Nothing in the log names another platform's MIDI or audio.
    for (const char* elsewhere : {"CoreMIDI", "CoreAudio", "macos"})
        EXPECT_EQ(log.find(elsewhere), std::string::npos) << elsewhere << "\n" << log;
    // Nothing was enabled, so no listener tried to start.
    EXPECT_EQ(log.find("input listener failed to start"), std::string::npos) << log;
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
