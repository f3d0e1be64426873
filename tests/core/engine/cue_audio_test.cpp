// A cue's sound through the engine: the start on its bus's route (and every
// way it can fail), the streamed path of the hybrid backend, pause,
// resume and PANIC, the per-tick levels, the bus controls, channel routing
// edits and the streamed sound of video cues.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "audio/route_runtime.hpp"
#include "core/engine/after_unlock.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/channel_mix.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "cue/types/audio_route.hpp"
#include "support/alloc_counter.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/engine_test_view.hpp"
#include "support/media_fixtures.hpp"
#include "support/playback_view.hpp"
#include "support/stream_reading.hpp"
#include "support/thread_joins.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
using Lines = std::vector<std::string>;

// The path stays optional so that a cue with no path at all can be told apart from one whose path
// is an empty string: the engine treats the two differently. The default minute is longer than the
// tests that rely on it ever advance the clock, so no such cue reaches its end by accident.
cue::Cue audio_cue(std::string id, std::optional<std::string> path, std::uint64_t duration = 60'000) {
    cue::Cue c = make_cue(std::move(id), CueType::audio);
    c.file_path = std::move(path);
    c.duration_ms = duration;
    return c;
}

// The sound is unmuted explicitly, since a muted video cue starts no sound and the tests built on
// this helper would have nothing to observe.
cue::Cue video_cue(std::string id, std::string path) {
    cue::Cue c = make_cue(std::move(id), CueType::video);
    c.video_path = std::move(path);
    c.video_muted = false;
    c.duration_ms = 60'000;
    return c;
}

// Drives cues through the engine and reads the outcome from what the test backend recorded:
// `starts` for the calls made, `volumes` for the level a voice is heading to and `gains` for the
// ramp that takes it there. Time moves by hand, so the engine's clock and the backend's ramps have
// to be advanced together.
class CueAudio : public EngineTest {
protected:
    CueAudio() : EngineTest(true) {}
    TestBackend& backend() { return *h.backend_view; }
    // A failed ASSERT in a helper returns from the helper alone; the calling test runs on and may
    // then fail in later checks as well.
    void go(std::string_view id) { ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId(std::string(id)))); }
    // The gain the voice has `ms` from now: the engine updates the levels
    // every `tick_ms` on the way (every 20 ms is its pace while a timecode
    // clock runs) and the mixer ramps to each level it is given.
    float level_after(std::string_view id, std::uint64_t ms, std::uint64_t tick_ms = 20) {
        // In each step the clock and the mixer's ramp move before the engine's update, so the
        // update sees a gain that has already covered the elapsed time. The last step is cut to
        // what is left: 110 ms at a 20 ms tick is five steps of 20 and one of 10.
        for (std::uint64_t done = 0; done < ms;) {
            const std::uint64_t step = std::min(tick_ms, ms - done);
            h.clock->advance(std::chrono::milliseconds(step));
            backend().advance_gains(static_cast<double>(step));
            testing_view(*engine).update_audio_fades();
            done += step;
        }
        // With `ms` at 0 the loop does not run, so this is the single update. No mixer time
        // passes, and the result is the gain exactly as the update itself leaves it.
        if (ms == 0) testing_view(*engine).update_audio_fades();
        // `at` throws for a voice the backend does not know, so a cue that never started fails the
        // test instead of reading as silence.
        return static_cast<float>(backend().gains.at(std::string(id)).now);
    }
};

// A level change is heard in full one ramp later.
constexpr std::uint64_t kRampMs = 110;

// The cue names no bus and still ends up on "master". The backend is not set to stream here, so
// the start goes through `play_routed`, which plays from the file.
TEST_F(CueAudio, AnAudioCueStartsOnItsBusRouteAtItsLevel) {
    cue::Cue c1 = audio_cue("c1", file("c1.wav"));
    c1.volume = 0.5f;
    load({c1});
    go("c1");
    EXPECT_EQ(backend().starts, (Lines{"play_routed c1"}));
    EXPECT_EQ(backend().routes.at("c1"), "master");
    EXPECT_FLOAT_EQ(backend().volumes.at("c1"), 0.5f);
    EXPECT_TRUE(backend().channel_maps.contains("c1"));
    EXPECT_TRUE(testing_view(*engine).playback().playback_active());
    EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
}

TEST_F(CueAudio, AFadeInStartsSilent) {
    cue::Cue c1 = audio_cue("c1", file("c1.wav"));
    c1.fade_in_ms = 500;
    load({c1});
    go("c1");
    // Silent now, and already on its way to the fade's end.
    EXPECT_EQ(backend().gains.at("c1").now, 0.0);
    // The target is the cue's untouched volume of 1.0 and the ramp is as long as the whole fade,
    // so the mixer can carry the fade by itself between ticks.
    EXPECT_EQ(backend().gains.at("c1").target, 1.0);
    EXPECT_EQ(backend().gains.at("c1").ms_left, 500.0);
}

