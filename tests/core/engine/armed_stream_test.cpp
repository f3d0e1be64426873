// The armed audio cue's stream, prepared ahead by the preload thread: its
// GO looks at no file and plays from the cue's start; every other start,
// and one whose file changed since arming, goes the way it always went; a
// stream no GO took goes with the arming, its file closed.

#include "core/engine/outputs/armed_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "armed_fixture.hpp"
#include "audio/diag_tap.hpp"
#include "audio/routed_devio_backend.hpp"
#include "audio/streaming.hpp"
#include "core/actor_voice_tracks/actor_voice_tracks.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/backend_open.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "engine_fixture.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/capture_sink.hpp"
#include "support/engine_test_view.hpp"
#include "support/file_looks.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_work_view.hpp"
#include "support/playback_view.hpp"
#include "support/read_gate.hpp"
#include "support/show_document_view.hpp"
#include "support/stream_reading.hpp"
#include "support/thread_joins.hpp"
#include "support/virtual_audio_rig.hpp"
#include "util/joiner.hpp"
#include "variables/conditions.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
namespace fs = std::filesystem;

constexpr int kRate = 48000;

class ArmedCueStream : public ArmedCueTest {
protected:
    ArmedCueStream() : ArmedCueTest(kRate) {}

    tiberlin::testing::MediaFixtures media{"armed"};
    const std::string sound = media.wav_float("ramp.wav", kRate, 1, ramp_samples(0.0f)).string();


    // GO of `id`, with the paths GO looked at.
    std::vector<std::string> go_looking(std::string_view id) {
        std::vector<std::string> looked;
        const tiberlin::testing::FileLooks looks([&](std::string_view path) { looked.emplace_back(path); });
        EXPECT_TRUE(testing_view(*engine).go_cue_id(CueId(std::string(id))));
        return looked;
    }
};

// The stream made ahead is the one GO starts: no stat, no open, no decoder
// of the file under the lock, and every frame from the cue's start.
TEST_F(ArmedCueStream, GoOfTheArmedCueTakesItsStreamAndLooksAtNoFile) {
    load({audio_cue("a", sound, 250)});
    arm_and_prepare("a");
    ASSERT_TRUE(held().held_for(CueId("a")));

    EXPECT_EQ(go_looking("a"), std::vector<std::string>{});
    EXPECT_EQ(backend().starts, std::vector<std::string>{"play_streaming_pcm_routed a"});
    EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
    EXPECT_FALSE(held().held_for(CueId("a")));
    EXPECT_EQ(streamed("a"), ramp_from(0.0f, 250));
}

// A GO moves the arming on to the next cue, and the tick after it prepares
// that cue's stream: a show run by GO alone has each GO's sound ready.
TEST_F(ArmedCueStream, TheCueAGoArmsNextIsPreparedByTheTick) {
    load({audio_cue("a", sound, 0), audio_cue("b", sound, 500)});
    arm_and_prepare("a");
    ASSERT_TRUE(engine->go().has_value());
    ASSERT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("b"));
    testing_view(*engine).take_in_job_results();
    take_in_preloads();
    ASSERT_TRUE(held().held_for(CueId("b")));

    EXPECT_EQ(go_looking("b"), std::vector<std::string>{});
    EXPECT_EQ(streamed("b"), ramp_from(0.0f, 500));
}

