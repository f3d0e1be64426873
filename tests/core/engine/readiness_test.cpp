// Media readiness, the armed audio cue's preload and the front end's media
// reports, through the engine with a manual clock.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/engine/media/files_probed.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/media/preload.hpp"
#include "core/engine/media/waveform_cache.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/journal/mutation_journal.hpp"
#include "cue/records.hpp"
#include "engine_fixture.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/engine_test_view.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_work_view.hpp"
#include "util/file_read.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
using cue::MediaReadiness;

// Shared set-up for the readiness and preload tests: it makes media files, builds cues that name
// them, and looks into the engine's media work through the test views.
class Media : public EngineTest {
protected:
    tiberlin::testing::MediaFixtures fx{"readiness"};

    // A real WAV file (a tenth of a second of silence) that decodes.
    std::string wave(std::string_view name) {
        const std::vector<std::int16_t> silence(4800, 0);
        return fx.wav_s16(name, 48000, 1, silence).string();
    }
    // The files with a waveform job running or waiting, in start order.
    std::vector<std::string> waveform_jobs() {
        // Paths are not merged here: a file both running and waiting would be listed twice.
        // Comparing the whole list therefore also shows that a file was asked for once.
        std::vector<std::string> out;
        for (const std::string& path : MediaWorkTestView::job_paths(testing_view(*engine).media())) out.push_back(path);
        for (const std::string& path : MediaWorkTestView::waiting_paths(testing_view(*engine).media()))
            out.push_back(path);
        return out;
    }
    // The id must belong to a cue in the list, because the result of find is dereferenced
    // directly.
    MediaReadiness readiness(std::string_view id) {
        return engine->show().cue_list().find(CueId(std::string(id)))->readiness;
    }

    // The cue's type picks the member that takes the path, and a cue of another type comes back
    // unchanged. std::nullopt means no path was chosen, which the tests keep apart from an empty
    // path.
    static cue::Cue with_path(cue::Cue c, std::optional<std::string> path) {
        if (c.cue_type == CueType::audio) c.file_path = std::move(path);
        if (c.cue_type == CueType::image) c.image_path = std::move(path);
        if (c.cue_type == CueType::video) c.video_path = std::move(path);
        return c;
    }
    // Ticks until no preload is in flight (the threads finish on their own;
    // this only waits for them).
    void take_in_preloads() {
        // Finished preloads are taken in by process_timers, so waiting without ticking would never
        // end. The limit of 5000 rounds, each sleeping at least 1 ms while work remains, turns a
        // stuck thread into a failure after some seconds instead of a hang.
        for (int i = 0; i < 5000 && testing_view(*engine).media().has_preloads_in_flight(); ++i) {
            testing_view(*engine).process_timers();
            if (testing_view(*engine).media().has_preloads_in_flight()) std::this_thread::sleep_for(1ms);
        }
        // A failed ASSERT leaves this helper but not the test that called it, so the test's later
        // checks still run.
        ASSERT_FALSE(testing_view(*engine).media().has_preloads_in_flight());
    }
};

// ---- Readiness --------------------------------------------------------------

