// Actor voice tracks and the cue preview through the engine: which tracks
// start with the show, the preview or by hand; where a track joins its cue
// and follows its seeks; the rows the front end reads and their ends; and
// the preview's start, stop fade, pause, cursor and natural end.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "audio/bus.hpp"
#include "audio/synthetic.hpp"
#include "core/actor_voice_tracks/actor_voice_tracks.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/state/engine_status.hpp"
#include "core/state/views.hpp"
#include "cue/types/actor_voice_track.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/cue_preview_view.hpp"
#include "support/engine_test_view.hpp"
#include "support/media_fixtures.hpp"
#include "support/playback_view.hpp"
#include "timecode/ltc_test_output_status.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::ActorVoiceTrackActivationPolicy;
using cue::ActorVoiceTrackMode;
using cue::CueId;
using cue::CueStatus;
using cue::CueType;
using Lines = std::vector<std::string>;

// Sets only what every test has to choose. Trims, offsets, fades, gain and policy keep their
// defaults until a test changes them on the returned track.
cue::ActorVoiceTrack track(std::string id, std::string path, ActorVoiceTrackMode mode) {
    cue::ActorVoiceTrack t;
    t.id = std::move(id);
    t.file_path = std::move(path);
    t.mode = mode;
    return t;
}

// 10 ms of a 1 kHz tone.
audio::SyntheticSignalRequest short_test_signal() {
    audio::SyntheticSignalRequest request;
    request.kind = audio::SyntheticSignalKind::Test;
    request.sample_rate = 48'000;
    request.channels = 1;
    request.duration_ms = 10;
    return request;
}

class VoiceTracks : public EngineTest {
protected:
    VoiceTracks() : EngineTest(true) {}
    TestBackend& backend() { return *h.backend_view; }

    // The default length of 100 s is far beyond what the clock is advanced in these tests, so a
    // cue does not run out unless a test gives it a shorter duration.
    cue::Cue audio_cue(std::string id, std::uint64_t duration = 100'000) {
        cue::Cue c = make_cue(std::move(id), CueType::audio);
        c.file_path = file("main.wav");
        c.duration_ms = duration;
        return c;
    }
    // A WAV file that lasts exactly `ms`.
    std::string timed_file(std::string name, int ms) { return media.wav_u8(name, 8000, 1, ms * 8).string(); }
    const std::vector<ActorVoiceTrackRuntime>& rows() { return engine->outputs().audio().voice_tracks().rows(); }
    // Gives null when the track has no row. The pointer goes into the engine's own vector, so look
    // the row up again after any call that may add, drop or replace rows, as the tests do.
    const ActorVoiceTrackRuntime* row(std::string_view track_id) {
        for (const auto& r : rows())
            if (r.track_id == track_id) return &r;
        return nullptr;
    }
    // Track voices are keyed cue#track, so the '#' separates them from the start of the cue
    // itself. The backend's log is not cleared between calls: the result holds all track starts so
    // far, in order.
    std::vector<std::string> started_tracks() {
        std::vector<std::string> out;
        for (const auto& s : backend().starts)
            if (s.find('#') != std::string::npos) out.push_back(s);
        return out;
    }

    tiberlin::testing::MediaFixtures media{"voice-tracks"};
};

