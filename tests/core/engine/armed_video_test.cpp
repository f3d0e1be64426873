// The armed image or video cue, looked at ahead by the preload thread: its
// GO looks at no file, and a video's sound, started ahead, is what its voice
// plays from the cue's start once the picture is loaded; every other start,
// and one whose file changed since arming, goes the way it always went; a
// sound no start took goes, its file closed.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "armed_fixture.hpp"
#include "audio/streaming.hpp"
#include "core/engine/after_unlock.hpp"
#include "core/engine/media/job_registry.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/backend_open.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "cue/types/timecode_trigger.hpp"
#include "engine_fixture.hpp"
#include "media/ffmpeg_audio_stream_worker.hpp"
#include "support/engine_test_view.hpp"
#include "support/file_looks.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_work_view.hpp"
#include "support/playback_view.hpp"
#include "support/stream_reading.hpp"
#include "support/thread_joins.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_mode.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
namespace fs = std::filesystem;
using LookedPaths = std::vector<std::string>;

constexpr std::uint32_t kVideoSoundRate = 48000;

// The sound a worker started now plays of `path` from `start_ms`.
std::vector<float> decoded_sound(const std::string& path, std::uint64_t start_ms) {
    media::FfmpegAudioStreamRequest request;
    request.path = path;
    request.start_ms = start_ms;
    request.loop_start_ms = start_ms;
    request.output_sample_rate = kVideoSoundRate;
    auto started = media::FfmpegAudioStreamWorker::start(std::move(request));
    EXPECT_TRUE(started.has_value());
    if (!started) return {};
    return tiberlin::testing::read_stream_to_end(started->second);
}

class ArmedVisualCue : public ArmedCueTest {
protected:
    ArmedVisualCue() : ArmedCueTest(kVideoSoundRate) { restore_video(); }

    tiberlin::testing::MediaFixtures media{"armed-video"};
    // The cues' file, a copy of the fixture each case may replace or delete.
    const std::string video = media.path("cue.mp4").string();
    void restore_video() { fs::copy_file(media.video_with_sound(), video, fs::copy_options::overwrite_existing); }

    static cue::Cue video_cue(std::string id, std::string path, std::uint64_t offset_ms) {
        cue::Cue c = make_cue(std::move(id), CueType::video);
        c.video_path = std::move(path);
        c.video_muted = false;
        c.duration_ms = 60'000;
        c.start_offset_ms = offset_ms;
        return c;
    }
    static cue::Cue image_cue(std::string id, std::string path) {
        cue::Cue c = make_cue(std::move(id), CueType::image);
        c.image_path = std::move(path);
        return c;
    }

    // The same picture with another sound (880 Hz), so the two are told apart.
    std::string other_video(std::string_view name) {
        return media
            .ffmpeg(name, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                           "aevalsrc=0.5*sin(880*2*PI*t):s=48000:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                           "aac", "-shortest"})
            .string();
    }

    void go(const CueId& cue) {
        if (testing_view(*engine).playback().armed_cue_id() == cue) {
            EXPECT_TRUE(engine->go().has_value());
        } else {
            EXPECT_TRUE(testing_view(*engine).go_cue_id(cue));
        }
    }
    LookedPaths looking(const std::function<void()>& run) {
        LookedPaths looked;
        const tiberlin::testing::FileLooks looks([&](std::string_view path) { looked.emplace_back(path); });
        run();
        return looked;
    }
    // GO of `id` (the armed cue's GO when it is armed: the arming moves on),
    // then a tick, then the front end's word that the picture is loaded: the
    // paths each looked at.
    std::pair<LookedPaths, LookedPaths> go_and_load(std::string_view id) {
        const CueId cue{std::string(id)};
        LookedPaths at_go = looking([&] { go(cue); });
        testing_view(*engine).take_in_job_results();
        LookedPaths at_load = looking([&] { EXPECT_TRUE(engine->report_media_loaded(cue)); });
        return {std::move(at_go), std::move(at_load)};
    }
};

// GO and the sound's start look at no file under the lock, and the voice
// plays the sound made ahead, from the cue's start offset.
TEST_F(ArmedVisualCue, GoOfTheArmedVideoCueLooksAtNoFileAndPlaysTheSoundMadeAhead) {
    load({video_cue("v", video, 250), make_cue("m", CueType::memo)});
    arm_and_prepare("v");
    EXPECT_EQ(descriptors_on(video), 1);  // the sound's worker has the file open

    const auto [at_go, at_load] = go_and_load("v");
    EXPECT_EQ(at_go, LookedPaths{});
    EXPECT_EQ(at_load, LookedPaths{});
    EXPECT_EQ(backend().starts, LookedPaths{"play_streaming_pcm_routed v"});
    EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
    EXPECT_TRUE(engine->outputs().audio().sounds_video(CueId("v")));
    const std::vector<float> heard = tiberlin::testing::read_stream_to_end(backend().streams.at("v"));
    EXPECT_FALSE(heard.empty());
    EXPECT_EQ(heard, decoded_sound(video, 250));
}

// A video with a pre-wait: its sound made ahead stays with it while the
// arming moves on, and is what plays once the pre-wait has run and the
// picture is loaded; nothing looks at a file on the way.
TEST_F(ArmedVisualCue, AVideoWithAPreWaitPlaysTheSoundMadeAheadAfterIt) {
    cue::Cue v = video_cue("v", video, 250);
    v.pre_wait_ms = 2000;
    load({v, make_cue("m", CueType::memo)});
    arm_and_prepare("v");

    EXPECT_EQ(looking([&] { go(CueId("v")); }), LookedPaths{});
    testing_view(*engine).take_in_job_results();
    ASSERT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("m"));
    advance(2000);
    EXPECT_EQ(looking([&] {
                  testing_view(*engine).take_in_job_results();
                  testing_view(*engine).process_timers();
              }),
              LookedPaths{});
    EXPECT_EQ(looking([&] { EXPECT_TRUE(engine->report_media_loaded(CueId("v"))); }), LookedPaths{});
    EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
    ASSERT_TRUE(backend().streams.contains("v"));
    EXPECT_EQ(tiberlin::testing::read_stream_to_end(backend().streams.at("v")), decoded_sound(video, 250));
}