TEST_F(Media, ReadinessFollowsTheFileOfEachMediaType) {
    const std::string sound = wave("a.wav");
    const std::string picture = file("p.png");
    const std::string movie = file("m.mp4");
    const std::string gone = (dir.path() / "gone.wav").string();
    // A NUL would end the name at the file that exists: it names nothing.
    const std::string nul_inside = sound + std::string("\0.x", 3);
    const std::string fifo = (dir.path() / "pipe.wav").string();
    // A FIFO exists but is no regular file, so a check for mere existence would accept it, and
    // opening it to read could then block.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        cue::Cue cue;
        MediaReadiness expected;
    };
    // Without a path a media cue is unloaded; with a path that names no regular file, the empty
    // one included, it is missing. An audio file that is there gives loading, since its waveform
    // is still to be made, while images and videos are ready as soon as their file is found. Memo
    // and wait cues need no file.
    const Case cases[] = {
        {with_path(make_cue("audio-none", CueType::audio), std::nullopt), MediaReadiness::unloaded},
        {with_path(make_cue("audio-empty", CueType::audio), ""), MediaReadiness::missing},
        {with_path(make_cue("audio-gone", CueType::audio), gone), MediaReadiness::missing},
        {with_path(make_cue("audio-folder", CueType::audio), dir.path().string()), MediaReadiness::missing},
        {with_path(make_cue("audio-new", CueType::audio), sound), MediaReadiness::loading},
        {with_path(make_cue("audio-nul", CueType::audio), nul_inside), MediaReadiness::missing},
        {with_path(make_cue("audio-fifo", CueType::audio), fifo), MediaReadiness::missing},
        {with_path(make_cue("image-nul", CueType::image), picture + std::string("\0", 1)), MediaReadiness::missing},
        {with_path(make_cue("image-none", CueType::image), std::nullopt), MediaReadiness::unloaded},
        {with_path(make_cue("image", CueType::image), picture), MediaReadiness::ready},
        {with_path(make_cue("image-gone", CueType::image), gone), MediaReadiness::missing},
        {with_path(make_cue("video", CueType::video), movie), MediaReadiness::ready},
        {with_path(make_cue("video-gone", CueType::video), gone), MediaReadiness::missing},
        {make_cue("memo", CueType::memo), MediaReadiness::ready},
        {make_cue("wait", CueType::wait), MediaReadiness::ready},
    };
    // The cues are loaded together, so one pass covers them all. Their ids must differ, because
    // each result is looked up by id.
    std::vector<cue::Cue> cues;
    for (const auto& c : cases) cues.push_back(c.cue);
    load(cues);

    testing_view(*engine).recompute_all_readiness();
    for (const auto& c : cases) EXPECT_EQ(readiness(c.cue.id.text), c.expected) << c.cue.id.text;
    // The one file without a waveform is asked for once.
    EXPECT_EQ(waveform_jobs(), (std::vector<std::string>{sound}));

    // A second pass changes nothing and says nothing.
    events();
    // The call just above took out the events of the first pass, so whatever is seen now comes
    // from this one.
    testing_view(*engine).recompute_all_readiness();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(waveform_jobs().size(), 1u);
}

// Every media path the cues name is looked at once, whatever member names it.
TEST_F(Media, TheMediaFilesOfCuesAreProbedOncePerPath) {
    const std::string sound = wave("a.wav");
    const std::string picture = file("p.png");
    const std::string gone = (dir.path() / "gone.mp4").string();
    // Six cues give three entries: a1 and a2 share one path, and a3 and m1 name none. The file
    // that is not there still gets an entry, marked missing, so a later reader need not go back to
    // the disk for it.
    const FilesProbed probed = probe_media_files(cue::CueRecords::from_cues({
        with_path(make_cue("a1", CueType::audio), sound),
        with_path(make_cue("a2", CueType::audio), sound),
        with_path(make_cue("i1", CueType::image), picture),
        with_path(make_cue("v1", CueType::video), gone),
        with_path(make_cue("a3", CueType::audio), std::nullopt),
        make_cue("m1", CueType::memo),
    }));
    EXPECT_EQ(probed, (FilesProbed{{sound, util::FileProbe::readable},
                                   {picture, util::FileProbe::readable},
                                   {gone, util::FileProbe::missing}}));
}