TEST_F(VoiceTracks, EachModeStartsWithItsOwnParent) {
    cue::Cue c1 = audio_cue("c1");
    c1.actor_voice_tracks = {track("show", file("s.wav"), ActorVoiceTrackMode::show_enabled),
                             track("rehearsal", file("r.wav"), ActorVoiceTrackMode::rehearsal_only),
                             track("hand", file("m.wav"), ActorVoiceTrackMode::manual)};
    load({c1});

    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("c1")));
    // Of the three tracks only the show_enabled one starts on GO; the rehearsal and manual tracks
    // stay silent.
    EXPECT_EQ(started_tracks(), (Lines{"play_routed c1#show"}));
    // The same row must also reach the published state. Both ASSERTs guard the indexing that
    // follows.
    const json::Value state = state_value(*engine);
    const json::Value* published = state.find("actor_voice_track_runtime");
    ASSERT_NE(published, nullptr);
    ASSERT_EQ(published->as_array()->size(), 1u);
    EXPECT_EQ(*member((*published->as_array())[0], "track_id").as_string(), "show");
    // The row carries the instance id of the cue's current run, which ties the track to that run
    // and not just to the cue.
    EXPECT_EQ(row("show")->instance_id, testing_view(*engine).cue_timer(CueId("c1"))->instance_id);

    // The preview takes the cue out of the show; its own tracks start.
    ASSERT_TRUE(engine->preview_start(CueId("c1"), std::nullopt));
    // The first entry is left over from GO; only the rehearsal track is new. One remaining row
    // shows that the show track's row went away with the show run.
    EXPECT_EQ(started_tracks(), (Lines{"play_routed c1#show", "play_routed c1#rehearsal"}));
    ASSERT_EQ(rows().size(), 1u);
    // Built from the cue id and a running number of previews; the next preview of c1 would end in
    // _2.
    EXPECT_EQ(rows()[0].instance_id, "_preview_c1_1");

    // No show run of c1 is left at this point, so the manual track joins the preview. Its row
    // stands beside that of the rehearsal track, which makes two.
    ASSERT_TRUE(engine->activate_actor_voice_track(CueId("c1"), "hand"));
    EXPECT_EQ(started_tracks().back(), "play_routed c1#hand");
    EXPECT_EQ(rows().size(), 2u);

    // The two refusals differ: a known cue without such a track names the track, an unknown cue
    // names the cue.
    EXPECT_EQ(engine->activate_actor_voice_track(CueId("c1"), "t9").error(), "Track not found: t9");
    EXPECT_EQ(engine->activate_actor_voice_track(CueId("c9"), "hand").error(), "Cue not found: c9");
    engine->deactivate_actor_voice_track(CueId("c1"), "hand");
    EXPECT_EQ(row("hand"), nullptr);
    EXPECT_FALSE(backend().playing.contains("c1#hand"));
}