// A video fired by its timecode trigger, not the armed cue: its file and
// sound are made ahead as the trigger comes near, its GO claims the sound,
// and neither the firing tick nor the sound's start looks at a file.
TEST_F(ArmedVisualCue, AVideoFiredByTimecodePlaysTheSoundMadeAhead) {
    cue::Cue v = video_cue("v", video, 250);
    v.timecode_trigger = cue::TimecodeTrigger{true, "00:00:01:00", cue::TimecodeTriggerPolicy::fire_once};
    load({make_cue("m", CueType::memo), v});
    engine->arm_cue(CueId("m"));
    timecode::TimecodeConfig config;
    config.mode = timecode::TimecodeMode::internal;
    config.runtime_policy = {true, true, true, true, true};
    ASSERT_TRUE(engine->timecode_configure_full(config));
    engine->timecode_triggers_set_enabled(true);
    ASSERT_TRUE(engine->timecode_start());
    testing_view(*engine).process_timers();
    take_in_preloads();

    advance(1100);
    EXPECT_EQ(looking([&] { testing_view(*engine).process_timers(); }), LookedPaths{});
    EXPECT_EQ(count_prefix(events(), "timecode_trigger_fired v"), 1u);
    EXPECT_EQ(looking([&] {
                  testing_view(*engine).take_in_job_results();
                  EXPECT_TRUE(engine->report_media_loaded(CueId("v")));
              }),
              LookedPaths{});
    EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
    ASSERT_TRUE(backend().streams.contains("v"));
    EXPECT_EQ(tiberlin::testing::read_stream_to_end(backend().streams.at("v")), decoded_sound(video, 250));
}

// A video whose sound cannot be decoded: the failure found ahead is the
// one GO reports, with today's text, and no file is looked at for it.
TEST_F(ArmedVisualCue, AFailureFoundAheadIsReportedAsGoWouldReportIt) {
    const std::string silent = media.video_without_sound().string();
    load({video_cue("v", silent, 0), video_cue("w", silent, 0), make_cue("m", CueType::memo)});
    // Not armed: what GO says today.
    go(CueId("w"));
    ASSERT_TRUE(engine->report_media_loaded(CueId("w")));
    const LookedPaths said = events();
    const auto today = std::find_if(said.begin(), said.end(), [](const std::string& line) {
        return line.starts_with("cue_playback_error w Video audio could not be decoded: ");
    });
    ASSERT_NE(today, said.end());

    arm_and_prepare("v");
    const auto [at_go, at_load] = go_and_load("v");
    EXPECT_EQ(at_go, LookedPaths{});
    EXPECT_EQ(at_load, LookedPaths{});
    EXPECT_EQ(count(events(), "cue_playback_error v" + today->substr(std::string("cue_playback_error w").size())), 1u);
    EXPECT_TRUE(has_timer("v"));
}