// An undo puts back the readiness the files give, from the probes made
// before it took the lock when there are some (a request probes the
// snapshot's files unlocked), else from the files as they are then.
TEST_F(Media, UndoTakesTheReadinessOfItsFilesFromTheProbesMadeBefore) {
    for (const bool probed_before : {true, false}) {
        // Made anew in each round, because the round before removed it.
        const std::string picture = file("p.png");
        load({with_path(make_cue("i1", CueType::image), picture)});
        testing_view(*engine).recompute_all_readiness();
        ASSERT_EQ(readiness("i1"), MediaReadiness::ready);
        // The snapshot has to be taken before the list is emptied: it becomes the state the undo
        // puts back.
        auto before = testing_view(*engine).project_snapshot();
        engine->show().edit_cue_list().assign(std::vector<cue::Cue>{});
        testing_view(*engine).record_mutation("cue.delete", "Delete", {CueId("i1")}, std::move(before));

        // The probe runs while the picture is still there, and the file is removed before the
        // undo. Probe and disk then disagree, so the final readiness tells which of them was used:
        // ready from the probe, missing from the disk.
        const FilesProbed probed =
            probe_media_files(engine->show().journal().entry_to_undo()->before.cue_list.records());
        std::filesystem::remove(picture);
        const FilesProbed none;
        // In the second round the scope holds an empty set of probes, which has to count as none
        // made and send the undo to the disk.
        const FilesProbedScope scope(probed_before ? probed : none);
        ASSERT_TRUE(engine->undo().has_value());
        EXPECT_EQ(readiness("i1"), probed_before ? MediaReadiness::ready : MediaReadiness::missing) << probed_before;
    }
}

// GO on an audio cue whose file is not there says why in the cue's error,
// and nothing is handed to the backend.
TEST_F(Media, AnAudioCueWithoutItsFileFailsWithTheReason) {
    auto owned = std::make_unique<TestBackend>();
    // The raw pointer is taken before ownership moves to the engine's audio outputs. It is good
    // for as long as they keep this backend.
    TestBackend* backend = owned.get();
    AudioOutputsTestView::install_backend(engine->outputs().audio(), std::move(owned));
    const std::string sound = wave("a.wav");
    const std::string fifo = (dir.path() / "pipe.wav").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string gone = (dir.path() / "gone.wav").string();
    // The last path would open a real sound if it were cut at the NUL, so it must be refused by
    // its text. The FIFO gets the same message as a file that is not there.
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {"", "Audio file path is empty"},
        {gone, "Audio file does not exist: " + gone},
        {fifo, "Audio file does not exist: " + fifo},
        {sound + std::string("\0", 1), "Invalid path: contains a NUL character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        load({with_path(make_cue("a", CueType::audio), c.path)});
        // GO itself succeeds even though the cue cannot play. The failure is found in the
        // playback's last error, which names both the message and the cue.
        ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("a")).has_value());
        EXPECT_EQ(testing_view(*engine).playback().last_error_message(), c.error);
        EXPECT_EQ(testing_view(*engine).playback().last_error_cue_id(), CueId("a"));
        EXPECT_TRUE(backend->playing.empty());
    }
}

TEST_F(Media, ReadinessChangesAreReportedOnceExceptLoadingToReady) {
    const std::string picture = file("p.png");
    const std::string sound = wave("a.wav");
    cue::Cue memo = make_cue("memo", CueType::memo);
    // Starting from unloaded gives the first update a change to report. The second finds ready
    // already stored, so two calls leave one event.
    memo.readiness = MediaReadiness::unloaded;
    load({with_path(make_cue("image", CueType::image), picture), with_path(make_cue("audio", CueType::audio), sound),
          memo});

    testing_view(*engine).update_cue_readiness(CueId("memo"));
    testing_view(*engine).update_cue_readiness(CueId("memo"));
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_readiness_changed memo ready"}));

    // The file vanishes after the load, and the next update notices because it looks at the file
    // again. The repeated call finds missing already stored and stays silent.
    std::filesystem::remove(picture);
    testing_view(*engine).update_cue_readiness(CueId("image"));
    testing_view(*engine).update_cue_readiness(CueId("image"));
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_readiness_changed image missing"}));

    testing_view(*engine).update_cue_readiness(CueId("audio"));
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_readiness_changed audio loading"}));
    // A preview first, then the full waveform: only the preview is news.
    MediaWorkTestView::cache_entry(testing_view(*engine).media(), sound) = CachedWaveform{};
    // Peaks in an entry that is not finished count as a preview. The entry is changed by hand, so
    // each step of the waveform work can be seen without waiting for a thread.
    MediaWorkTestView::cache_entry(testing_view(*engine).media(), sound).peaks = {0.5f};
    testing_view(*engine).update_cue_readiness(CueId("audio"));
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_readiness_changed audio preview_ready"}));
    // With buckets present and the entry marked finished, the same cue moves from preview_ready to
    // ready, and that step is reported.
    MediaWorkTestView::cache_entry(testing_view(*engine).media(), sound).buckets.resize(3);
    MediaWorkTestView::cache_entry(testing_view(*engine).media(), sound).finished = true;
    testing_view(*engine).update_cue_readiness(CueId("audio"));
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_readiness_changed audio ready"}));

    // Straight from loading to ready is stored without an event.
    engine->show().edit_cue_list().modify(CueId("audio"), [](cue::Cue& c) { c.readiness = MediaReadiness::loading; });
    // The finished entry is still in the cache, so the cue set back to loading by hand becomes
    // ready in one step. The stored value is checked as well as the silence, since an update that
    // did nothing would be silent too.
    testing_view(*engine).update_cue_readiness(CueId("audio"));
    EXPECT_EQ(readiness("audio"), MediaReadiness::ready);
    EXPECT_TRUE(events().empty());
    // An id no cue has is nothing to do.
    testing_view(*engine).update_cue_readiness(CueId("nobody"));
    EXPECT_TRUE(events().empty());
}