TEST_F(VoiceTracks, AJoinedTrackFollowsItsCuesPositionAndSeeks) {
    cue::Cue c1 = audio_cue("c1");
    // The file lasts exactly 60 s, which the remaining time below depends on. The track enters
    // 2000 ms into the cue and skips the first 500 ms of its file.
    cue::ActorVoiceTrack t = track("t", timed_file("t.wav", 60'000), ActorVoiceTrackMode::manual);
    t.start_offset_ms = 2000;
    t.start_trim_ms = 500;
    cue::ActorVoiceTrack b = t;
    b.id = "b";
    // Track b equals t except for this policy, so any difference between their start positions
    // comes from it.
    b.activation_policy = ActorVoiceTrackActivationPolicy::start_from_beginning;
    c1.actor_voice_tracks = {t, b};
    load({c1});
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("c1")));
    advance(12'000);

    ASSERT_TRUE(engine->activate_actor_voice_track(CueId("c1"), "t"));
    // At cue position 12'000 the track has been due for 12'000 - 2000 = 10'000 ms, which is its
    // playhead. The file position adds the trim: 10'500. What remains is 60'000 - 10'500 = 49'500.
    EXPECT_EQ(backend().start_offsets.at("c1#t"), 10'500u);
    EXPECT_EQ(row("t")->playhead_ms, 10'000u);
    EXPECT_EQ(row("t")->remaining_ms, 49'500u);
    EXPECT_EQ(row("t")->status, CueStatus::running);
    ASSERT_TRUE(engine->activate_actor_voice_track(CueId("c1"), "b"));
    // Start from the beginning ignores how far the cue has come: only the 500 ms trim is applied.
    EXPECT_EQ(backend().start_offsets.at("c1#b"), 500u);

    ASSERT_TRUE(engine->seek_cue(CueId("c1"), 20'000));
    // For b the file position is the cue position plus the trim, 20'000 + 500, without taking off
    // the start offset. For t the offset counts: 20'000 - 2000 + 500 = 18'500. Since b is sought
    // last, the seek of t has to be searched for in the log.
    EXPECT_EQ(backend().seeks.back(), (std::pair<std::string, std::uint64_t>{"c1#b", 20'500}));
    const auto joined = std::find(backend().seeks.begin(), backend().seeks.end(),
                                  std::pair<std::string, std::uint64_t>{"c1#t", 18'500});
    EXPECT_NE(joined, backend().seeks.end());
    EXPECT_EQ(row("t")->playhead_ms, 18'000u);

    // Activating a playing track again starts it anew: one row.
    ASSERT_TRUE(engine->activate_actor_voice_track(CueId("c1"), "t"));
    EXPECT_EQ(std::count_if(rows().begin(), rows().end(), [](const auto& r) { return r.track_id == "t"; }), 1);

    // The fade update moves the rows with the cue.
    advance(1000);
    // The second activation joined at the cue's position of 20'000 again, so the playhead was
    // 18'000; one more second on the clock makes it 19'000. The rows move only when this update
    // runs, not when the clock does.
    testing_view(*engine).update_audio_fades();
    EXPECT_EQ(row("t")->playhead_ms, 19'000u);
    EXPECT_EQ(row("t")->elapsed_ms, 19'000u);
    EXPECT_FLOAT_EQ(backend().volumes.at("c1#t"), 1.0f);
}

TEST_F(VoiceTracks, AFailedTrackShowsInItsRowAndTheCuePlaysOn) {
    cue::Cue c1 = audio_cue("c1");
    // Only the path is formed and no file is written there, so the start of this track has to
    // fail.
    const std::string missing = (dir.path() / "gone.wav").string();
    cue::ActorVoiceTrack muted = track("muted", file("m.wav"), ActorVoiceTrackMode::show_enabled);
    muted.mute = true;
    c1.actor_voice_tracks = {track("gone", missing, ActorVoiceTrackMode::show_enabled), muted};
    load({c1});
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("c1")));

    EXPECT_EQ(phase("c1"), CuePhase::running);
    ASSERT_NE(row("gone"), nullptr);
    // A failed start keeps its row, with the reason in it, so that the front end can show it. The
    // cue itself goes on running.
    EXPECT_EQ(row("gone")->status, CueStatus::error);
    EXPECT_EQ(row("gone")->error_message, "Support file not found: " + missing);
    // Muting does not keep a track from starting: it has a voice, at volume 0, and can be paused
    // and resumed like the others.
    EXPECT_EQ(backend().volumes.at("c1#muted"), 0.0f);

    ASSERT_TRUE(engine->pause(CueId("c1")));
    EXPECT_EQ(row("muted")->status, CueStatus::paused);
    // Pausing changes the status of tracks that play. The failed one has to keep its error, or the
    // reason would vanish from view on the first pause.
    EXPECT_EQ(row("gone")->status, CueStatus::error);
    EXPECT_TRUE(backend().paused.contains("c1#muted"));
    ASSERT_TRUE(engine->resume(CueId("c1")));
    EXPECT_EQ(row("muted")->status, CueStatus::running);

    ASSERT_TRUE(engine->stop(CueId("c1")));
    // A stop fade keeps the rows until the cue is gone.
    advance(10'000);
    // Moving the clock alone ends nothing; the timers have to be processed for the stop to finish
    // and the rows to go.
    testing_view(*engine).process_timers();
    EXPECT_FALSE(has_timer("c1"));
    EXPECT_TRUE(rows().empty());
}

TEST_F(VoiceTracks, UndoAndPanicLeaveNoTrackRowsNorTestSignals) {
    cue::Cue c1 = audio_cue("c1");
    c1.actor_voice_tracks = {track("t", file("t.wav"), ActorVoiceTrackMode::show_enabled)};
    load({c1});
    // Gives the undo below a change to take back while the cue plays.
    ASSERT_TRUE(
        engine->update_audio_buses({audio::AudioBus::make("master", "Master"), audio::AudioBus::make("b2", "Second")}));
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("c1")));
    audio::SyntheticSignalRequest test = short_test_signal();
    // A test signal belongs to no cue and has no row, so it needs its own check in both halves of
    // this test.
    ASSERT_TRUE(testing_view(*engine).start_synthetic_signal_for_test(test));
    ASSERT_EQ(rows().size(), 1u);

    ASSERT_TRUE(engine->undo());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(engine->outputs().audio().synthetic_voices().empty());
    // The published copy is checked as well as the engine's rows, since the front end would
    // otherwise go on showing a track that no longer plays.
    EXPECT_TRUE(engine->published_state().actor_voice_track_runtime.empty());

    // PANIC silences every voice at once; the rows go with their cues.
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("c1")));
    ASSERT_TRUE(testing_view(*engine).start_synthetic_signal_for_test(test));
    ASSERT_EQ(rows().size(), 1u);
    engine->panic();
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(engine->outputs().audio().synthetic_voices().empty());
}

TEST_F(VoiceTracks, TrackLevelsFadeInOutAndWithTheCuesStopFade) {
    // The level is worked out from the track's fields and the numbers passed in, so nothing has to
    // be played here.
    cue::ActorVoiceTrack t = track("t", "", ActorVoiceTrackMode::manual);
    t.fade_in_ms = 1000;
    t.fade_out_ms = 2000;
    t.gain_db = 12.0f;  // beyond 2.0: held there
    // Halfway through the 1000 ms fade-in: 0.5 times the held gain of 2.0. The hold comes before
    // the fade; 12 dB is about 3.98, and fading that first would give nearly 2.0 here.
    EXPECT_FLOAT_EQ(track_level(t, 500, 10'000, std::nullopt), 1.0f);
    EXPECT_FLOAT_EQ(track_level(t, 5000, 10'000, std::nullopt), 2.0f);
    // With 1000 ms left of 10'000 the 2000 ms fade-out is half done, so 0.5 * 2.0 = 1.0.
    EXPECT_FLOAT_EQ(track_level(t, 9000, 10'000, std::nullopt), 1.0f);
    // Outside both of the track's own fades, the cue's stop fade multiplies in: 0.25 * 2.0 = 0.5.
    EXPECT_FLOAT_EQ(track_level(t, 5000, 10'000, 0.25f), 0.5f);
    // With a fade-in the voice has to begin silent, or it would be heard at full level until the
    // first fade update.
    EXPECT_FLOAT_EQ(track_starting_level(t), 0.0f);
    // A gain that is not a number gives silence instead of passing NaN on to the backend as a
    // volume.
    t.gain_db = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ(track_level(t, 5000, 10'000, std::nullopt), 0.0f);
    EXPECT_EQ(track_voice_key("c1", "t"), "c1#t");
}

class Preview : public VoiceTracks {
protected:
    // Draining empties the outbox, so each call reports only what happened since the last one, and
    // the events filtered out are lost too. Kept are preview events, stops and aborts, which are
    // the ones whose order matters here.
    std::vector<std::string> preview_events() {
        std::vector<std::string> out;
        for (const auto& e : outbox.drain()) {
            const std::string line = describe_event(e);
            if (line.starts_with("cue_preview") || line.starts_with("cue_stopped") || line.starts_with("rt:cue_abor"))
                out.push_back(line);
        }
        return out;
    }
};

TEST_F(Preview, PreviewingACueInTheShowStopsItFirst) {
    load({audio_cue("c1")});
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("c1")));
    // Throws away the events of the load and the GO, so that the next list starts with the
    // preview.
    events();
    ASSERT_TRUE(engine->preview_start(CueId("c1"), std::nullopt));
    // The order is the point: the show run is stopped and reported as aborted by the operator
    // before the preview is announced.
    EXPECT_EQ(preview_events(), (Lines{"cue_stopped c1", "rt:cue_aborted operator c1", "cue_preview_started c1"}));
    EXPECT_FALSE(has_timer("c1"));
    EXPECT_TRUE(backend().playing.contains("_preview_c1"));
    EXPECT_EQ(backend().volumes.at("_preview_c1"), 1.0f);

    ASSERT_TRUE(engine->preview_start(CueId("c1"), 3000));
    // Restarting a preview of the same cue reports a new start and no stop for the one it
    // replaces. The instance number goes up to 2, while the voice key stays _preview_c1.
    EXPECT_EQ(preview_events(), (Lines{"cue_preview_started c1"}));
    EXPECT_EQ(engine->outputs().audio().preview().instance_id(), "_preview_c1_2");
    EXPECT_EQ(CuePreviewTestView::start_offset_ms(engine->outputs().audio().preview()), 3000u);
    EXPECT_EQ(backend().start_offsets.at("_preview_c1"), 3000u);
}

TEST_F(Preview, StopFadesOutThenEnds) {
    load({audio_cue("c1")});
    // Nothing is previewed yet; pause and seek refuse, whereas a stop in that state succeeds.
    EXPECT_EQ(engine->preview_pause().error(), "No preview active");
    EXPECT_EQ(engine->preview_seek(10).error(), "No preview active");
    ASSERT_TRUE(engine->preview_start(CueId("c1"), std::nullopt));
    events();
    ASSERT_TRUE(engine->preview_stop());
    EXPECT_EQ(events(), (Lines{"cue_preview_fade_out_started c1"}));
    EXPECT_EQ(CuePreviewTestView::fade_ms(engine->outputs().audio().preview()), 2000u);
    // Once the fade runs, neither pause nor resume may hold it up.
    EXPECT_EQ(engine->preview_pause().error(), "Preview is fading out");
    EXPECT_EQ(engine->preview_resume().error(), "Preview is fading out");
    // The engine must be asked to wake within 100 ms, otherwise the fade would move in coarse
    // steps or not at all.
    EXPECT_LE(testing_view(*engine).next_timer_deadline_ms(), 100u);

    advance(500);
    testing_view(*engine).process_timers();
    // 500 of 2000 ms have passed, a quarter of the fade, so the volume is 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(backend().volumes.at("_preview_c1"), 0.75f);
    // 500 + 1500 reaches the full 2000 ms: the fade is over, and the stop is reported exactly
    // once.
    advance(1500);
    testing_view(*engine).process_timers();
    EXPECT_EQ(count(events(), "cue_preview_stopped c1"), 1u);
    EXPECT_EQ(engine->outputs().audio().preview().status(), PreviewStatus::stopped);
    EXPECT_FALSE(backend().playing.contains("_preview_c1"));
}

TEST_F(Preview, PausedPreviewStopsAtOnceAndSeeksStayPaused) {
    load({audio_cue("c1")});
    ASSERT_TRUE(engine->preview_start(CueId("c1"), std::nullopt));
    ASSERT_TRUE(engine->preview_pause());
    ASSERT_TRUE(engine->preview_seek(4000));
    // The seek must not set a paused preview playing; only the playhead moves.
    EXPECT_TRUE(backend().paused.contains("_preview_c1"));
    EXPECT_EQ(engine->outputs().audio().preview().playhead_ms(), 4000u);
    events();
    ASSERT_TRUE(engine->preview_stop());
    // A paused preview makes no sound that could fade, so there is no fade-out event, just the
    // stop.
    EXPECT_EQ(events(), (Lines{"cue_preview_stopped c1"}));
    // Nothing previewed: the stop still succeeds.
    ASSERT_TRUE(engine->preview_stop());
    EXPECT_TRUE(events().empty());
}

TEST_F(Preview, TheCursorStaysWithinTheCuesDuration) {
    // A duration of 0 sets no upper bound, which is why a cursor at 1'000'000 is accepted for c2
    // below.
    cue::Cue open = audio_cue("c2", 0);
    cue::Cue memo = make_cue("m1", CueType::memo);
    cue::Cue blank = audio_cue("c3");
    // A path of nothing but white space counts as no media.
    blank.file_path = " \t";
    load({audio_cue("c1", 10'000), open, memo, blank});
    // The bound is exclusive: for 10'000 ms of audio, 10'000 is refused and 9999 is the last
    // position allowed.
    EXPECT_EQ(engine->preview_set_cursor(CueId("c1"), 10'000).error(),
              "Preview cursor position 10000 exceeds audio duration 10000 ms");
    ASSERT_TRUE(engine->preview_set_cursor(CueId("c1"), 9999));
    EXPECT_EQ(events(), (Lines{"cue_preview_seeked c1"}));
    EXPECT_EQ(engine->outputs().audio().preview().cursor_ms(), 9999u);
    EXPECT_TRUE(engine->preview_set_cursor(CueId("c2"), 1'000'000));
    EXPECT_EQ(engine->preview_set_cursor(CueId("m1"), 0).error(), "Preview cursor requires an audio cue: m1");
    EXPECT_EQ(engine->preview_set_cursor(CueId("c3"), 0).error(), "Preview cursor requires audio media: c3");
    EXPECT_EQ(engine->preview_set_cursor(CueId("c9"), 0).error(), "Unknown cue: c9");

    // With the cue previewed the same request seeks the preview.
    ASSERT_TRUE(engine->preview_start(CueId("c1"), std::nullopt));
    ASSERT_TRUE(engine->preview_seek_or_set_cursor(CueId("c1"), 5000));
    // The backend received a seek, so the request went to the playing voice and did not just move
    // the stored cursor.
    EXPECT_EQ(backend().seeks.back(), (std::pair<std::string, std::uint64_t>{"_preview_c1", 5000}));
}

TEST_F(Preview, APreviewEndsNaturallyNearItsEnd) {
    load({audio_cue("c1", 10'000)});
    ASSERT_TRUE(engine->preview_start(CueId("c1"), std::nullopt));
    events();
    // The position reported by the backend decides, not the clock, which is never advanced here.
    // With a duration of 10'000 the preview counts as ended from 9950 on, 50 ms before the end;
    // 9949 still plays.
    backend().positions["_preview_c1"] = 9949;
    testing_view(*engine).check_preview_completion();
    EXPECT_EQ(engine->outputs().audio().preview().status(), PreviewStatus::playing);
    backend().positions["_preview_c1"] = 9950;
    testing_view(*engine).check_preview_completion();
    EXPECT_EQ(events(), (Lines{"cue_preview_stopped c1"}));
    EXPECT_EQ(engine->outputs().audio().preview().status(), PreviewStatus::stopped);
    // The playhead stays where the preview ended and does not return to 0.
    EXPECT_EQ(engine->outputs().audio().preview().playhead_ms(), 9950u);
}

TEST_F(Preview, StartRefusals) {
    cue::Cue memo = make_cue("m1", CueType::memo);
    cue::Cue silent = audio_cue("c2");
    silent.file_path.reset();
    load({audio_cue("c1"), memo, silent});
    EXPECT_EQ(engine->preview_start(CueId("c9"), std::nullopt).error(), "Cue not found");
    EXPECT_EQ(engine->preview_start(CueId("m1"), std::nullopt).error(), "Preview only supports audio cues");
    EXPECT_EQ(engine->preview_start(CueId("c2"), std::nullopt).error(), "No audio file path");
    // c1 is a valid cue with a file, so this refusal comes from the backend itself. After it no
    // cue may be left marked as previewed.
    backend().play_error = "device gone";
    EXPECT_EQ(engine->preview_start(CueId("c1"), std::nullopt).error(), "Preview play failed: device gone");
    EXPECT_FALSE(engine->outputs().audio().preview().cue_id());
}

TEST_F(Preview, ARefusalWithoutAPlayerLeavesTheShowCuePlaying) {
    load({audio_cue("c1")});
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("c1")));
    events();
    // Its voices stay where they are: only the engine loses its player.
    std::unique_ptr<audio::AudioBackend> kept = AudioOutputsTestView::take_backend(engine->outputs().audio());
    EXPECT_EQ(engine->preview_start(CueId("c1"), std::nullopt).error(), "Audio player not available");
    // The missing player has to be noticed before the show cue is stopped. The cue keeps its
    // timer, no event goes out and no preview number is used up.
    EXPECT_TRUE(has_timer("c1"));
    EXPECT_TRUE(preview_events().empty());
    EXPECT_EQ(CuePreviewTestView::sequence(engine->outputs().audio().preview()), 0u);
    // backend() is a plain pointer to this object, so it is handed back to the engine before the
    // local owner goes out of scope.
    AudioOutputsTestView::install_backend(engine->outputs().audio(), std::move(kept));
}

TEST_F(Preview, TestSignalsReplaceTheirKindAndStopAllEndsThem) {
    audio::SyntheticSignalRequest test = short_test_signal();
    auto first = testing_view(*engine).start_synthetic_signal_for_test(test);
    auto second = testing_view(*engine).start_synthetic_signal_for_test(test);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // The ids share everything before the last underscore and differ only in what follows it. A
    // second signal of the same kind stops the first, so a single voice is left.
    EXPECT_EQ(first->substr(0, first->rfind('_')), second->substr(0, second->rfind('_')));
    EXPECT_EQ(first->substr(0, first->rfind('_')), "_synthetic_test");
    EXPECT_NE(std::find(backend().stopped.begin(), backend().stopped.end(), *first), backend().stopped.end());
    EXPECT_EQ(engine->outputs().audio().synthetic_voices().size(), 1u);
    EXPECT_TRUE(engine->outputs().audio().synthetic_voices().contains(*second));

    // Reuses the request with only the kind changed. The refusal must leave the running test
    // signal for the stop below to end.
    test.kind = audio::SyntheticSignalKind::Click;
    EXPECT_EQ(testing_view(*engine).start_synthetic_signal_for_test(test).error(),
              "Synthetic click playback is not enabled in this slice");
    // A stop without a cue id ends everything, test signals included, even though no cue is
    // playing.
    ASSERT_TRUE(engine->stop(std::nullopt));
    EXPECT_TRUE(engine->outputs().audio().synthetic_voices().empty());
}

TEST(EngineVoiceCensus, NullWithoutABackend) {
    Harness h;
    // This harness is used as it comes, and the engine it makes has no audio backend. The census
    // is then null and a test signal is refused with an error.
    auto engine = h.make();
    EXPECT_TRUE(engine->debug_voice_census().is_null());
    audio::SyntheticSignalRequest test = short_test_signal();
    EXPECT_EQ(testing_view(*engine).start_synthetic_signal_for_test(test).error(), "Audio backend not available");
}

TEST(EngineOutputDevice, ASwitchWaitsForPlaybackAndTheLtcTestAndKeepsTheOldBackendOnFailure) {
    Harness h;
    h.devices->add("Virtual Out", 2, true);
    h.devices->add("Monitor Out", 2, false);
    EngineEnvironment env = h.environment();
    // The factory below captures this log and the refuse flag by reference. Both are declared
    // before the engine, so they outlive it.
    std::vector<std::optional<std::string>> asked;
    bool refuse = false;
    env.audio_backend_factory =
        [&](const std::optional<std::string>& name) -> Result<std::unique_ptr<audio::AudioBackend>> {
        asked.push_back(name);
        if (refuse) return fail("device busy");
        return std::unique_ptr<audio::AudioBackend>(std::make_unique<TestBackend>());
    };
    Engine engine(std::move(env));
    const audio::AudioBackend* first = engine.outputs().audio().backend();
    ASSERT_NE(first, nullptr);

    cue::Cue c1 = make_cue("c1", CueType::memo);
    engine.show().edit_cue_list().assign({c1});
    // A cue in its post-wait makes no sound but still counts as playback, so the switch is
    // refused.
    testing_view(engine).playback().timers().start_run(
        CueId("c1"), timer_at(h.clock->now_mono(), CuePhase::post_waiting, 0, 0, 10'000));
    EXPECT_EQ(engine.set_output_device("Monitor Out").error(), "Stop all playback before switching output device");
    // The paused timer gets past the playback check, so the running LTC test is what blocks the
    // next attempt.
    PlaybackTestView::timer(testing_view(engine).playback(), CueId("c1")).phase = CuePhase::paused;
    engine.outputs().ltc().start_test(timecode::LtcTestOutputStatus{}, {"_synthetic_ltc_1", std::nullopt}, 5000);
    EXPECT_EQ(engine.set_output_device("Monitor Out").error(), "Stop LTC test output before switching output device");
    (void)engine.outputs().ltc().stop_test();
    refuse = true;
    EXPECT_EQ(engine.set_output_device("Monitor Out").error(), "device busy");
    // The old backend may be given up only once the new one exists. After the failure it is still
    // the same object, and no device is recorded as selected.
    EXPECT_EQ(engine.outputs().audio().backend(), first);
    EXPECT_FALSE(engine.selected_output_device());

    refuse = false;
    // A failure noted earlier has to be cleared by a successful switch, or the engine would go on
    // reporting it against the new backend.
    AudioOutputsTestView::set_backend_failure(engine.outputs().audio(), "old failure");
    ASSERT_TRUE(engine.set_output_device("Monitor Out"));
    EXPECT_NE(engine.outputs().audio().backend(), nullptr);
    EXPECT_FALSE(engine.outputs().audio().backend_failure());
    EXPECT_EQ(engine.selected_output_device(), "Monitor Out");
    EXPECT_EQ(engine.list_output_devices().selected_device_name, "Monitor Out");
    EXPECT_EQ(asked.back(), "Monitor Out");

    // A name the inventory does not hold is refused before any backend is
    // made: the device and the backend stay.
    const audio::AudioBackend* current = engine.outputs().audio().backend();
    const std::size_t asked_before = asked.size();
    // The second name differs from a listed device only in its letter case, so names are matched
    // exactly.
    for (const char* absent : {"Nope", "monitor out", ""}) {
        EXPECT_EQ(engine.set_output_device(std::string(absent)).error(),
                  fmt::format("Selected output device '{}' not found", absent));
    }
    // An unchanged count proves that the factory was not called for any of these names.
    EXPECT_EQ(asked.size(), asked_before);
    EXPECT_EQ(engine.outputs().audio().backend(), current);
    EXPECT_EQ(engine.selected_output_device(), "Monitor Out");
    // The default device is always there to go back to.
    ASSERT_TRUE(engine.set_output_device(std::nullopt));
    // Going back to the default leaves no name selected, which is also how the engine began.
    EXPECT_FALSE(engine.selected_output_device());
}

}  // namespace
}  // namespace tiberlin::core::testing