// An image, and a video without sound, need only the file's look at GO:
// the preload made it.
TEST_F(ArmedVisualCue, GoOfAnArmedImageOrMutedVideoLooksAtNoFile) {
    cue::Cue muted = video_cue("muted", video, 0);
    muted.video_muted = true;
    load({image_cue("image", media.bytes("still.png", "png").string()), muted, make_cue("m", CueType::memo)});
    for (const char* id : {"image", "muted"}) {
        SCOPED_TRACE(id);
        arm_and_prepare(id);
        EXPECT_EQ(looking([&] { go(CueId(id)); }), LookedPaths{});
        EXPECT_TRUE(has_timer(id));
        EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
    }
    EXPECT_EQ(backend().starts, LookedPaths{});
}

// A scene's pictures are made ahead with it: its GO looks at no file, and
// the video child's sound, started ahead, plays from the child's start once
// its picture is loaded.
TEST_F(ArmedVisualCue, GoOfAnArmedSceneLooksAtNoFileForItsChildrensPictures) {
    load({group("s", cue::GroupMode::scene), child_of(video_cue("v", video, 250), "s"),
          child_of(image_cue("i", media.bytes("still.png", "png").string()), "s"), make_cue("m", CueType::memo)});
    arm_and_prepare("s");
    EXPECT_EQ(descriptors_on(video), 1);

    EXPECT_EQ(looking([&] { go(CueId("s")); }), LookedPaths{});
    testing_view(*engine).take_in_job_results();
    EXPECT_EQ(looking([&] { EXPECT_TRUE(engine->report_media_loaded(CueId("v"))); }), LookedPaths{});
    EXPECT_EQ(count_prefix(events(), "cue_playback_error"), 0u);
    EXPECT_TRUE(has_timer("i"));
    EXPECT_EQ(tiberlin::testing::read_stream_to_end(backend().streams.at("v")), decoded_sound(video, 250));
}

// A child's sound made ahead that no start took goes with the arming: its
// decode thread is cancelled, closing the file, and joined after the lock.
TEST_F(ArmedVisualCue, AChildsSoundNoStartTookGoesWithTheArming) {
    load({group("s", cue::GroupMode::scene), child_of(video_cue("v", video, 250), "s"), make_cue("m", CueType::memo)});
    arm_and_prepare("s");
    ASSERT_EQ(descriptors_on(video), 1);
    (void)engine->take_after_unlock();

    engine->arm_cue(CueId("m"));
    EXPECT_FALSE(engine->take_after_unlock().empty());
    EXPECT_TRUE(file_closes(video));
}