TEST_F(Media, CuesCreatedWithMediaHaveTheirReadinessComputed) {
    const std::string sound = wave("a.wav");
    CueCreateItem audio;
    audio.cue_type = CueType::audio;
    // The item carries one path, and media_field says which member of the new cue it belongs to,
    // so it has to suit the cue type.
    audio.media_field = MediaPathField::file_path;
    audio.media_path = sound;
    CueCreateItem picture;
    picture.cue_type = CueType::image;
    picture.media_field = MediaPathField::image_path;
    picture.media_path = (dir.path() / "gone.png").string();
    // No readiness call follows: creating the cues must work it out and also ask for the sound's
    // waveform.
    auto created = testing_view(*engine).cue_create_many({audio, picture});
    ASSERT_TRUE(created);
    ASSERT_EQ(created->size(), 2u);
    EXPECT_EQ(created->at(0)->cue().readiness, MediaReadiness::loading);
    EXPECT_EQ(created->at(1)->cue().readiness, MediaReadiness::missing);
    EXPECT_EQ(waveform_jobs(), (std::vector<std::string>{sound}));
    // Counted by prefix because creating cues may send other events too. One change for each of
    // the two cues is expected.
    std::size_t changes = 0;
    for (const auto& e : events()) changes += e.starts_with("cue_readiness_changed ") ? 1 : 0;
    EXPECT_EQ(changes, 2u);
}

// ---- Preload ----------------------------------------------------------------

TEST(AudioPreloadFile, OpensProbesAndGivesBackTheFileAtItsStart) {
    tiberlin::testing::MediaFixtures fx("preload");
    const std::string wav = fx.tone_wav().string();
    const std::string flac = fx.tone_flac().string();
    const std::string mp3 = fx.tone_mp3().string();
    const std::string m4a = fx.tone_m4a().string();
    const std::string text = fx.bytes("notes.wav", "these are not samples").string();
    const std::string empty = fx.bytes("empty.wav", "").string();
    const std::string noise = fx.random_wav().string();
    // A real header whose sample data was cut off.
    const std::string head = fx.bytes("head.wav", tiberlin::testing::read_file(fx.tone_wav()).substr(0, 12)).string();
    const std::string gone = fx.path("gone.wav").string();

    for (const auto& path : {wav, flac, mp3, m4a}) {
        auto opened = open_and_probe_audio_file(path);
        ASSERT_TRUE(opened) << path << ": " << opened.error();
        EXPECT_TRUE(opened->is_open());
        // The probe read through its own handle without moving this one.
        EXPECT_EQ(::lseek(opened->fd(), 0, SEEK_CUR), 0) << path;
    }

    // A file that cannot be opened and one that cannot be decoded give different messages, so the
    // reason tells a wrong path from bad content.
    auto missing = open_and_probe_audio_file(gone);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to open audio file '" + gone + "': No such file or directory");
    // All four files open but hold nothing that decodes. The one called head keeps 12 bytes, the
    // RIFF tag, the size and the WAVE tag, so it looks like a WAV file yet has no format chunk.
    for (const auto& path : {text, empty, noise, head}) {
        auto opened = open_and_probe_audio_file(path);
        ASSERT_FALSE(opened) << path;
        const std::string prefix = "Failed to decode audio file '" + path + "': ";
        EXPECT_TRUE(opened.error().starts_with(prefix)) << opened.error();
        // The decoder says why.
        EXPECT_GT(opened.error().size(), prefix.size()) << opened.error();
    }
}