// The voice's gain follows its fade from the voice's own start, however late
// the first tick after GO comes: a tick that comes after the fade's length
// finds the fade done, not a gain still at its start that then jumps.
TEST_F(CueAudio, AFadeInRunsFromTheVoicesStartWithoutAnyTick) {
    struct Case {
        const char* what;
        cue::FadeCurve curve;
        float bus_trim;
        // Times must ascend: the loop advances by `ms - at` in unsigned arithmetic, and a smaller
        // time after a larger one would wrap to a huge step.
        std::vector<std::pair<std::uint64_t, float>> levels;  // (ms from GO, gain), no tick on the way
    };
    // The expected gain is volume x trim x elapsed / fade, held at the end value afterwards. For
    // the linear case 0.8 x 1.0 x 250/1000 = 0.2, and at 1500 ms still 0.8; with the bus at 0.5
    // the halfway value is 0.8 x 0.5 x 0.5 = 0.2.
    const Case cases[] = {
        {"linear", cue::FadeCurve::linear, 1.0f, {{250, 0.2f}, {500, 0.4f}, {1000, 0.8f}, {1500, 0.8f}}},
        {"linear on a trimmed bus", cue::FadeCurve::linear, 0.5f, {{500, 0.2f}, {1500, 0.4f}}},
        // A curve is a straight line to its end until a tick bends it.
        {"exponential", cue::FadeCurve::exponential, 1.0f, {{500, 0.4f}, {1000, 0.8f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cue::Cue c1 = audio_cue("c1", file("c1.wav"));
        c1.volume = 0.8f;
        c1.fade_in_ms = 1000;
        c1.fade_curve = c.curve;
        load({c1});
        // The trim is set before GO so that it is already part of the target the fade's ramp is
        // given, not a later change with a ramp of its own.
        ASSERT_TRUE(testing_view(*engine).set_bus_volume_runtime("master", c.bus_trim));
        go("c1");
        std::uint64_t at = 0;
        for (const auto& [ms, gain] : c.levels) {
            // Clock and mixer advance without `update_audio_fades`, which is why `level_after` is
            // not used here: it would tick on the way.
            h.clock->advance(std::chrono::milliseconds(ms - at));
            backend().advance_gains(static_cast<double>(ms - at));
            at = ms;
            EXPECT_NEAR(backend().gains.at("c1").now, gain, 1e-5) << ms;
        }
        // The late tick finds the fade where the gain already is.
        const float before = static_cast<float>(backend().gains.at("c1").now);
        // This is the first tick after GO. It must leave the gain where the ramp had brought it;
        // any difference would be an audible jump.
        EXPECT_NEAR(level_after("c1", 0), before, 1e-5f);
        EXPECT_NEAR(level_after("c1", kRampMs), 0.8f * c.bus_trim, 1e-5f);
        // One engine serves all the cases, so PANIC clears the voice and the recovery readies the
        // engine for the next case's GO of the same cue id.
        engine->panic();
        ASSERT_TRUE(engine->recover_from_panic());
        ASSERT_TRUE(testing_view(*engine).set_bus_volume_runtime("master", 1.0f));
    }
}

// A cue routed nowhere still runs: it has its timer, but no voice is started and playback does not
// count as active. Compare the cue without a path further down, which does leave playback active.
TEST_F(CueAudio, RouteNoneMakesNoSoundAndLeavesPlaybackInactive) {
    cue::Cue c1 = audio_cue("c1", file("c1.wav"));
    c1.audio_output_route = cue::AudioOutputRoute::none;
    load({c1});
    go("c1");
    EXPECT_TRUE(backend().starts.empty());
    EXPECT_FALSE(testing_view(*engine).playback().playback_active());
    EXPECT_TRUE(has_timer("c1"));
}

// The same routing mistake has two outcomes. For an audio cue the sound is all there is, so the
// cue is stopped with an error; for a video cue the route is reported but the picture, its timer
// and active playback remain.
TEST_F(CueAudio, AnUnknownBusStopsAnAudioCueButLeavesAVideoPicture) {
    cue::Cue c1 = audio_cue("c1", file("c1.wav"));
    c1.audio_bus_id = "nope";
    cue::Cue v1 = video_cue("v1", file("v1.mp4"));
    v1.audio_bus_id = "nope";
    load({c1, v1});
    go("c1");
    // `events()` hands over what arrived since the previous call, so one result is kept for
    // several checks. That is also why the video below expects a count of 1 and not 2 for the
    // route report.
    const Lines seen = events();
    EXPECT_EQ(count(seen, "rt:audio_route_invalid engine | nope: Target bus is not defined or has no binding."), 1u);
    EXPECT_EQ(count(seen, "cue_playback_error c1 Target bus is not defined or has no binding."), 1u);
    EXPECT_EQ(count(seen, "cue_stopped c1"), 1u);
    EXPECT_TRUE(backend().starts.empty());
    EXPECT_FALSE(has_timer("c1"));
    EXPECT_EQ(testing_view(*engine).playback().last_error_cue_id(), CueId("c1"));

    go("v1");
    // The video is taken through both GO and the report that its media has loaded, and the invalid
    // route must be reported once over the two steps together.
    ASSERT_TRUE(engine->report_media_loaded(CueId("v1")));
    const Lines video = events();
    EXPECT_EQ(count_prefix(video, "rt:audio_route_invalid"), 1u);
    EXPECT_EQ(count_prefix(video, "cue_stopped"), 0u);
    EXPECT_EQ(count_prefix(video, "cue_playback_error"), 0u);
    EXPECT_TRUE(has_timer("v1"));
    EXPECT_TRUE(testing_view(*engine).playback().playback_active());
}

// Three ways to have no playable file: a path to a file that is gone, no path, and an empty path.
// The first and the last are errors, while the cue without a path runs silently.
TEST_F(CueAudio, FileProblemsAreReportedAndAMissingPathIsSilent) {
    const std::string gone = file("gone.wav");
    load({audio_cue("c1", gone), audio_cue("c2", std::nullopt), audio_cue("c3", std::string())});
    // Removing the file after the list is loaded means that its absence is first met at GO.
    std::filesystem::remove(gone);
    go("c1");
    EXPECT_EQ(count(events(), "cue_playback_error c1 Audio file does not exist: " + gone), 1u);
    EXPECT_EQ(testing_view(*engine).playback().last_error_cue_id(), CueId("c1"));

    go("c2");
    // The earlier error was taken by the previous `events()` call, so zero here speaks for "c2"
    // alone.
    EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
    EXPECT_TRUE(has_timer("c2"));
    EXPECT_TRUE(testing_view(*engine).playback().playback_active());

    go("c3");
    // An empty string counts as a path that was given, hence an error, unlike the absent path of
    // "c2".
    EXPECT_EQ(count(events(), "cue_playback_error c3 Audio file path is empty"), 1u);
    EXPECT_TRUE(backend().starts.empty());
}

// A start can be refused at the channel mix or at the play call itself. Either way the backend's
// text reaches the event unchanged, and neither a voice nor a timer may stay behind.
TEST_F(CueAudio, ARefusedChannelMixOrStartLeavesNoVoice) {
    cue::Cue c1 = audio_cue("c1", file("c1.wav"));
    load({c1, audio_cue("c2", file("c2.wav"))});
    backend().mix_error = "Mono pan requires the routed audio backend";
    go("c1");
    EXPECT_EQ(count(events(), "cue_playback_error c1 Mono pan requires the routed audio backend"), 1u);
    // The mix error is cleared first, so that the second cue gets past the mix and fails on the
    // play call.
    backend().mix_error.reset();
    backend().play_error = "device gone";
    go("c2");
    EXPECT_EQ(count(events(), "cue_playback_error c2 device gone"), 1u);
    EXPECT_TRUE(backend().playing.empty());
    EXPECT_FALSE(has_timer("c1"));
    EXPECT_FALSE(has_timer("c2"));
}

// Pause and resume take an optional cue id, and no id means every running cue. Each call must show
// in the backend's own set of paused voices, not just in the engine's state.
TEST_F(CueAudio, PauseResumeAndPanicReachTheVoices) {
    load({audio_cue("c1", file("c1.wav")), audio_cue("c2", file("c2.wav"))});
    go("c1");
    go("c2");
    ASSERT_TRUE(engine->pause(CueId("c1")));
    EXPECT_EQ(backend().paused, (std::set<std::string>{"c1"}));
    ASSERT_TRUE(engine->resume(CueId("c1")));
    EXPECT_TRUE(backend().paused.empty());
    ASSERT_TRUE(engine->pause(std::nullopt));
    EXPECT_EQ(backend().paused, (std::set<std::string>{"c1", "c2"}));
    ASSERT_TRUE(engine->resume(std::nullopt));

    // Emptied so that what follows is the work of PANIC alone.
    backend().stopped.clear();
    engine->panic();
    // PANIC silences everything with one call to the backend. The empty `stopped` list proves that
    // it does not go through the voices one by one.
    EXPECT_EQ(backend().stop_all_calls, 1);
    EXPECT_TRUE(backend().stopped.empty());
    EXPECT_TRUE(backend().playing.empty());
    EXPECT_GE(backend().preloads_cleared, 1);
}

// A machine with an output device whose backend cannot be built.
TEST(CueAudioBackend, AFailedBackendIsReportedOnEveryStartAndBuiltOnce) {
    // Built by hand instead of on the fixture, because the backend factory has to be replaced in
    // the environment before the engine takes it over.
    Harness h;
    // With a device present, the failure can come from nowhere but the factory below.
    h.devices->add("Virtual Out", 2, true);
    EngineEnvironment env = h.environment();
    // Declared before the engine, so the counter the factory holds by reference outlives the
    // engine that calls it.
    int built = 0;
    env.audio_backend_factory =
        [&built](const std::optional<std::string>&) -> Result<std::unique_ptr<audio::AudioBackend>> {
        ++built;
        return fail("no sound card");
    };
    Engine engine(std::move(env));
    Outbox outbox = Outbox::attach(engine);
    TempDir dir;
    const std::string path = (dir.path() / "c1.wav").string();
    // The file has to exist, or the start could fail on the missing file instead of the backend.
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // GO.
    std::ofstream(path) << "x";
    cue::Cue c1 = audio_cue("c1", path);
    cue::Cue c2 = audio_cue("c2", path);
    engine.show().edit_cue_list().assign({c1, c2});
    for (const char* id : {"c1", "c2"}) {
        ASSERT_TRUE(testing_view(engine).go_cue_id(CueId(id)));
        std::size_t errors = 0;
        // Draining empties the outbox on every round, so each cue's count covers its own start.
        for (const auto& e : outbox.drain()) {
            if (describe_event(e) ==
                std::string("cue_playback_error ") + id + " Audio player not initialized: no sound card")
                ++errors;
        }
        EXPECT_EQ(errors, 1u) << id;
    }
    // Two starts, one attempt to build: the failure and its reason are remembered and repeated in
    // the second cue's error.
    EXPECT_EQ(built, 1);
}

// ---- The device-stream half of the hybrid and device-stream backends -------

class HybridAudio : public CueAudio {
protected:
    // With streaming on, a file that can be decoded is sent as PCM through
    // `play_streaming_pcm_routed` instead of being handed over as a path.
    HybridAudio() {
        backend().name = "hybrid";
        backend().streaming = true;
        backend().stream_rate = 48000;
    }
    tiberlin::testing::MediaFixtures media{"hybrid"};

    // The frames the voice's stream delivers until its end.
    std::size_t streamed_frames(const std::string& id) {
        // Reading uses the stream up, so this gives the full length once per start. The samples of
        // all channels are counted together, and dividing by the channel count turns them into
        // frames.
        audio::StreamingPcmReader& reader = backend().streams.at(id);
        return tiberlin::testing::read_stream_to_end(reader).size() / reader.config().channels;
    }
};

// The backend is asked for a stream first and plays the file itself when decoding fails. That
// fallback is no error: "c2" holds plain text, still starts, and no playback error is sent. The
// 120,000 frames of "c1" are 2.5 s at 48,000 per second.
TEST_F(HybridAudio, AFileIsStreamedAndAnUndecodableOneFallsBackToFilePlayback) {
    load({audio_cue("c1", media.tone_wav().string()), audio_cue("c2", file("c2.wav", "not audio"))});
    go("c1");
    go("c2");
    EXPECT_EQ(backend().starts, (Lines{"play_streaming_pcm_routed c1", "play_routed c2"}));
    EXPECT_EQ(streamed_frames("c1"), 120'000u);
    EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
}

TEST_F(HybridAudio, AStartDecodesAsMuchOfALongFileAsOfAShortOne) {
    // 1 s and 20 s of stereo: decoded whole, the longer would take 7.7 MB more.
    const auto seconds = [&](const char* name, int length) {
        // One second of stereo at 48 kHz is 96,000 samples. The 20 s file therefore holds
        // 1,920,000 floats of 4 bytes, or 7.68 MB.
        return media.wav_float(name, 48000, 2, std::vector<float>(static_cast<std::size_t>(length) * 96'000, 0.25f))
            .string();
    };
    load({audio_cue("short", seconds("short.wav", 1)), audio_cue("long", seconds("long.wav", 20))});
    std::size_t bytes[2] = {};
    for (int i = 0; i < 2; ++i) {
        // A new counter for each round limits the measurement to one GO. Whatever is allocated
        // once at the very first start falls to the short file, so it cannot be held against the
        // long one.
        const tiberlin::testing::ThreadAllocations during_go;
        go(i == 0 ? "short" : "long");
        bytes[i] = during_go.bytes();
    }
    EXPECT_EQ(backend().starts, (Lines{"play_streaming_pcm_routed short", "play_streaming_pcm_routed long"}));
    // The 256 KiB of slack allows for small differences between the two starts, yet is far below
    // the 7.68 MB that decoding the long file whole would need.
    EXPECT_LT(bytes[1], bytes[0] + 256 * 1024) << bytes[0] << " then " << bytes[1];
    // Read after the measurement, so this decoding is not counted. 20 s x 48,000 shows that the
    // cheap start still delivers the entire file.
    EXPECT_EQ(streamed_frames("long"), 960'000u);
}

// ---- Levels ------------------------------------------------------------------

struct FadeCase {
    // Describes one cue's fades and the levels expected along its timeline. The times must ascend,
    // since the test advances by the unsigned difference between neighbours.
    const char* what;
    cue::FadeCurve curve;
    std::uint64_t fade_in_ms, fade_out_ms, duration_ms;
    bool loop;
    std::vector<std::pair<std::uint64_t, float>> levels;  // (ms from start, volume)
};

TEST_F(CueAudio, FadesFollowTheCueTimeline) {
    // At half its time the exponential fade-in is at 0.8 x 0.5 x 0.5 = 0.2, where the linear one
    // is at 0.4. A 2 s fade-out on a 10 s cue starts at 8000 ms, so 9000 is halfway: 0.4. A
    // looping cue has no end to fade towards and stays at 0.8. The 20 s fade-out is cut to the
    // cue's 10 s, giving 0.4 at 5000; uncut it would be at 0.2 there.
    const FadeCase cases[] = {
        {"linear fade-in", cue::FadeCurve::linear, 1000, 0, 60'000, false, {{500, 0.4f}, {1000, 0.8f}}},
        {"exponential fade-in", cue::FadeCurve::exponential, 1000, 0, 60'000, false, {{500, 0.2f}}},
        {"fade-out towards the end",
         cue::FadeCurve::linear,
         0,
         2000,
         10'000,
         false,
         {{7000, 0.8f}, {8000, 0.8f}, {9000, 0.4f}}},
        {"no fade-out when looping", cue::FadeCurve::linear, 0, 2000, 10'000, true, {{9000, 0.8f}}},
        {"a fade-out longer than the cue", cue::FadeCurve::linear, 0, 20'000, 10'000, false, {{5000, 0.4f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cue::Cue c1 = audio_cue("c1", file("c1.wav"), c.duration_ms);
        c1.volume = 0.8f;
        c1.fade_curve = c.curve;
        c1.fade_in_ms = c.fade_in_ms;
        c1.fade_out_ms = c.fade_out_ms;
        c1.audio_loop = c.loop;
        load({c1});
        go("c1");
        // A tick at the GO itself.
        level_after("c1", 0);
        // At each tick the gain is the fade's value there. A curve is
        // followed by straight ramps aimed one ramp ahead, which run up to
        // volume x (ramp / fade)^2 ahead of it: under 0.01 here.
        const float tolerance = c.curve == cue::FadeCurve::exponential ? 0.012f : 1e-5f;
        std::uint64_t at = 0;
        // `level_after` takes a span, while the table holds times from the start, so each step
        // passes the distance from the previous entry.
        for (const auto& [ms, volume] : c.levels) {
            EXPECT_NEAR(level_after("c1", ms - at), volume, tolerance) << ms;
            at = ms;
        }
        engine->panic();
        ASSERT_TRUE(engine->recover_from_panic());
    }
}

// Takes one voice through everything that scales its level. The order matters: each step starts
// from the level the one before left, and the bus is brought back to 1.0 and unmuted before the
// stop fades are measured.
TEST_F(CueAudio, StopFadesBusMuteAndNonFiniteTrimsGiveTheirLevels) {
    cue::Cue c1 = audio_cue("c1", file("c1.wav"));
    c1.volume = 0.8f;
    load({c1});
    go("c1");
    // The engine's own timer is taken by reference, because the stop fades at the end are set up
    // by writing its phase, start and length directly.
    CueTimer& timer = PlaybackTestView::timer(testing_view(*engine).playback(), CueId("c1"));
    EXPECT_NEAR(level_after("c1", 10), 0.8f, 1e-6f);

    // A bus change is a ramp: the new level is the voice's target at once,
    // the gain has not jumped, and one ramp later it is there.
    ASSERT_TRUE(testing_view(*engine).set_bus_volume_runtime("master", 0.5f));
    // `volumes` holds the target, already 0.8 x 0.5 = 0.4, while `gains` still shows the 0.8 being
    // heard.
    EXPECT_NEAR(backend().volumes.at("c1"), 0.4f, 1e-6f);
    EXPECT_NEAR(backend().gains.at("c1").now, 0.8, 1e-6);
    EXPECT_NEAR(level_after("c1", kRampMs), 0.4f, 1e-6f);
    // A trim that is not a number counts as silence. Passed on as it is, it would turn every gain
    // multiplied by it into NaN too.
    ASSERT_TRUE(testing_view(*engine).set_bus_volume_runtime("master", std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(backend().volumes.at("c1"), 0.0f);
    EXPECT_EQ(level_after("c1", kRampMs), 0.0f);
    ASSERT_TRUE(testing_view(*engine).set_bus_volume_runtime("master", 1.0f));
    // The refused change of an unknown bus must leave this voice alone, which the level below
    // confirms.
    EXPECT_EQ(testing_view(*engine).set_bus_volume_runtime("nope", 1.0f), fail("Bus not found: nope"));
    EXPECT_NEAR(level_after("c1", kRampMs), 0.8f, 1e-6f);

    ASSERT_TRUE(engine->set_bus_mute("master", true));
    // Mute also arrives as a ramp and reaches zero after it. The second check ticks once more, to
    // show that a later update does not bring the level back.
    EXPECT_EQ(level_after("c1", kRampMs), 0.0f);
    EXPECT_EQ(level_after("c1", 10), 0.0f);
    ASSERT_TRUE(engine->set_bus_mute("master", false));
    // Unmuting returns to 0.8, so the mute is kept apart from the bus volume and does not
    // overwrite it.
    EXPECT_NEAR(level_after("c1", kRampMs), 0.8f, 1e-6f);

    // A stop fade of a second, from a tick at its start, follows its line.
    timer.phase = CuePhase::fading_out;
    // The fade is measured from this moment, so after 250 ms three quarters are left, 0.8 x 0.75 =
    // 0.6, and after another 500 ms one quarter, 0.2.
    timer.fade_started_at = h.clock->now_mono();
    timer.fade_ms = 1000;
    EXPECT_NEAR(level_after("c1", 0), 0.8f, 1e-6f);
    EXPECT_NEAR(level_after("c1", 250), 0.6f, 1e-5f);
    EXPECT_NEAR(level_after("c1", 500), 0.2f, 1e-5f);
    // One of no length is silent at once.
    timer.fade_started_at = h.clock->now_mono();
    // A length of zero leaves no span to divide the elapsed time by, so it has to be handled as a
    // fade already finished. No mixer time passes in the check, so the gain must drop without a
    // ramp.
    timer.fade_ms = 0;
    EXPECT_EQ(level_after("c1", 0), 0.0f);
}

// A bus change on a steady level arrives in a straight line one ramp later,
// however often the levels are updated meanwhile: a ramp restarted at every
// update would only creep towards it, the more slowly the more often the
// tick runs.
TEST_F(CueAudio, ABusChangeIsHeardInFullOneRampLaterAtAnyTickPace) {
    // The paces run from far more updates than one ramp needs to a tick almost as long as the 110
    // ms ramp.
    for (const std::uint64_t tick_ms : {1u, 20u, 100u}) {
        SCOPED_TRACE(tick_ms);
        cue::Cue c1 = audio_cue("c1", file("c1.wav"));
        c1.volume = 0.8f;
        load({c1});
        // The previous round left the bus at 0.5, and the trim belongs to the engine rather than
        // to the cue.
        ASSERT_TRUE(testing_view(*engine).set_bus_volume_runtime("master", 1.0f));
        go("c1");
        EXPECT_NEAR(level_after("c1", 300, tick_ms), 0.8f, 1e-6f);

        ASSERT_TRUE(testing_view(*engine).set_bus_volume_runtime("master", 0.5f));
        // Half of the ramp is 55 ms, where a straight line from 0.8 to 0.4 is at 0.6. A ramp
        // restarted at each update would lag behind this.
        const float midway = level_after("c1", kRampMs / 2, tick_ms);
        EXPECT_NEAR(midway, 0.6f, 0.01f);
        // Written as the remainder, so that both parts add up to exactly one ramp whatever its
        // length.
        EXPECT_NEAR(level_after("c1", kRampMs - kRampMs / 2, tick_ms), 0.4f, 1e-6f);
        // Ticks after the ramp must neither move the level on nor start it again.
        EXPECT_NEAR(level_after("c1", 300, tick_ms), 0.4f, 1e-6f);
        engine->panic();
        ASSERT_TRUE(engine->recover_from_panic());
    }
}

// The saved bus settings change and make the project dirty, but a fader move adds no journal
// entry, as the unchanged count shows.
TEST_F(CueAudio, BusControlsClampMarkTheShowDirtyAndRecordNothing) {
    const std::size_t journal = engine->show().journal().status().count;
    ASSERT_TRUE(engine->set_bus_volume("master", 1.5f));
    EXPECT_EQ(engine->show().audio_buses().front().volume, 1.0f);
    ASSERT_TRUE(engine->set_bus_volume("master", -0.2f));
    EXPECT_EQ(engine->show().audio_buses().front().volume, 0.0f);
    // Infinity is not clamped to the upper limit of 1.0 as 1.5 was: the call succeeds and the
    // volume ends at 0, like the NaN trim on a running voice.
    ASSERT_TRUE(engine->set_bus_volume("master", std::numeric_limits<float>::infinity()));
    EXPECT_EQ(engine->show().audio_buses().front().volume, 0.0f);
    EXPECT_TRUE(engine->show().project_dirty());
    EXPECT_EQ(engine->show().journal().status().count, journal);
    EXPECT_EQ(engine->set_bus_volume("nope", 1.0f), fail("Bus not found: nope"));
    EXPECT_EQ(engine->set_bus_mute("nope", true), fail("Bus not found: nope"));
}

// ---- Channel routing ------------------------------------------------------------

cue::AudioChannelRoute mono_pan(std::int16_t pan, std::int16_t gain_db = 0) {
    cue::AudioChannelRoute r;
    // The route itself leads to output 0, the left side of the pan, while the mix names output 1
    // as the right side.
    r.source_channel = 0;
    r.destination_channel = 0;
    r.gain_db = gain_db;
    r.mix = cue::AudioChannelMix{};
    r.mix->pan = pan;
    r.mix->pan_right_channel = 1;
    return r;
}

// One half of a stereo link: source and output share a number, and the partner is the other half.
// A valid link takes two of these that name each other with the same settings.
cue::AudioChannelRoute stereo_member(std::uint16_t source, std::uint16_t partner, std::int16_t pan) {
    cue::AudioChannelRoute r;
    r.source_channel = source;
    r.destination_channel = source;
    r.mix = cue::AudioChannelMix{};
    r.mix->stereo_partner = partner;
    r.mix->pan = pan;
    return r;
}

// A mono pan of -100 to +100 is spread over a quarter turn, with the cosine for the left output
// and the sine for the right. The centre is 45 degrees, 0.7071 on both sides, so the summed power
// stays the same wherever the pan stands.
TEST(ChannelMix, GainsAndPanSendsFollowTheConstantPowerLaw) {
    using Routes = std::vector<cue::AudioChannelRoute>;
    auto gains = build_channel_gains(Routes{mono_pan(0)});
    ASSERT_TRUE(gains);
    EXPECT_EQ(*gains, (std::vector<float>{0.70710677f}));
    // The right side of a mono pan is a separate send, kept per source channel as the output it
    // goes to and its gain.
    EXPECT_EQ(build_channel_right(Routes{mono_pan(0)}),
              (std::vector<std::optional<audio::MonoPanEntry>>{audio::MonoPanEntry{1, 0.70710677f}}));

    // Hard right is 90 degrees: nothing is left on the route's own output and the send carries the
    // full level.
    EXPECT_EQ(*build_channel_gains(Routes{mono_pan(100)}), (std::vector<float>{0.0f}));
    EXPECT_EQ(build_channel_right(Routes{mono_pan(100)}).at(0)->partner_gain, 1.0f);

    // Balance on a linked pair only turns down the side it moves away from. At +50 the left is at
    // the cosine of 45 degrees, 0.7071, and the right stays at 1.0 rather than rising.
    EXPECT_EQ(*build_channel_gains(Routes{stereo_member(0, 1, 50), stereo_member(1, 0, 50)}),
              (std::vector<float>{0.70710677f, 1.0f}));

    cue::AudioChannelRoute third;
    third.source_channel = 2;
    third.destination_channel = 5;
    third.muted = true;
    cue::AudioChannelRoute inverted;
    inverted.source_channel = 0;
    inverted.mix = cue::AudioChannelMix{};
    inverted.mix->polarity_inverted = true;
    // Results are placed by source channel, not in the order of the routes. Source 0 is inverted
    // to -1, source 1 has no route and keeps 1, and the muted source 2 is 0 although it was listed
    // first.
    EXPECT_EQ(*build_channel_gains(Routes{third, inverted}), (std::vector<float>{-1.0f, 1.0f, 0.0f}));
    // Sources without a route stay unmapped, and a muted one keeps its output: muting works
    // through the gain alone.
    EXPECT_EQ(build_channel_map(Routes{third}),
              (std::optional<audio::SourceChannelMap>{{std::nullopt, std::nullopt, 5}}));
    EXPECT_EQ(build_channel_map(Routes{}), std::nullopt);
    EXPECT_EQ(*build_channel_gains(std::nullopt), std::vector<float>{});
}

TEST(ChannelMix, RoutesOutsideTheRulesAreRefusedWithTheirReason) {
    using Routes = std::vector<cue::AudioChannelRoute>;
    // Panned, but with neither a stereo partner nor a right output, so there is nowhere for the
    // other half of the signal to go.
    cue::AudioChannelRoute lone_pan;
    lone_pan.mix = cue::AudioChannelMix{};
    lone_pan.mix->pan = 10;
    cue::AudioChannelRoute same_outputs = mono_pan(0);
    same_outputs.mix->pan_right_channel = 0;
    cue::AudioChannelRoute wide_pan = mono_pan(101);
    // Names its partner correctly but has a pan of 20 against the partner's 0, which breaks the
    // rule that a link shares its settings.
    cue::AudioChannelRoute unshared = stereo_member(1, 0, 20);
    cue::AudioChannelRoute both = stereo_member(0, 1, 0);
    both.mix->pan_right_channel = 3;
    // A null reason marks routes that must be accepted. The pairs 12 and 13, -60 and -61 show that
    // both gain limits are themselves allowed.
    const std::pair<Routes, const char*> cases[] = {
        {{mono_pan(0, 12)}, nullptr},
        {{mono_pan(0, -60)}, nullptr},
        {{mono_pan(0, 13)}, "Channel gain must be between -60 and +12 dB"},
        {{mono_pan(0, -61)}, "Channel gain must be between -60 and +12 dB"},
        {{wide_pan}, "Pan must be between -100 and +100"},
        {{lone_pan}, "Choose a stereo output pair before panning a mono channel"},
        {{same_outputs}, "Mono pan requires two distinct mapped outputs"},
        {{stereo_member(0, 1, 0)}, "Stereo partner is missing"},
        {{stereo_member(0, 1, 0), unshared}, "Stereo links must be reciprocal with shared gain, mute and balance"},
        {{stereo_member(0, 0, 0)}, "Stereo links must be reciprocal with shared gain, mute and balance"},
        {{both, stereo_member(1, 0, 0)}, "Stereo balance cannot also use mono pan routing"},
    };
    for (const auto& [routes, error] : cases) {
        auto gains = build_channel_gains(routes);
        if (!error) {
            EXPECT_TRUE(gains) << gains.error();
        } else {
            EXPECT_EQ(gains, fail(error));
        }
    }
}

// A routing edit has to pass the checks before anything changes. It then reaches the cue list, the
// backend's voices and the journal, while a refused or empty-handed edit leaves the journal count
// where it was.
TEST_F(CueAudio, RoutingEditsAreCheckedAppliedLiveAndJournaled) {
    load({audio_cue("c1", file("c1.wav"))});
    using Routes = std::vector<cue::AudioChannelRoute>;
    ASSERT_TRUE(engine->cue_update_audio_channel_map(CueId("c1"), Routes{mono_pan(0)}));
    EXPECT_EQ(count(events(), "cue_list_updated"), 1u);
    EXPECT_EQ(engine->get_cue(CueId("c1"))->audio_channel_map, (std::optional<Routes>{{mono_pan(0)}}));
    EXPECT_EQ(backend().channel_gains.at("c1"), (std::vector<float>{0.70710677f}));
    // The cue's preview voice has an id of its own and is given the same gains, so a preview
    // sounds like the cue.
    EXPECT_TRUE(backend().channel_gains.contains("_preview_c1"));
    EXPECT_TRUE(backend().channel_maps.contains("c1"));
    // The count after the first accepted edit is the baseline for all that follows.
    const std::size_t journal = engine->show().journal().status().count;

    // The same routing again changes nothing.
    ASSERT_TRUE(engine->cue_update_audio_channel_map(CueId("c1"), Routes{mono_pan(0)}));
    EXPECT_EQ(engine->show().journal().status().count, journal);
    // No value means "leave the routing as it is" and succeeds without an entry. The empty list at
    // the end of the test is what removes it.
    EXPECT_TRUE(engine->cue_update_audio_channel_map(CueId("c1"), std::nullopt));
    EXPECT_EQ(engine->show().journal().status().count, journal);

    // The bus has outputs 0 and 1, so a right side on output 2 is one too far. The route is valid
    // in itself; it fails against the bus the cue plays on.
    cue::AudioChannelRoute beyond = mono_pan(0);
    beyond.mix->pan_right_channel = 2;
    EXPECT_EQ(engine->cue_update_audio_channel_map(CueId("c1"), Routes{beyond}),
              fail("Mono pan output exceeds the selected bus channel count"));
    EXPECT_EQ(engine->cue_update_audio_channel_map(CueId("c1"), Routes{mono_pan(0, 13)}),
              fail("Channel gain must be between -60 and +12 dB"));
    EXPECT_EQ(engine->cue_update_audio_channel_map(CueId("zz"), Routes{}), fail("Cue not found"));
    EXPECT_EQ(engine->show().journal().status().count, journal);

    // An empty list removes the routing.
    ASSERT_TRUE(engine->cue_update_audio_channel_map(CueId("c1"), Routes{}));
    EXPECT_EQ(engine->get_cue(CueId("c1"))->audio_channel_map, std::nullopt);
    // Exactly one new entry also proves that the calls in between had left the routing in place,
    // as there was still something to remove.
    EXPECT_EQ(engine->show().journal().status().count, journal + 1);
}

// Moving a channel to another output without gain or mix can be stored with no backend to ask. A
// pan needs one that can carry it out, so it is refused.
TEST(CueAudioBackend, WithoutABackendOnlyANeutralRoutingIsAccepted) {
    Harness h;
    h.devices->add("Virtual Out", 2, true);
    Engine engine(h.environment());
    engine.show().edit_cue_list().assign({audio_cue("c1", std::nullopt)});
    cue::AudioChannelRoute neutral;
    neutral.destination_channel = 1;
    EXPECT_TRUE(engine.cue_update_audio_channel_map(CueId("c1"), std::vector{neutral}));
    EXPECT_EQ(engine.cue_update_audio_channel_map(CueId("c1"), std::vector{mono_pan(0)}),
              fail("Audio backend is unavailable"));
}

// ---- Video sound -------------------------------------------------------------------

class VideoSound : public CueAudio {
protected:
    // Turns streaming on because a video cue's sound reaches the backend as decoded PCM and never
    // as a file.
    VideoSound() { backend().streaming = true; }
    tiberlin::testing::MediaFixtures media{"video-sound"};
    // Counts the threads feeding video sound. It can be zero while `streamed` is still true: a
    // paused cue keeps its sound but not its worker.
    std::size_t workers() const { return AudioOutputsTestView::video_sound_workers(engine->outputs().audio()); }
    bool streamed(std::string_view id) const { return engine->outputs().audio().sounds_video(CueId(std::string(id))); }
    // Sound needs both steps: GO starts the cue, and the report that its media has loaded follows,
    // as in a real run.
    void start_video(std::string_view id) {
        go(id);
        ASSERT_TRUE(engine->report_media_loaded(CueId(std::string(id))));
    }
};

// A worker lives only while the sound runs. Pause ends it and resume makes a new one with a new
// backend start, so the number of starts tells whether a step really restarted the stream.
TEST_F(VideoSound, PauseJoinsTheWorkerAndResumeOrSeekStartsOneAgain) {
    cue::Cue v1 = video_cue("v1", media.video_with_sound().string());
    v1.start_offset_ms = 100;
    load({v1});
    start_video("v1");
    EXPECT_EQ(workers(), 1u);
    EXPECT_EQ(backend().starts, (Lines{"play_streaming_pcm_routed v1"}));
    EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);

    ASSERT_TRUE(engine->pause(CueId("v1")));
    EXPECT_EQ(workers(), 0u);
    EXPECT_TRUE(streamed("v1"));
    // A seek while paused waits for the resume.
    ASSERT_TRUE(engine->seek_cue(CueId("v1"), 300));
    EXPECT_EQ(workers(), 0u);
    EXPECT_TRUE(streamed("v1"));
    // Still the first start: the seek has changed the position without touching the backend.
    EXPECT_EQ(backend().starts.size(), 1u);
    ASSERT_TRUE(engine->resume(CueId("v1")));
    EXPECT_EQ(workers(), 1u);
    EXPECT_EQ(backend().starts.size(), 2u);

    // A seek while running replaces the worker; a second start too.
    ASSERT_TRUE(engine->seek_cue(CueId("v1"), 500));
    EXPECT_EQ(workers(), 1u);
    testing_view(*engine).start_audio_playback(CueId("v1"));
    EXPECT_EQ(workers(), 1u);
    // The first start, the resume, the seek while running and the repeated start make four, with
    // never more than one worker left after each.
    EXPECT_EQ(backend().starts.size(), 4u);

    engine->panic();
    EXPECT_EQ(workers(), 0u);
    EXPECT_FALSE(streamed("v1"));
}

TEST_F(VideoSound, TheSoundArrivesAtTheRateTheBackendPlaysStreamsAt) {
    // The fixture's sound is 48 kHz: a 44.1 kHz device gets it resampled,
    // a backend that names no rate gets it as it is.
    load({video_cue("v1", media.video_with_sound().string()), video_cue("v2", media.video_with_sound().string())});
    // The rate is read when a sound starts, so changing it between the two starts gives each cue
    // its own.
    backend().stream_rate = 44100;
    start_video("v1");
    backend().stream_rate.reset();
    start_video("v2");
    EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
    // Checked before `at`, so that a missing stream ends the test with a readable failure instead
    // of an exception.
    ASSERT_EQ(backend().streams.count("v1"), 1u);
    ASSERT_EQ(backend().streams.count("v2"), 1u);
    EXPECT_EQ(backend().streams.at("v1").config().sample_rate, 44100u);
    EXPECT_EQ(backend().streams.at("v2").config().sample_rate, 48000u);
}

// The failed sound is reported as a playback error, but the cue is not stopped: its timer stays,
// and no worker or stream entry is left behind.
TEST_F(VideoSound, AVideoWhoseSoundFailsPlaysItsPictureOn) {
    load({video_cue("v1", media.video_without_sound().string())});
    start_video("v1");
    const Lines seen = events();
    // Compared by prefix, because the rest of the message is the reason given by the decoder.
    EXPECT_EQ(count_prefix(seen, "cue_playback_error v1 Video audio could not be decoded: "), 1u);
    EXPECT_EQ(count_prefix(seen, "cue_stopped"), 0u);
    EXPECT_TRUE(has_timer("v1"));
    EXPECT_EQ(workers(), 0u);
    EXPECT_FALSE(streamed("v1"));
}

// Both videos end without a worker, but for different reasons: the first wanted sound the backend
// cannot stream and says so, the second is muted and must not even produce that error.
TEST_F(VideoSound, ABackendWithoutStreamsSaysSoAndAMutedVideoStartsNothing) {
    backend().streaming = false;
    cue::Cue muted = video_cue("v2", media.video_with_sound().string());
    muted.video_muted = true;
    load({video_cue("v1", media.video_with_sound().string()), muted});
    start_video("v1");
    EXPECT_EQ(count(events(),
                    "cue_playback_error v1 Video audio could not be decoded: Video audio streaming is not "
                    "supported by the active audio backend (fake). Enable the DEVIO backend or disable "
                    "FFmpeg video audio.. Video will play without sound."),
              1u);
    go("v2");
    EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
    EXPECT_EQ(workers(), 0u);
}

// Two workers run side by side, and ending one cue must take away its own worker and leave the
// other running.
TEST_F(VideoSound, StoppingOrDeletingTheCueEndsItsWorker) {
    load({video_cue("v1", media.video_with_sound().string()), video_cue("v2", media.video_with_sound().string())});
    start_video("v1");
    start_video("v2");
    EXPECT_EQ(workers(), 2u);
    ASSERT_TRUE(engine->stop(CueId("v1")));
    EXPECT_EQ(workers(), 1u);
    ASSERT_TRUE(engine->cue_delete(CueId("v2")));
    EXPECT_EQ(workers(), 0u);
}

// A worker's thread may be in a read of a file that hangs: every way its
// cue's sound ends or restarts cancels it under the lock, and the joiner
// joins it once the lock's holder has let go (here: when the test takes
// what the holder leaves).
TEST_F(VideoSound, EveryWayTheSoundEndsLeavesItsWorkerToTheJoinerOnceTheLockIsLetGo) {
    // `workers_left` is counted right after the action: 1 where the sound restarts and a new
    // worker has replaced the old, 0 where it ends.
    struct Case {
        const char* name;
        std::function<void(Engine&)> act;
        std::size_t workers_left;
    };
    const std::vector<Case> cases = {
        {"pause", [](Engine& e) { ASSERT_TRUE(e.pause(CueId("v1"))); }, 0},
        {"seek", [](Engine& e) { ASSERT_TRUE(e.seek_cue(CueId("v1"), 500)); }, 1},
        {"started again", [](Engine& e) { testing_view(e).start_audio_playback(CueId("v1")); }, 1},
        {"stop", [](Engine& e) { ASSERT_TRUE(e.stop(CueId("v1"))); }, 0},
        {"stop all", [](Engine& e) { ASSERT_TRUE(e.stop(std::nullopt)); }, 0},
        {"delete", [](Engine& e) { ASSERT_TRUE(e.cue_delete(CueId("v1"))); }, 0},
        {"panic", [](Engine& e) { e.panic(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded anew for every case, since one of the actions deletes the cue.
        load({video_cue("v1", media.video_with_sound().string())});
        start_video("v1");
        ASSERT_EQ(workers(), 1u);
        // Clears whatever the start left to be done after the lock, so that the joins counted
        // below belong to the action.
        engine->take_after_unlock().finish();

        std::vector<std::string> under_lock;
        {
            // Watches for joins during the action alone. The result is copied out before the
            // watcher goes out of scope.
            const tiberlin::testing::ThreadJoins joins;
            c.act(*engine);
            under_lock = joins.seen();
        }
        EXPECT_EQ(under_lock, std::vector<std::string>{});
        EXPECT_EQ(workers(), c.workers_left);
        // Must exist before the leftovers are finished, as the joiner may join the thread as soon
        // as it is handed over.
        const tiberlin::testing::EveryJoin joins;
        engine->take_after_unlock().finish();
        // The join happens on the joiner's own thread, so the count is not settled until that
        // thread is idle.
        engine->outputs().audio().joiner()->wait_idle();
        EXPECT_EQ(joins.made_by("stream-joiner").size(), 1u) << "the ended worker joined once let go";
        (void)engine->recover_from_panic();
        // After a seek or a second start a replacement worker is still running. It is ended here
        // and handed on below, so the next case begins with none.
        ASSERT_TRUE(engine->stop(std::nullopt));
        engine->take_after_unlock().finish();
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