// Arming looks at no file under the lock: the preload thread finds out
// what is there, and nothing there to play is no failure of the preload.
TEST_F(ArmedCueStream, ArmingLooksAtNoFileAndOneNotThereIsNoFailure) {
    const std::string fifo = (dir.path() / "pipe.wav").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string gone = (dir.path() / "gone.wav").string();
    load({audio_cue("gone", gone, 0), audio_cue("fifo", fifo, 0), audio_cue("folder", dir.path().string(), 0),
          audio_cue("nul", sound + std::string("\0.x", 3), 0), audio_cue("a", sound, 0)});
    const diagnostics::ScopedCapture capture;
    std::vector<std::string> looked;
    for (const char* id : {"gone", "fifo", "folder", "nul", "a"}) {
        const tiberlin::testing::FileLooks looks([&](std::string_view path) { looked.emplace_back(path); });
        engine->arm_cue(CueId(id));
    }
    EXPECT_EQ(looked, std::vector<std::string>{});
    take_in_preloads();
    EXPECT_FALSE(capture->contains(diagnostics::Level::warn, "Audio preload failed"));
    EXPECT_EQ(backend().preloads.size(), 1u);
    EXPECT_TRUE(backend().preloads.contains(sound));
    EXPECT_TRUE(held().held_for(CueId("a")));
}