// Whether the start fails at once or is told so later (a start queued for
// another thread), the preload's result is that failure, sent once.
TEST(AudioPreloadFile, AThreadThatCannotStartIsThatPreloadsFailure) {
    const std::system_error refused(std::make_error_code(std::errc::resource_unavailable_try_again));
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "told later" : "thrown at once");
        // A new channel for each round, so a result left from the first way of failing cannot pass
        // for one of the second.
        auto [sender, receiver] = util::Channel<AudioPreloadResult>::make();
        PreloadNotStarted told;
        // The launcher given here never runs the work it is handed. It either throws on the spot
        // or keeps the callback for later, so the result can come from nowhere but the failed
        // start.
        spawn_audio_preload({"/show/a.wav", {}, {}}, std::move(sender),
                            [&](std::function<void()>, PreloadNotStarted not_started) {
                                if (!later) throw refused;
                                told = std::move(not_started);
                            });
        if (later) {
            // Until the callback runs nothing may be sent, since a start that is merely queued
            // could still succeed.
            EXPECT_FALSE(receiver.try_recv().has_value());
            ASSERT_TRUE(told);
            told(refused);
            // Dropping the callback releases whatever it holds. While it lived it could keep the
            // sending end open, and the check for a closed channel at the end would fail.
            told = nullptr;
        }
        auto result = receiver.try_recv();
        ASSERT_TRUE(result.has_value());
        // Two layers are checked: a message did arrive, and the message is an error rather than an
        // opened file.
        ASSERT_FALSE(*result);
        EXPECT_TRUE(result->error().starts_with("Failed to start audio preload thread for '/show/a.wav': "))
            << result->error();
        // Nothing more comes, and the channel closes.
        EXPECT_TRUE(receiver.try_recv().is_disconnected());
    }
}