// Without what was made for exactly this cue and file, GO looks at the file
// itself, as it always did, and plays what is there now.
TEST_F(ArmedVisualCue, EveryOtherStartTakesTheWayItAlwaysTook) {
    struct Case {
        const char* what;
        std::function<void()> after_arming;
        const char* go;
        // The sound expected: of this file from the cue's offset; none when
        // the cue fails with "Video file not found".
        std::function<std::optional<std::string>()> heard_from;
    };
    const std::string replacement = other_video("other.mp4");
    const Case cases[] = {
        {"a cue not the armed one", [] {}, "b", [&] { return std::optional(video); }},
        {"the file replaced after arming",
         [&] {
             fs::copy_file(replacement, video + ".new");
             fs::rename(video + ".new", video);
             watch_once();
         },
         "a", [&] { return std::optional(video); }},
        {"the file deleted after arming",
         [&] {
             fs::remove(video);
             watch_once();
         },
         "a", [] { return std::optional<std::string>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restore_video();
        load({video_cue("a", video, 250), video_cue("b", video, 500), make_cue("m", CueType::memo)});
        arm_and_prepare("a");
        ASSERT_TRUE(held().visual_file_held_for(CueId("a"), video));
        const std::vector<float> before = decoded_sound(video, c.go == std::string("a") ? 250 : 500);
        c.after_arming();

        const CueId target{c.go};
        const LookedPaths at_go = looking([&] { go(target); });
        EXPECT_NE(std::find(at_go.begin(), at_go.end(), video), at_go.end());
        if (const std::optional<std::string> file = c.heard_from()) {
            testing_view(*engine).take_in_job_results();
            const LookedPaths at_load = looking([&] { EXPECT_TRUE(engine->report_media_loaded(target)); });
            EXPECT_NE(std::find(at_load.begin(), at_load.end(), video), at_load.end());
            const std::vector<float> heard = tiberlin::testing::read_stream_to_end(backend().streams.at(c.go));
            EXPECT_EQ(heard, decoded_sound(*file, c.go == std::string("a") ? 250 : 500));
            // The replaced file's sound is not the one armed.
            if (c.go == std::string("a")) {
                EXPECT_NE(heard, before);
            }
        } else {
            EXPECT_EQ(testing_view(*engine).playback().last_error_message(), "Video file not found: " + video);
            EXPECT_FALSE(has_timer(c.go));
        }
        engine->panic();
        ASSERT_TRUE(engine->recover_from_panic());
        backend().streams.clear();
        backend().starts.clear();
        (void)engine->take_after_unlock();
    }
}

// A sound no start took goes, whatever ends its wait: its decode thread is
// cancelled at once and ends, closing the file, and its join is left for
// after the engine lock.
TEST_F(ArmedVisualCue, ASoundNoStartTookGoesAndClosesItsFile) {
    const struct {
        const char* what;
        std::function<void()> then;
    } cases[] = {
        {"another cue armed", [&] { engine->arm_cue(CueId("m")); }},
        {"the arming moved on, at the next tick",
         [&] {
             testing_view(*engine).playback().arm(CueId("m"));
             testing_view(*engine).take_in_job_results();
         }},
        {"the cue stopped before its picture loaded",
         [&] {
             go(CueId("v"));
             testing_view(*engine).take_in_job_results();
             ASSERT_TRUE(engine->stop(CueId("v")));
         }},
        {"the cue's start offset changed before its picture loaded",
         [&] {
             go(CueId("v"));
             testing_view(*engine).take_in_job_results();
             engine->show().edit_cue_list().modify(CueId("v"), [](cue::Cue& c) { c.start_offset_ms = 500; });
             ASSERT_TRUE(engine->report_media_loaded(CueId("v")));
             EXPECT_EQ(tiberlin::testing::read_stream_to_end(backend().streams.at("v")), decoded_sound(video, 500));
         }},
        {"STOP ALL", [&] { ASSERT_TRUE(engine->stop(std::nullopt)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load({video_cue("v", video, 250), make_cue("m", CueType::memo)});
        arm_and_prepare("v");
        ASSERT_EQ(descriptors_on(video), 1);
        (void)engine->take_after_unlock();

        c.then();
        EXPECT_FALSE(engine->take_after_unlock().empty());
        EXPECT_TRUE(file_closes(video));
        engine->panic();
        ASSERT_TRUE(engine->recover_from_panic());
        engine->arm_cue(std::nullopt);
        backend().streams.clear();
    }
}

// A preload dropped with its result unread (a new show) holds a video's
// sound worker: it goes with no join under the lock, and the joiner joins
// it once the lock is let go.
TEST_F(ArmedVisualCue, APreloadDroppedUnreadLetsItsSoundGoWithNoJoinUnderTheLock) {
    load({video_cue("v", video, 250), make_cue("m", CueType::memo)});
    MediaWork& media_work = testing_view(*engine).media();
    MediaJobRegistry& jobs = MediaWorkTestView::registry(media_work);
    const std::size_t idle = MediaWorkTestView::registry_threads(media_work);
    engine->arm_cue(CueId("v"));
    // Its result is sent, the sound's worker with it, once its thread has
    // ended; the thread is made by the registry's starter, so it is first
    // seen at work, holding the file.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (descriptors_on(video) == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    do {
        jobs.reap();
    } while (MediaWorkTestView::registry_threads(media_work) > idle && std::chrono::steady_clock::now() < give_up);
    ASSERT_EQ(MediaWorkTestView::registry_threads(media_work), idle);
    ASSERT_TRUE(media_work.has_preloads_in_flight());
    ASSERT_EQ(descriptors_on(video), 1);

    std::vector<std::string> joined;
    {
        const tiberlin::testing::ThreadJoins joins;
        ASSERT_TRUE(engine->project_new(std::nullopt).has_value());
        joined = joins.seen();
    }
    EXPECT_EQ(joined, std::vector<std::string>{});
    const tiberlin::testing::EveryJoin every;
    engine->take_after_unlock().finish();
    engine->outputs().audio().joiner()->wait_idle();
    EXPECT_FALSE(every.made_by("stream-joiner").empty());
    EXPECT_TRUE(file_closes(video));
}

}  // namespace
}  // namespace tiberlin::core::testing