// Without a stream made for exactly this start, GO opens the file itself,
// as it always did, and plays what is there now.
TEST_F(ArmedCueStream, EveryOtherStartTakesTheWayItAlwaysTook) {
    struct Case {
        const char* what;
        std::function<void()> after_arming;
        const char* go;
        std::uint64_t played_from_ms;
        float played_base;  // the file's first sample; negative: an error
    };
    const Case cases[] = {
        {"a cue not the armed one", [] {}, "b", 500, 0.0f},
        {"a start offset changed since arming",
         [&] { engine->show().edit_cue_list().modify(CueId("a"), [](cue::Cue& c) { c.start_offset_ms = 500; }); }, "a",
         500, 0.0f},
        {"the file replaced after arming",
         [&] {
             const fs::path other = media.wav_float("other.wav", kRate, 1, ramp_samples(0.5f));
             fs::rename(other, sound);
             watch_once();
         },
         "a", 250, 0.5f},
        {"the file deleted after arming",
         [&] {
             fs::remove(sound);
             watch_once();
         },
         "a", 0, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        media.wav_float("ramp.wav", kRate, 1, ramp_samples(0.0f));
        load({audio_cue("a", sound, 250), audio_cue("b", sound, 500)});
        arm_and_prepare("a");
        ASSERT_TRUE(held().held_for(CueId("a")));
        c.after_arming();

        const std::vector<std::string> looked = go_looking(c.go);
        EXPECT_NE(std::find(looked.begin(), looked.end(), sound), looked.end());
        if (c.played_base < 0) {
            EXPECT_EQ(testing_view(*engine).playback().last_error_message(), "Audio file does not exist: " + sound);
            EXPECT_FALSE(backend().streams.contains(c.go));
        } else {
            EXPECT_EQ(streamed(c.go), ramp_from(c.played_base, c.played_from_ms));
        }
        engine->panic();
        ASSERT_TRUE(engine->recover_from_panic());
        backend().streams.clear();
    }
}

// A stream no GO took goes when the arming moves on or the preloads are
// forgotten; its decode thread ends and closes the file.
TEST_F(ArmedCueStream, AStreamNoGoTookGoesAndClosesItsFile) {
    const std::string other = media.wav_float("other.wav", kRate, 1, ramp_samples(0.5f)).string();
    const struct {
        const char* what;
        std::function<void()> then;
    } cases[] = {
        {"another cue armed", [&] { engine->arm_cue(CueId("b")); }},
        // Its preload starts where the last one's thread has ended.
        {"another sound cue armed", [&] { engine->arm_cue(CueId("c")); }},
        {"nothing armed", [&] { engine->arm_cue(std::nullopt); }},
        // As a GO moves it on, with no preload of the cue armed then.
        {"the arming moved on, at the next tick",
         [&] {
             testing_view(*engine).playback().arm(CueId("b"));
             testing_view(*engine).take_in_job_results();
         }},
        {"STOP ALL", [&] { ASSERT_TRUE(engine->stop(std::nullopt)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load({audio_cue("a", sound, 250), make_cue("b", CueType::memo), audio_cue("c", other, 0)});
        arm_and_prepare("a");
        ASSERT_TRUE(held().held_for(CueId("a")));
        // The backend's own preload of the file is not the stream's.
        backend().preloads.clear();
        EXPECT_TRUE(descriptors_settle_at(sound, 1)) << descriptors_on(sound);

        // Under the lock in the engine: the stream and the finished preload
        // go without a join (a decode thread may be in a read that hangs).
        std::vector<std::string> joined;
        {
            const tiberlin::testing::ThreadJoins joins;
            c.then();
            joined = joins.seen();
        }
        EXPECT_EQ(joined, std::vector<std::string>{});
        EXPECT_FALSE(held().held_for(CueId("a")));
        EXPECT_TRUE(file_closes(sound));
        engine->arm_cue(std::nullopt);
    }
}

// The engine ends while the armed cue's preload and a waveform job of its
// file hang in a read (a share that stopped answering, which no cancel
// reaches): the end waits for them a bounded time only. Let go afterwards,
// each runs its job to the end on what it owns (the preload makes its stream,
// the waveform job decodes), finds no one to take its result, closes the
// file, and is joined as the process's late threads are.
TEST_F(ArmedCueStream, TheEngineEndsWhileItsMediaJobsHangInARead) {
    load({audio_cue("a", sound, 250)});
    MediaWork& media_work = testing_view(*engine).media();
    auto gate = std::make_shared<tiberlin::testing::ReadGate>();
    MediaWorkTestView::registry_thread_start(media_work) = [gate](std::function<void()> body) {
        return std::thread([gate, body = std::move(body)] {
            gate->read();
            body();
        });
    };
    engine->arm_cue(CueId("a"));
    ASSERT_EQ(media_work.ask_for_waveform(sound, kWaveformJobCapIdle), MediaWork::WaveformAsk::started);
    gate->wait_reading(2);

    std::future<void> ended = std::async(std::launch::async, [&] { engine.reset(); });
    // The wait only keeps a failing test from hanging.
    const bool went = ended.wait_for(10s) == std::future_status::ready;
    gate->let_go();
    ended.get();
    util::join_late_threads();

    EXPECT_TRUE(went) << "the engine's end waited for the reads";
    EXPECT_TRUE(file_closes(sound));
}

// What a GO starts at once besides the armed cue: a scene's children, and
// the cues an auto-follow goes on to.
class ArmedCueSet : public ArmedCueStream {
protected:
    const std::string second = media.wav_float("second.wav", kRate, 1, ramp_samples(0.25f)).string();

    static cue::Cue following(cue::Cue c) {
        c.continue_mode = cue::ContinueMode::auto_follow;
        return c;
    }
    // A scene "s" of two audio children, then a cue after it.
    std::vector<cue::Cue> scene() const {
        return {group("s", cue::GroupMode::scene), child_of(audio_cue("c1", sound, 250), "s"),
                child_of(audio_cue("c2", second, 500), "s"), make_cue("after", CueType::memo)};
    }
    // "a" follows on to "b" as it starts, "b" to "c".
    std::vector<cue::Cue> chain() const {
        return {following(audio_cue("a", sound, 250)), following(audio_cue("b", second, 500)),
                audio_cue("c", sound, 0)};
    }

    // The operator's GO, with the paths it looked at.
    std::vector<std::string> operator_go() {
        std::vector<std::string> looked;
        const tiberlin::testing::FileLooks looks([&](std::string_view path) { looked.emplace_back(path); });
        EXPECT_TRUE(engine->go().has_value());
        return looked;
    }
    struct Played {
        const char* voice;
        float base;
        std::uint64_t from_ms;
    };
    void expect_played(const std::vector<Played>& played) {
        for (const Played& p : played) {
            SCOPED_TRACE(p.voice);
            ASSERT_TRUE(backend().streams.contains(p.voice));
            EXPECT_EQ(streamed(p.voice), ramp_from(p.base, p.from_ms));
        }
    }
    void reset() {
        engine->panic();
        ASSERT_TRUE(engine->recover_from_panic());
        backend().streams.clear();
        engine->arm_cue(std::nullopt);
        testing_view(*engine).take_in_job_results();
    }
};

// Every cue the GO starts takes the stream made for it: the GO looks at no
// file, and each voice plays from its own cue's start.
TEST_F(ArmedCueSet, EveryCueAGoStartsAtOnceTakesItsStreamAndLooksAtNoFile) {
    const struct {
        const char* what;
        std::vector<cue::Cue> cues;
        const char* armed;
        std::vector<Played> played;
    } cases[] = {
        {"a scene", scene(), "s", {{"c1", 0.0f, 250}, {"c2", 0.25f, 500}}},
        {"an auto-follow chain", chain(), "a", {{"a", 0.0f, 250}, {"b", 0.25f, 500}, {"c", 0.0f, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.cues);
        arm_and_prepare(c.armed);
        for (const Played& p : c.played) EXPECT_TRUE(held().held_for(CueId(p.voice))) << p.voice;

        EXPECT_EQ(operator_go(), std::vector<std::string>{});
        EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
        expect_played(c.played);
        reset();
    }
}

// A stream made for a cue started with the armed one that no GO took goes
// with the arming, and its file is closed.
TEST_F(ArmedCueSet, StreamsNoGoTookGoWithTheArming) {
    const struct {
        const char* what;
        std::function<void()> then;
    } cases[] = {
        {"another cue armed", [&] { engine->arm_cue(CueId("after")); }},
        {"the arming moved on, at the next tick",
         [&] {
             testing_view(*engine).playback().arm(CueId("after"));
             testing_view(*engine).take_in_job_results();
         }},
        {"STOP ALL", [&] { ASSERT_TRUE(engine->stop(std::nullopt)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load(scene());
        arm_and_prepare("s");
        ASSERT_TRUE(held().held_for(CueId("c2")));
        EXPECT_TRUE(descriptors_settle_at(second, 1)) << descriptors_on(second);

        c.then();
        EXPECT_FALSE(held().held_for(CueId("c1")));
        EXPECT_FALSE(held().held_for(CueId("c2")));
        EXPECT_TRUE(file_closes(second));
        engine->arm_cue(std::nullopt);
    }
}

// Where nothing was made for exactly a cue's start, its GO opens the file
// itself, as it always did, and plays what is there now; the others still
// take theirs where theirs still holds.
TEST_F(ArmedCueSet, EveryOtherStartTakesTheWayItAlwaysTook) {
    const struct {
        const char* what;
        std::vector<cue::Cue> cues;
        const char* armed;
        std::function<void()> after_arming;
        std::vector<std::string> looked_at;
        std::vector<std::string> not_looked_at;
        std::vector<Played> played;
    } cases[] = {
        {"a member's file replaced after arming, once the watch looked",
         scene(),
         "s",
         [&] {
             fs::rename(media.wav_float("third.wav", kRate, 1, ramp_samples(0.5f)), second);
             watch_once();
         },
         {sound, second},
         {},
         {{"c1", 0.0f, 250}, {"c2", 0.5f, 500}}},
        {"a member's start edited after arming",
         scene(),
         "s",
         [&] { engine->show().edit_cue_list().modify(CueId("c2"), [](cue::Cue& c) { c.start_offset_ms = 750; }); },
         {second},
         {sound},
         {{"c1", 0.0f, 250}, {"c2", 0.25f, 750}}},
        {"a continue condition on the chain",
         [&] {
             std::vector<cue::Cue> cues = chain();
             cues[0].continue_condition = variables::CueCondition{variables::LogicalOperator::and_, {}};
             return cues;
         }(),
         "a",
         [] {},
         {second, sound},
         {},
         {{"a", 0.0f, 250}, {"b", 0.25f, 500}, {"c", 0.0f, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        media.wav_float("second.wav", kRate, 1, ramp_samples(0.25f));
        load(c.cues);
        arm_and_prepare(c.armed);
        c.after_arming();

        const std::vector<std::string> looked = operator_go();
        for (const std::string& path : c.looked_at)
            EXPECT_NE(std::find(looked.begin(), looked.end(), path), looked.end()) << path;
        for (const std::string& path : c.not_looked_at)
            EXPECT_EQ(std::find(looked.begin(), looked.end(), path), looked.end()) << path;
        EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
        expect_played(c.played);
        reset();
    }
}

// A cue with a pre-wait starts its sound a while after its GO, once the
// arming has moved on and what was held for the arming has gone.
class ArmedCuePreWait : public ArmedCueSet {
protected:
    static constexpr std::uint64_t kPreWaitMs = 2000;

    static cue::Cue waiting(cue::Cue c) {
        c.pre_wait_ms = kPreWaitMs;
        return c;
    }
    void tick() { testing_view(*engine).take_in_job_results(); }
    // The ticks until the pre-wait has run out, with the paths they looked at.
    std::vector<std::string> pre_wait_runs_out() {
        tick();
        advance(kPreWaitMs);
        std::vector<std::string> looked;
        const tiberlin::testing::FileLooks looks([&](std::string_view path) { looked.emplace_back(path); });
        tick();
        testing_view(*engine).process_timers();
        return looked;
    }
};

// What was made ahead for a cue with a pre-wait stays with it until its
// sound starts: neither its GO nor its start looks at a file, and it plays
// from its cue's start.
TEST_F(ArmedCuePreWait, ItsStartAfterThePreWaitTakesItsStreamAndLooksAtNoFile) {
    const struct {
        const char* what;
        std::vector<cue::Cue> cues;
        const char* armed;
        std::vector<Played> at_go;
        std::vector<Played> after_pre_wait;
    } cases[] = {
        {"the armed cue",
         {waiting(audio_cue("a", sound, 250)), make_cue("after", CueType::memo)},
         "a",
         {},
         {{"a", 0.0f, 250}}},
        {"a scene's child",
         [&] {
             std::vector<cue::Cue> cues = scene();
             cues[1] = waiting(cues[1]);
             return cues;
         }(),
         "s",
         {{"c2", 0.25f, 500}},
         {{"c1", 0.0f, 250}}},
        {"a cue an auto-follow goes on to, and on from it",
         [&] {
             std::vector<cue::Cue> cues = chain();
             cues[1] = waiting(cues[1]);
             cues.push_back(make_cue("after", CueType::memo));
             return cues;
         }(),
         "a",
         {{"a", 0.0f, 250}, {"c", 0.0f, 0}},
         {{"b", 0.25f, 500}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.cues);
        arm_and_prepare(c.armed);
        for (const Played& p : c.after_pre_wait) EXPECT_TRUE(held().held_for(CueId(p.voice))) << p.voice;

        EXPECT_EQ(operator_go(), std::vector<std::string>{});
        expect_played(c.at_go);
        for (const Played& p : c.after_pre_wait) EXPECT_FALSE(backend().streams.contains(p.voice)) << p.voice;
        EXPECT_EQ(pre_wait_runs_out(), std::vector<std::string>{});
        EXPECT_NE(testing_view(*engine).playback().armed_cue_id(), std::optional<CueId>(CueId(c.armed)));
        EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
        expect_played(c.after_pre_wait);
        reset();
    }
}

// What a cue's pre-wait kept goes with the cue when its run ends before its
// sound starts, and with everything else made ahead; once its file is seen
// changed, the start opens the file as it always did.
TEST_F(ArmedCuePreWait, WhatItKeptGoesWhenTheRunEndsOrTheFileChanges) {
    const struct {
        const char* what;
        std::function<void()> during_pre_wait;
        float played_base;  // the file's first sample; negative: nothing starts
    } cases[] = {
        {"the cue stopped", [&] { ASSERT_TRUE(engine->stop(CueId("a"))); }, -1.0f},
        {"STOP ALL", [&] { ASSERT_TRUE(engine->stop(std::nullopt)); }, -1.0f},
        // Its run ends with no stop of its sound: the tick sees it gone.
        {"its run ended by another file given to it",
         [&] {
             CueUpdate update;
             update.file_path = FieldChange<std::string>::set(second);
             ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("a"), update));
         },
         -1.0f},
        {"its file replaced, once the watch looked",
         [&] {
             fs::rename(media.wav_float("other.wav", kRate, 1, ramp_samples(0.5f)), sound);
             watch_once();
         },
         0.5f},
        // Last: after it the engine is no longer set up as the fixture set it.
        {"the preloads dropped (a new project)", [&] { ASSERT_TRUE(engine->project_new(std::nullopt)); }, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        media.wav_float("ramp.wav", kRate, 1, ramp_samples(0.0f));
        load({waiting(audio_cue("a", sound, 250)), make_cue("after", CueType::memo)});
        arm_and_prepare("a");
        // The backend's own preload of the file is not the stream's.
        backend().preloads.clear();
        EXPECT_EQ(operator_go(), std::vector<std::string>{});
        tick();
        ASSERT_TRUE(held().held_for(CueId("a")));
        EXPECT_TRUE(descriptors_settle_at(sound, 1)) << descriptors_on(sound);

        c.during_pre_wait();
        const std::vector<std::string> looked = pre_wait_runs_out();
        if (c.played_base < 0) {
            EXPECT_FALSE(held().held_for(CueId("a")));
            EXPECT_TRUE(file_closes(sound));
            EXPECT_FALSE(backend().streams.contains("a"));
        } else {
            EXPECT_NE(std::find(looked.begin(), looked.end(), sound), looked.end());
            expect_played({{"a", c.played_base, 250}});
        }
        reset();
        // The voice's decode thread ends on its own; the next case counts
        // the descriptors on the file.
        ASSERT_TRUE(file_closes(sound));
    }
}

// Cues waiting out their pre-wait keep no more than kMaxClaimedStreams
// streams between them: past that a cue's start opens its file.
TEST_F(ArmedCuePreWait, WhatPreWaitsKeepIsCapped) {
    std::vector<cue::Cue> cues;
    for (std::size_t i = 0; i <= kMaxClaimedStreams; ++i)
        cues.push_back(waiting(audio_cue("p" + std::to_string(i), sound, 0)));
    load(cues);
    arm_and_prepare("p0");
    for (const cue::Cue& c : cues) {
        SCOPED_TRACE(c.id.text);
        ASSERT_TRUE(held().held_for(c.id));
        ASSERT_TRUE(engine->go().has_value());
        tick();
        take_in_preloads();
    }
    for (std::size_t i = 0; i < kMaxClaimedStreams; ++i) EXPECT_TRUE(held().held_for(cues[i].id)) << i;
    EXPECT_FALSE(held().held_for(cues.back().id));
}

// The routed backend's file voices take the streams too, the cue's and its
// show-mode voice track's, once the device of the route is open under the
// route's name; before that no stream is made (nothing opens a device to
// learn its rate).
TEST(ArmedCueStreamRouted, TheRoutedBackendTakesTheStreamsOnceTheRoutesDeviceIsOpen) {
    tiberlin::testing::VirtualAudioRig rig;
    audio::diag_tap::Tap tap{std::nullopt};
    tiberlin::testing::MediaFixtures media{"armed-routed"};
    const std::string sound = media.wav_float("ramp.wav", kRate, 1, ramp_samples(0.0f)).string();
    const std::string track = media.wav_float("track.wav", kRate, 1, ramp_samples(0.25f)).string();
    Harness h;
    h.devices->add("Out", 2, true);
    std::unique_ptr<Engine> engine = h.make();
    auto made = audio::RoutedDevioAudioBackend::new_with_device(rig.host(), std::nullopt, tap);
    ASSERT_TRUE(made.has_value()) << made.error();
    audio::RoutedDevioAudioBackend& routed = **made;
    AudioOutputsTestView::install_backend(engine->outputs().audio(), std::move(*made));

    cue::Cue a = make_cue("a", CueType::audio);
    a.file_path = sound;
    a.duration_ms = 1000;
    a.start_offset_ms = 250;
    cue::Cue w = a;
    w.id = CueId("w");
    cue::ActorVoiceTrack voice;
    voice.id = "t1";
    voice.file_path = track;
    voice.mode = cue::ActorVoiceTrackMode::show_enabled;
    a.actor_voice_tracks = {voice};
    engine->show().edit_cue_list().assign(std::vector<cue::Cue>{a, w});
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();
    const auto arm_and_prepare = [&](const char* id) {
        engine->arm_cue(CueId(id));
        for (int i = 0; i < 5000 && testing_view(*engine).media().has_preloads_in_flight(); ++i) {
            testing_view(*engine).take_in_job_results();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(testing_view(*engine).media().has_preloads_in_flight());
    };
    core::ArmedStream& held = engine->outputs().audio().armed_stream();

    arm_and_prepare("a");
    EXPECT_FALSE(held.held_for(CueId("a")));
    // The first start on the route reaches its device under the route's name.
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("w")));
    ASSERT_TRUE(routed.is_playing("w"));
    ASSERT_TRUE(engine->stop(std::nullopt));

    const auto go_looking = [&](const char* id) {
        std::vector<std::string> looked;
        const tiberlin::testing::FileLooks looks([&](std::string_view path) { looked.emplace_back(path); });
        EXPECT_TRUE(testing_view(*engine).go_cue_id(CueId(id)));
        return looked;
    };
    const std::string track_key = track_voice_key("a", "t1");

    arm_and_prepare("a");
    ASSERT_TRUE(held.held_for(CueId("a")));
    EXPECT_EQ(go_looking("a"), std::vector<std::string>{});
    EXPECT_FALSE(held.held_for(CueId("a")));
    EXPECT_EQ(routed.get_position("a"), 250u);
    // The track joins its cue where the cue starts.
    EXPECT_EQ(routed.get_position(track_key), 250u);
    rig.pump(4800);
    EXPECT_TRUE(routed.is_playing("a"));
    EXPECT_TRUE(routed.is_playing(track_key));
    engine->panic();
    ASSERT_TRUE(engine->recover_from_panic());

    // The track's file replaced after arming: what was made goes at the
    // watch's look, and GO looks at the files again.
    arm_and_prepare("a");
    ASSERT_TRUE(held.held_for(CueId("a")));
    fs::rename(media.wav_float("other.wav", kRate, 1, ramp_samples(0.5f)), track);
    h.clock->advance(1s);
    testing_view(*engine).watch_outside_sources();
    held.wait_for_look();
    testing_view(*engine).watch_outside_sources();
    EXPECT_FALSE(held.held_for(CueId("a")));
    const std::vector<std::string> looked = go_looking("a");
    EXPECT_NE(std::find(looked.begin(), looked.end(), track), looked.end());
    EXPECT_TRUE(routed.is_playing(track_key));
    engine->panic();
    ASSERT_TRUE(engine->recover_from_panic());

    // A track edited after arming starts as it always did, the cue's own
    // stream still taken.
    arm_and_prepare("a");
    ASSERT_TRUE(held.held_for(CueId("a")));
    engine->show().edit_cue_list().modify(CueId("a"), [](cue::Cue& c) { c.actor_voice_tracks[0].start_trim_ms = 100; });
    const std::vector<std::string> edited = go_looking("a");
    EXPECT_FALSE(edited.empty());
    EXPECT_EQ(std::count(edited.begin(), edited.end(), track), std::ssize(edited));
    EXPECT_EQ(routed.get_position("a"), 250u);
    EXPECT_EQ(routed.get_position(track_key), 350u);
}

}  // namespace
}  // namespace tiberlin::core::testing