TEST_F(Media, ArmingTheSameAudioCueTwiceStartsOnePreload) {
    TestBackend* backend = nullptr;
    {
        // The pointer is read before the move hands the backend over, and the braces end the life
        // of the emptied unique_ptr.
        auto b = std::make_unique<TestBackend>();
        backend = b.get();
        AudioOutputsTestView::install_backend(engine->outputs().audio(), std::move(b));
    }
    const std::string sound = wave("a.wav");
    cue::Cue other_type = make_cue("memo", CueType::memo);
    load({with_path(make_cue("a", CueType::audio), sound), with_path(make_cue("b", CueType::audio), sound),
          with_path(make_cue("gone", CueType::audio), (dir.path() / "gone.wav").string()), other_type});

    engine->arm_cue(CueId("a"));
    engine->arm_cue(CueId("a"));
    // Another cue on the same file shares the preload in flight.
    engine->arm_cue(CueId("b"));
    // Three calls and one path: preloads are kept by file, not by cue.
    ASSERT_EQ(MediaWorkTestView::preload_paths(testing_view(*engine).media()), (std::vector<std::string>{sound}));

    // Nothing to open ahead for these.
    engine->arm_cue(CueId("memo"));
    engine->arm_cue(CueId("nobody"));
    engine->arm_cue(std::nullopt);
    EXPECT_EQ(MediaWorkTestView::preload_paths(testing_view(*engine).media()).size(), 1u);
    // A file not there is found so on the preload thread, which leaves nothing.
    const std::string gone = (dir.path() / "gone.wav").string();
    engine->arm_cue(CueId("gone"));
    // The missing file is listed as well, because arming does not look at the disk first. The
    // order is that of the starts.
    EXPECT_EQ(MediaWorkTestView::preload_paths(testing_view(*engine).media()), (std::vector<std::string>{sound, gone}));

    // The backend is looked at after this wait, because the opened files reach it when a tick
    // takes in the finished preloads.
    take_in_preloads();
    EXPECT_FALSE(backend->has_preload(gone));
    ASSERT_TRUE(backend->has_preload(sound));
    // The backend holds an open handle rather than just a path, so playing need not open the file
    // again.
    EXPECT_TRUE(backend->preloads.at(sound).is_open());
    // Held by the backend: re-arming starts nothing.
    engine->arm_cue(CueId("a"));
    // No wait is needed before this check: a preload started by the arming would already be in
    // flight.
    EXPECT_FALSE(testing_view(*engine).media().has_preloads_in_flight());

    // A STOP ALL forgets the preloads of both ends.
    engine->arm_cue(std::nullopt);
    ASSERT_TRUE(engine->stop(std::nullopt));
    // At least one clearing is asked for, not exactly one, so a stop that clears more than once
    // still passes.
    EXPECT_GE(backend->preloads_cleared, 1);
    EXPECT_FALSE(backend->has_preload(sound));
}

// No backend is installed in this test, so a file that was opened well has nobody to take it.
TEST_F(Media, AFailedPreloadIsDroppedAndTheFileStaysClosedWithoutABackend) {
    const std::string text = file("notes.wav", "not audio");
    const std::string sound = wave("a.wav");
    load({with_path(make_cue("bad", CueType::audio), text), with_path(make_cue("good", CueType::audio), sound)});
    engine->arm_cue(CueId("bad"));
    engine->arm_cue(CueId("good"));
    // Two different files, so two preloads, the bad one included: that its content is no audio
    // comes out on the thread, not at arming.
    ASSERT_EQ(MediaWorkTestView::preload_paths(testing_view(*engine).media()).size(), 2u);
    take_in_preloads();
    // Without a backend nothing holds the file, so it is preloaded again.
    engine->arm_cue(CueId("good"));
    // Had the opened file been kept anywhere, this would be 0, as when a backend holds it. The
    // failed file is not armed again, so the one entry is the good file's.
    EXPECT_EQ(MediaWorkTestView::preload_paths(testing_view(*engine).media()).size(), 1u);
}

// ---- Media reports ----------------------------------------------------------

class MediaReports : public Media {
protected:
    // These run once the Media base is built, so file() already has its folder to write into.
    std::string movie1 = file("one.mp4");
    std::string movie2 = file("two.mp4");

    static cue::Cue timer_child(std::string id, std::string parent, std::uint64_t pre_wait) {
        cue::Cue t = child_of(make_cue(std::move(id), CueType::timer), std::move(parent));
        t.pre_wait_ms = pre_wait;
        // Ten seconds is far longer than the clock moves in these tests, so a timer that is gone
        // was cancelled and did not run out.
        t.duration_ms = 10'000;
        t.timer_start_mode = cue::TimerStartMode::auto_start;
        return t;
    }

