// An output device that goes away under a playing cue (its stream's error
// callback says so, as a JACK server's shutdown or an unplugged card does):
// the engine's next tick logs it at error level, raises it, ends the cue
// with an error that names the device and reports the backend as not ready;
// a GO that needs the device fails with the same error; once the device is
// back and reopened that is announced and GO plays again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/diag_tap.hpp"
#include "audio/routed_devio_backend.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "engine_fixture.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/capture_sink.hpp"
#include "support/engine_test_view.hpp"
#include "support/media_fixtures.hpp"
#include "support/show_document_view.hpp"
#include "support/virtual_audio_rig.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;

TEST(LostOutput, ADeviceLostUnderACueEndsItFailsItsGoAndIsAnnouncedWhenBack) {
    tiberlin::testing::VirtualAudioRig rig;
    audio::diag_tap::Tap tap{std::nullopt};
    tiberlin::testing::MediaFixtures media{"lost-output"};
    const std::string sound = media.wav_float("tone.wav", 48000, 2, std::vector<float>(2 * 48000 * 4, 0.25f)).string();
    Harness h;
    h.devices->add("Out", 2, true);
    // Started on a backend that opens, then given the routed one on the rig.
    (void)h.with_backend();
    std::unique_ptr<Engine> engine = h.make();
    Outbox outbox = Outbox::attach(*engine);
    auto made = audio::RoutedDevioAudioBackend::new_with_device(rig.host(), std::nullopt, tap);
    ASSERT_TRUE(made.has_value()) << made.error();
    audio::RoutedDevioAudioBackend& routed = **made;
    AudioOutputsTestView::install_backend(engine->outputs().audio(), std::move(*made));

    cue::Cue a = make_cue("a", cue::CueType::audio);
    a.file_path = sound;
    a.duration_ms = 4000;
    engine->show().edit_cue_list().assign(std::vector<cue::Cue>{a});
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();
    const auto events = [&] {
        std::vector<std::string> out;
        for (const auto& e : outbox.drain()) out.push_back(describe_event(e));
        return out;
    };
    const auto status = [&] { return engine->outputs().audio().backend_status(); };
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("a")));
    ASSERT_TRUE(routed.is_playing("a"));
    (void)events();

    // Nothing is lost: the tick reports nothing.
    testing_view(*engine).report_lost_outputs();
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(status().is_ready());

    const std::string lost = "Audio output device 'Out' was lost: Virtual device 'Out' went away";
    const diagnostics::ScopedCapture log;
    ASSERT_EQ(rig.host()->fail_streams("Out", "Virtual device 'Out' went away"), 1u);
    testing_view(*engine).report_lost_outputs();
    const std::vector<std::string> seen = events();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "rt:endpoint_disconnected engine | " + lost), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "cue_playback_error a " + lost), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "cue_stopped a"), seen.end());
    EXPECT_EQ(testing_view(*engine).cue_timer(CueId("a")), nullptr);
    EXPECT_EQ(status(), audio::AudioBackendStatus::failed(lost));
    EXPECT_TRUE(log->contains(diagnostics::Level::err, lost));
    // Reported once, not at every tick.
    testing_view(*engine).report_lost_outputs();
    EXPECT_TRUE(events().empty());

    // A GO that needs the device, still away, fails with the loss.
    rig.host()->set_unplugged("Out", true);
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("a")));
    const std::vector<std::string> refused = events();
    EXPECT_NE(std::find(refused.begin(), refused.end(), "cue_playback_error a " + lost), refused.end())
        << ::testing::PrintToString(refused);
    EXPECT_FALSE(routed.is_playing("a"));

    // Back: reopened, announced, ready, and GO sounds on it.
    rig.host()->set_unplugged("Out", false);
    EXPECT_EQ(routed.reopen_lost_outputs(), 1u);
    testing_view(*engine).report_lost_outputs();
    const std::vector<std::string> back = events();
    EXPECT_NE(std::find(back.begin(), back.end(), "rt:endpoint_connected engine | Audio output device 'Out' is back"),
              back.end())
        << ::testing::PrintToString(back);
    EXPECT_TRUE(status().is_ready());
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("a")));
    EXPECT_TRUE(routed.is_playing("a"));
    // The file is decoded on a thread of its own: pumped until it sounds.
    bool sounded = false;
    for (int i = 0; i < 500 && !sounded; ++i) {
        const std::vector<float> heard = rig.pump(480);
        sounded = std::any_of(heard.begin(), heard.end(), [](float x) { return x > 0.2f; });
        if (!sounded) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(sounded);
}

}  // namespace
}  // namespace tiberlin::core::testing