    // A scene group with two videos and two timer cues held until both load.
    void start_scene() {
        cue::Cue v1 = child_of(with_path(make_cue("v1", CueType::video), movie1), "scene");
        cue::Cue v2 = child_of(with_path(make_cue("v2", CueType::video), movie2), "scene");
        // A minute keeps both videos playing through the whole test, and leaving them unmuted
        // gives each a sound that waits for its picture to load.
        v1.duration_ms = v2.duration_ms = 60'000;
        v1.video_muted = v2.video_muted = false;
        load({group("scene", cue::GroupMode::scene), v1, v2, timer_child("t1", "scene", 100),
              timer_child("t2", "scene", 0), make_cue("memo", CueType::memo)});
        ASSERT_TRUE(engine->go());
        // One gate serves the whole scene while two loads are awaited, one for each video. The
        // events of the GO are then thrown away, so a test sees those of its reports alone.
        ASSERT_EQ(testing_view(*engine).playback().media_timer_gates().size(), 1u);
        ASSERT_EQ(testing_view(*engine).media().visual_loads().awaited_count(), 2u);
        events();
    }
    // An empty result means the cue has no timer at all, which is how the tests recognise one that
    // was cancelled.
    std::optional<CuePhase> phase(std::string_view id) const {
        const CueTimer* t = testing_view(*engine).cue_timer(CueId(std::string(id)));
        return t ? std::optional(t->phase) : std::nullopt;
    }
    // The clock is manual, so time passes here and nowhere else, and the pass after it lets the
    // timers see the new time.
    void pass(std::uint64_t ms) {
        h.clock->advance(std::chrono::milliseconds(ms));
        testing_view(*engine).process_timers_light();
    }
    // The prefix decides how wide the count is: "cue_media_ready" counts that event for every cue,
    // while "cue_media_ready t1" narrows it to one. It is a plain text match, so an id such as t10
    // would count for t1 too.
    static std::size_t count(const std::vector<std::string>& seen, std::string_view prefix) {
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [&](const std::string& e) { return e.starts_with(prefix); }));
    }
};

TEST_F(MediaReports, TwoGatedVideosReleaseTheTimersOnlyWhenBothAreLoaded) {
    start_scene();
    // After 500 ms the pre-waits of 100 ms and 0 ms are both over, so the gate alone can be
    // holding the timers.
    pass(500);
    EXPECT_EQ(phase("t1"), CuePhase::pre_waiting);
    EXPECT_EQ(phase("t2"), CuePhase::pre_waiting);

    ASSERT_TRUE(engine->report_media_loaded(CueId("v1")));
    // Another 500 ms with one video loaded: a gate that opened on the first report would let the
    // timers run here.
    pass(500);
    auto seen = events();
    EXPECT_EQ(count(seen, "cue_media_loaded v1"), 1u);
    EXPECT_EQ(count(seen, "cue_media_ready"), 0u);
    EXPECT_EQ(phase("t1"), CuePhase::pre_waiting);

    // A repeated report changes nothing and says nothing.
    ASSERT_TRUE(engine->report_media_loaded(CueId("v1")));
    EXPECT_TRUE(events().empty());

    ASSERT_TRUE(engine->report_media_loaded(CueId("v2")));
    // The ready events come with the report itself, before any timer pass.
    seen = events();
    EXPECT_EQ(count(seen, "cue_media_loaded v2"), 1u);
    EXPECT_EQ(count(seen, "cue_media_ready t1"), 1u);
    EXPECT_EQ(count(seen, "cue_media_ready t2"), 1u);
    EXPECT_TRUE(testing_view(*engine).playback().media_timer_gates().empty());
    // The videos' sound waited for the reports.
    EXPECT_EQ(testing_view(*engine).media().visual_loads().awaited_count(), 0u);
    // Their pre-waits, long over, end in the next pass.
    pass(1);
    // The clock stands at 1001 ms. Both timers run after a single millisecond more, so the time
    // spent behind the gate counted towards their pre-waits.
    EXPECT_EQ(phase("t1"), CuePhase::running);
    EXPECT_EQ(phase("t2"), CuePhase::running);
    EXPECT_EQ(engine->published_state().media_loaded_cue_ids.size(), 2u);
}

TEST_F(MediaReports, AnErrorOnAGatedVideoCancelsTheHeldTimers) {
    start_scene();
    // A marker recorded by hand gives t1 some state of its own, so the check below shows that
    // cancelling clears the fired markers along with the timer.
    testing_view(*engine).playback().mark_marker_fired(CueId("t1"), "m");
    engine->report_media_error(CueId("v2"), "decoder gave up");
    const auto seen = events();
    // The whole list is compared: the held timers go without events of their own, and no
    // cue_media_ready is sent for them.
    EXPECT_EQ(seen, (std::vector<std::string>{"cue_media_error v2 decoder gave up"}));
    EXPECT_FALSE(phase("t1").has_value());
    EXPECT_FALSE(phase("t2").has_value());
    EXPECT_EQ(testing_view(*engine).playback().fired_markers(CueId("t1")), nullptr);
    EXPECT_TRUE(testing_view(*engine).playback().media_timer_gates().empty());
    EXPECT_EQ(testing_view(*engine).playback().last_error_cue_id(), CueId("v2"));
    EXPECT_EQ(testing_view(*engine).playback().last_error_message(), "decoder gave up");
    // The other video plays on.
    EXPECT_EQ(phase("v1"), CuePhase::running);
}

TEST_F(MediaReports, AnErrorReportSaysSomethingOnlyWhenSomethingWaited) {
    load({make_cue("memo", CueType::memo), with_path(make_cue("v", CueType::video), movie1)});
    // Never loaded, pending or gated, no message: nothing to say.
    engine->report_media_error(CueId("memo"), std::nullopt);
    // Silence holds for an id in the list and for one that is not, and neither call may set the
    // last error.
    engine->report_media_error(CueId("nobody"), std::nullopt);
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(testing_view(*engine).playback().last_error_cue_id().has_value());

    // A message alone is reported, also for an id no cue has.
    engine->report_media_error(CueId("nobody"), "lost");
    // Unlike a loaded report, an error is not checked against the cue list, so the message gets
    // through even when the cue is gone.
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_media_error nobody lost"}));

    // A cue reported loaded falls back to not loaded, with an empty message.
    ASSERT_TRUE(engine->report_media_loaded(CueId("memo")));
    events();
    engine->report_media_error(CueId("memo"), std::nullopt);
    // The space at the end is part of the expected text: the event joins the id and the message
    // with a space, and the message is empty.
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_media_error memo "}));
    EXPECT_TRUE(testing_view(*engine).media().visual_loads().loaded_ids().empty());
}

TEST_F(MediaReports, LoadedReportsNeedACueOfTheList) {
    load({make_cue("memo", CueType::memo)});
    const auto refused = engine->report_media_loaded(CueId("X"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cue not found: X");
    EXPECT_TRUE(events().empty());
    // The refusal must come before the id is stored, or an unknown cue would stay among the loaded
    // ones.
    EXPECT_TRUE(testing_view(*engine).media().visual_loads().loaded_ids().empty());
}

TEST_F(MediaReports, ALoadedVideoClearsItsSyncFlags) {
    cue::Cue video = with_path(make_cue("v", CueType::video), movie1);
    video.duration_ms = 60'000;
    video.video_muted = false;  // its sound waits for the picture
    load({video});
    ASSERT_TRUE(engine->go());
    ASSERT_TRUE(testing_view(*engine).media().visual_loads().awaiting(CueId("v")));
    // The reference is kept across the report, so the checks below read the same output after the
    // change. A copy taken here would still show the old flags.
    const auto& main = testing_view(*engine).program_output_for_id_mut(std::string(output::kMainOutputId));
    ASSERT_EQ(main.visuals.size(), 1u);
    ASSERT_TRUE(main.visuals.front().video_state.has_value());
    // Set by the GO and seen before the report; otherwise the false below would prove nothing.
    EXPECT_TRUE(main.visuals.front().video_state->sync_pending);

    ASSERT_TRUE(engine->report_media_loaded(CueId("v")));
    // The report clears the flag on the visual and the one on its output, and ends the wait of the
    // video's sound.
    EXPECT_FALSE(main.visuals.front().video_state->sync_pending);
    EXPECT_FALSE(main.video_sync_pending);
    EXPECT_FALSE(testing_view(*engine).media().visual_loads().awaiting(CueId("v")));
}

}  // namespace
}  // namespace tiberlin::core::testing
