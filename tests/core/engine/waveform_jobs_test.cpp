// Waveform jobs as the engine runs them: the cap that gives way to the show,
// deferral, cancellation, the tick's events and readiness changes, the
// memory cache and its eviction, the disk caches across a restart, and what
// project new and load leave behind; and the registry that owns the jobs'
// threads.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "analysis/audio_analysis_result.hpp"
#include "analysis/audio_analysis_service.hpp"
#include "analysis/beat_grid_suggestion.hpp"
#include "analysis/first_beat_suggestion.hpp"
#include "analysis/onset_strength_curve.hpp"
#include "analysis/result.hpp"
#include "audio/waveform_bucket.hpp"
#include "audio/waveform_cache.hpp"
#include "core/engine/after_unlock.hpp"
#include "core/engine/media/analysis_text.hpp"
#include "core/engine/media/job_registry.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/media/waveform_cache.hpp"
#include "core/engine/media/waveform_jobs.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/engine/show/project_load.hpp"
#include "engine_fixture.hpp"
#include "ipc/types/event.hpp"
#include "support/analysis_service_view.hpp"
#include "support/engine_test_view.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_work_view.hpp"
#include "support/read_gate.hpp"
#include "support/show_file_steps.hpp"
#include "support/thread_joins.hpp"
#include "util/file_stamp.hpp"
#include "util/joiner.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
using cue::MediaReadiness;
using tiberlin::testing::read_file;
namespace fs = std::filesystem;

// Waveform threads that wait to be run by the test, on its own thread.
struct HeldThreads {
    std::shared_ptr<std::vector<std::function<void()>>> jobs = std::make_shared<std::vector<std::function<void()>>>();
    WaveformThreadStart start() {
        return [jobs = jobs](std::function<void()> job) { jobs->push_back(std::move(job)); };
    }
    void run(std::size_t i) { (*jobs)[i](); }
};

class WaveformJobs : public EngineTest {
protected:
    tiberlin::testing::MediaFixtures fx{"waveform-jobs"};
    HeldThreads held;

    WaveformJobs() { MediaWorkTestView::waveform_thread_start(testing_view(*engine).media()) = held.start(); }

    // Jobs run at once, inside the call that starts them.
    void run_jobs_inline() {
        MediaWorkTestView::waveform_thread_start(testing_view(*engine).media()) = [](std::function<void()> job) {
            job();
        };
    }
    std::string wave(std::string_view name, std::int16_t value = 1000, std::size_t samples = 4800) {
        return fx.wav_s16(name, 48000, 1, std::vector<std::int16_t>(samples, value)).string();
    }
    static cue::Cue audio_cue(std::string id, std::optional<std::string> path) {
        cue::Cue c = make_cue(std::move(id), CueType::audio);
        c.file_path = std::move(path);
        c.duration_ms = 0;
        return c;
    }
    std::vector<std::string> pending() const {
        std::vector<std::string> out;
        for (const std::string& path : MediaWorkTestView::job_paths(testing_view(*engine).media())) out.push_back(path);
        return out;
    }
    MediaReadiness readiness(std::string_view id) {
        return engine->show().cue_list().find(CueId(std::string(id)))->readiness;
    }
    std::vector<json::Value> raw_events() { return outbox.drain(); }
    static std::string type_of(const json::Value& e) { return *member(e, "type").as_string(); }

    // The "audio_analysis_complete" lines sent on `events` so far.
    static std::vector<std::string> analysis_complete_lines(util::Receiver<ipc::OutgoingMessage>& events) {
        std::vector<std::string> lines;
        while (auto message = events.try_recv()) {
            std::string line = ipc::to_line(*message);
            if (line.find("\"type\":\"audio_analysis_complete\"") != std::string::npos)
                lines.push_back(std::move(line));
        }
        return lines;
    }

    // The job of one stereo file, run for real so that it makes the file's
    // analysis asset; what it sends goes nowhere, and the test plays the
    // job's results on `results` instead.
    struct PlayedJob {
        std::string path;
        util::Sender<WaveformJobResult> results;
        analysis::AnalysisCacheKey key;
    };
    std::optional<PlayedJob> played_job() {
        const std::string path = fx.wav_s16("stereo.wav", 48000, 2, std::vector<std::int16_t>(96000, 1200)).string();
        load({audio_cue("a", path)});
        testing_view(*engine).spawn_waveform_generation(path);
        EXPECT_EQ(held.jobs->size(), 1u);
        if (held.jobs->size() != 1u) return std::nullopt;
        auto [tx, rx] = util::Channel<WaveformJobResult>::make();
        MediaWorkTestView::replace_job_receiver(testing_view(*engine).media(), 0, std::move(rx));
        held.run(0);
        auto key = analysis::AnalysisCacheKey::from_path(path, analysis::kAnalysisSubstrateVersion);
        EXPECT_TRUE(key.has_value());
        if (!key) return std::nullopt;
        return PlayedJob{path, std::move(tx), std::move(*key)};
    }
};

TEST_F(WaveformJobs, TheCapGivesWayToALockedOrPlayingShow) {
    struct Case {
        const char* name;
        bool locked;
        bool playing;
        std::size_t cap;
    } cases[] = {{"idle", false, false, 8}, {"playing", false, true, 4}, {"locked", true, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_view(*engine).media().drop_waveform_jobs();
        engine->show().set_locked(c.locked);
        testing_view(*engine).playback().note_playback_active(c.playing);
        for (int i = 0; i < 9; ++i)
            testing_view(*engine).spawn_waveform_generation(file("f" + std::to_string(i) + ".wav"));
        EXPECT_EQ(MediaWorkTestView::job_paths(testing_view(*engine).media()).size(), c.cap);
        EXPECT_EQ(MediaWorkTestView::waiting_paths(testing_view(*engine).media()).size(), 9 - c.cap);
        // A second request for a pending or waiting path changes nothing.
        testing_view(*engine).spawn_waveform_generation(file("f0.wav"));
        testing_view(*engine).spawn_waveform_generation(file("f8.wav"));
        EXPECT_EQ(MediaWorkTestView::job_paths(testing_view(*engine).media()).size() +
                      MediaWorkTestView::waiting_paths(testing_view(*engine).media()).size(),
                  9u);
    }
}

TEST_F(WaveformJobs, ADeferredPathStartsOnceAJobHasEnded) {
    for (int i = 0; i < 9; ++i) testing_view(*engine).spawn_waveform_generation(file("f" + std::to_string(i) + ".wav"));
    ASSERT_EQ(held.jobs->size(), 8u);
    testing_view(*engine).process_pending_waveforms();
    EXPECT_EQ(held.jobs->size(), 8u);  // every slot is still taken
    held.run(0);                       // not audio: the job fails
    testing_view(*engine).process_pending_waveforms();
    EXPECT_EQ(held.jobs->size(), 9u);
    EXPECT_TRUE(testing_view(*engine).media().waveforms_waiting() == 0);
    EXPECT_EQ(pending().back(), file("f8.wav"));
    EXPECT_EQ(pending().size(), 8u);
}

TEST_F(WaveformJobs, CancellingARunningJobFailsItsCuesAndAWaitingOneVanishes) {
    const std::string running = wave("running.wav");
    load({audio_cue("a", running)});
    testing_view(*engine).spawn_waveform_generation(running);
    ASSERT_EQ(pending(), (std::vector<std::string>{running}));
    engine->waveform_cancel(running);
    EXPECT_EQ(pending().size(), 1u);  // until the worker says so
    held.run(0);
    testing_view(*engine).process_pending_waveforms();
    std::size_t cancelled = 0;
    for (const auto& e : raw_events()) {
        if (type_of(e) != "audio_analysis_progress" || *member(e, "stage").as_string() != "cancelled") continue;
        ++cancelled;
        EXPECT_EQ(*member(e, "message").as_string(), "Cancelled");
        EXPECT_TRUE(member(e, "progress").is_null());
        EXPECT_EQ(*member(e, "cue_id").as_string(), "a");
    }
    EXPECT_EQ(cancelled, 1u);
    EXPECT_EQ(readiness("a"), MediaReadiness::failed);
    EXPECT_TRUE(pending().empty());

    testing_view(*engine).playback().note_playback_active(true);
    for (int i = 0; i < 5; ++i) testing_view(*engine).spawn_waveform_generation(file("w" + std::to_string(i) + ".wav"));
    ASSERT_EQ(MediaWorkTestView::waiting_paths(testing_view(*engine).media()),
              (std::deque<std::string>{file("w4.wav")}));
    events();
    engine->waveform_cancel(file("w4.wav"));
    EXPECT_TRUE(testing_view(*engine).media().waveforms_waiting() == 0);
    testing_view(*engine).process_pending_waveforms();
    EXPECT_TRUE(events().empty());
}

// On the registry's own threads, a job cancelled at once may be cancelled
// before its thread was made or after: the tick tells the same either way.
TEST_F(WaveformJobs, AJobCancelledBeforeOrAfterItsThreadStartedEndsTheSameWay) {
    MediaWorkTestView::waveform_thread_start(testing_view(*engine).media()) = {};
    const std::string sound = wave("cancelled-at-once.wav");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        load({audio_cue("a", sound)});
        MediaWorkTestView::cache_clear(testing_view(*engine).media());
        testing_view(*engine).spawn_waveform_generation(sound);
        engine->waveform_cancel(sound);
        std::vector<std::string> seen;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!pending().empty() && std::chrono::steady_clock::now() < deadline) {
            testing_view(*engine).process_pending_waveforms();
            for (std::string& line : events()) seen.push_back(std::move(line));
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(pending().empty());
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                                [](const std::string& line) {
                                    return line.starts_with("audio_analysis_progress a ") &&
                                           line.find(" cancelled") != std::string::npos;
                                }),
                  1);
        EXPECT_EQ(readiness("a"), MediaReadiness::failed);
    }
}

TEST_F(WaveformJobs, AWaveformGetAnswersFromTheFilesState) {
    const std::string sound = wave("a.wav");
    cue::Cue memo = make_cue("memo", CueType::memo);
    cue::Cue missing_path = audio_cue("none", std::nullopt);
    cue::Cue gone = audio_cue("gone", (dir.path() / "gone.wav").string());
    gone.duration_ms = 1234;
    cue::Cue a = audio_cue("a", sound);
    a.duration_ms = 777;
    load({memo, missing_path, gone, a});

    EXPECT_EQ(waveform_get(*engine, CueId("nobody")).error(), "Cue not found");
    EXPECT_EQ(waveform_get(*engine, CueId("memo")).error(), "Cue is not an audio cue");
    EXPECT_EQ(json::dump(*waveform_get(*engine, CueId("none"))),
              R"({"buckets":null,"cue_id":"none","duration_ms":null,"error":null,"metrics":null,"peaks":null,)"
              R"("status":"missing","thumbnail_peaks":null})");
    EXPECT_EQ(json::dump(*waveform_get(*engine, CueId("gone"))),
              R"({"buckets":null,"cue_id":"gone","duration_ms":null,"error":"Audio file not found","metrics":null,)"
              R"("peaks":null,"status":"failed","thumbnail_peaks":null})");
    EXPECT_TRUE(pending().empty());
    const std::string loading =
        R"({"buckets":null,"cue_id":"a","duration_ms":777,"error":null,"metrics":null,"peaks":null,)"
        R"("status":"loading","thumbnail_peaks":null})";
    EXPECT_EQ(json::dump(*waveform_get(*engine, CueId("a"))), loading);
    EXPECT_EQ(json::dump(*waveform_get(*engine, CueId("a"))), loading);
    EXPECT_EQ(held.jobs->size(), 1u);

    // Peaks alone are a preview; buckets make it ready.
    held.run(0);
    MediaWorkTestView::cache_entry(testing_view(*engine).media(), sound) = CachedWaveform{};
    engine->waveform_cancel(sound);
    testing_view(*engine).media().drop_waveform_jobs();
    const auto stamp = util::file_stamp(sound);
    CachedWaveform preview;
    preview.peaks = {0.5f};
    preview.thumbnail_peaks = {0.5f};
    preview.file_modified_seconds = stamp->modified_seconds;
    preview.file_modified_nanos = stamp->modified_nanos;
    preview.file_size = stamp->size;
    MediaWorkTestView::cache_entry(testing_view(*engine).media(), sound) = preview;
    json::Value got = *waveform_get(*engine, CueId("a"));
    EXPECT_EQ(*member(got, "status").as_string(), "preview");
    EXPECT_TRUE(member(got, "buckets").is_null());
    EXPECT_EQ(json::dump(member(got, "peaks")), "[0.5]");
    EXPECT_EQ(*engine->get_waveform_peaks(sound), (std::vector<float>{0.5f}));
    MediaWorkTestView::cache_entry(testing_view(*engine).media(), sound).buckets.resize(2);
    EXPECT_EQ(*member(*waveform_get(*engine, CueId("a")), "status").as_string(), "ready");
    EXPECT_FALSE(engine->get_waveform_peaks(file("other.wav")).has_value());
}

// A file rewritten in place is never served from the old entry.
TEST_F(WaveformJobs, ARewrittenFileIsNotServedOld) {
    const std::string sound = wave("a.wav");
    load({audio_cue("a", sound)});
    const auto stamp = util::file_stamp(sound);
    CachedWaveform entry;
    entry.peaks = {0.5f};
    entry.file_modified_seconds = stamp->modified_seconds;
    entry.file_modified_nanos = stamp->modified_nanos;
    entry.file_size = stamp->size;
    entry.buckets.resize(1);
    MediaWorkTestView::cache_entry(testing_view(*engine).media(), sound) = entry;
    EXPECT_EQ(*member(*waveform_get(*engine, CueId("a")), "status").as_string(), "ready");

    wave("a.wav", 2000, 9600);  // a new version of the same path
    EXPECT_EQ(*member(*waveform_get(*engine, CueId("a")), "status").as_string(), "loading");
    EXPECT_EQ(pending(), (std::vector<std::string>{sound}));
    EXPECT_FALSE(testing_view(*engine).media().has_waveform(sound));
}

TEST_F(WaveformJobs, AFullJobReportsEveryStageAndFillsBothCaches) {
    h.cache_dir = dir.path() / "cache";
    engine = h.make();
    outbox = Outbox::attach(*engine);
    run_jobs_inline();
    const std::string sound = wave("full.wav", -8192, 96000);
    ASSERT_EQ(fs::file_size(sound), 192044u);
    const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, sound.c_str(), times, 0), 0);
    load({audio_cue("a", sound)});

    EXPECT_EQ(*member(*waveform_get(*engine, CueId("a")), "status").as_string(), "loading");
    testing_view(*engine).process_pending_waveforms();
    std::vector<std::string> seen;
    std::vector<json::Value> ready;
    for (const auto& e : raw_events()) {
        const std::string type = type_of(e);
        if (type == "audio_analysis_progress") {
            EXPECT_EQ(*member(e, "cue_id").as_string(), "a");
            seen.push_back("progress " + *member(e, "stage").as_string() + " " + *member(e, "message").as_string());
        } else if (type == "waveform_ready") {
            seen.push_back("ready " + *member(e, "status").as_string());
            ready.push_back(e);
        } else if (type == "cue_readiness_changed") {
            seen.push_back("readiness " + *member(e, "readiness").as_string());
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "ready preview", "ready ready", "ready ready", "progress cache_lookup Checking waveform cache…",
                        "progress cache_lookup Using cached analysis…", "progress decode Decoding file…",
                        "progress waveform Building waveform…", "progress frequency Computing frequency color…",
                        "readiness preview_ready", "readiness ready"}));
    ASSERT_EQ(ready.size(), 3u);
    for (const json::Value& peak : *member(ready[1], "peaks").as_array()) EXPECT_EQ(*peak.as_f64(), 1.0);
    const json::Value& last = ready[2];
    EXPECT_EQ(member(last, "peaks").as_array()->size(), 4000u);
    EXPECT_EQ(member(last, "thumbnail_peaks").as_array()->size(), 200u);
    for (const json::Value& v : *member(last, "thumbnail_peaks").as_array()) EXPECT_EQ(*v.as_f64(), 0.25);
    const json::Value& bucket = member(last, "buckets").as_array()->front();
    EXPECT_EQ(*member(bucket, "peak").as_f64(), 0.25);
    EXPECT_EQ(*member(bucket, "min").as_f64(), -0.25);
    EXPECT_EQ(*member(bucket, "rms").as_f64(), 0.25);
    EXPECT_EQ(readiness("a"), MediaReadiness::ready);

    const json::Value got = *waveform_get(*engine, CueId("a"));
    EXPECT_EQ(*member(got, "status").as_string(), "ready");
    EXPECT_EQ(json::dump(member(member(got, "metrics"), "bucket_count")), "4000");
    EXPECT_EQ(json::dump(member(member(got, "metrics"), "analysis_version")), "5");
    EXPECT_EQ(json::dump(member(member(got, "metrics"), "decoded_duration_ms")), "2000");
    EXPECT_EQ(json::dump(member(got, "duration_ms")), "2000");

    // The writer thread, woken once the engine lock is let go, saves the
    // entry beside the asset cache.
    engine->take_after_unlock().finish();
    const fs::path saved =
        dir.path() / "cache" / "waveforms" / audio::cache_filename(sound, 192044, 1'600'000'000'000, 5);
    for (int i = 0; i < 10000 && !fs::exists(saved); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(fs::exists(saved));
    std::ifstream in(saved);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"sample_rate\": 44100.0"), std::string::npos);

    // After a restart the cached peaks come before any decoding.
    engine = h.make();
    outbox = Outbox::attach(*engine);
    run_jobs_inline();
    load({audio_cue("a", sound)});
    testing_view(*engine).spawn_waveform_generation(sound);
    testing_view(*engine).process_pending_waveforms();
    seen.clear();
    bool cache_hit_first = false;
    for (const auto& e : raw_events()) {
        const std::string type = type_of(e);
        if (type == "waveform_ready" && seen.empty()) cache_hit_first = true;
        if (type == "audio_analysis_progress") seen.push_back(*member(e, "stage").as_string());
        if (type == "waveform_ready") seen.push_back("ready");
    }
    EXPECT_TRUE(cache_hit_first);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "decode"), seen.end());  // no asset on disk yet
}

TEST_F(WaveformJobs, ADiskHitWithItsAssetOnDiskNeedsNoDecoding) {
    h.cache_dir = dir.path() / "cache";
    engine = h.make();
    run_jobs_inline();
    const std::string sound = wave("hit.wav", 3000, 9600);
    load({audio_cue("a", sound)});
    testing_view(*engine).spawn_waveform_generation(sound);
    testing_view(*engine).process_pending_waveforms();
    // The asset reaches the disk through a preparation (as a tempo analysis
    // does in a later run; this engine's service holds it in memory already).
    analysis::AudioAnalysisService other(64, dir.path() / "cache" / "analysis-assets");
    ASSERT_TRUE(other.prepare_asset_with_waveform_levels(sound).has_value());
    const fs::path saved = dir.path() / "cache" / "waveforms";
    for (int i = 0; i < 10000 && (!fs::exists(saved) || fs::is_empty(saved)); ++i) std::this_thread::sleep_for(1ms);
    // The engine's end waits a bounded time for the disk-cache writer's
    // saves, then leaves them to the late threads, as the process does.
    engine.reset();
    util::join_late_threads();

    engine = h.make();
    outbox = Outbox::attach(*engine);
    run_jobs_inline();
    load({audio_cue("a", sound)});
    testing_view(*engine).spawn_waveform_generation(sound);
    testing_view(*engine).process_pending_waveforms();
    std::vector<std::string> seen;
    for (const auto& e : raw_events()) {
        const std::string type = type_of(e);
        if (type == "audio_analysis_progress") seen.push_back(*member(e, "stage").as_string());
        if (type == "waveform_ready") seen.push_back(*member(e, "status").as_string());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"preview", "ready", "cache_lookup"}));
    const json::Value got = *waveform_get(*engine, CueId("a"));
    EXPECT_EQ(json::dump(member(member(got, "metrics"), "cache_hit")), "true");
}

TEST_F(WaveformJobs, TwoCuesOfOneFileShareOneWaveform) {
    run_jobs_inline();
    const std::string sound = wave("shared.wav");
    load({audio_cue("a", sound), audio_cue("b", sound)});
    testing_view(*engine).spawn_waveform_generation(sound);
    testing_view(*engine).spawn_waveform_generation(sound);
    testing_view(*engine).process_pending_waveforms();
    const std::vector<std::string> seen = events();
    EXPECT_EQ(count_prefix(seen, "waveform_ready " + sound + " preview"), 1u);
    EXPECT_EQ(count(seen, "cue_readiness_changed a ready"), 1u);
    EXPECT_EQ(count(seen, "cue_readiness_changed b ready"), 1u);
    EXPECT_EQ(count(seen, "cue_readiness_changed a preview_ready"), 1u);
    EXPECT_EQ(count(seen, "cue_readiness_changed b preview_ready"), 1u);
    for (const auto& line : seen) {
        if (line.starts_with("audio_analysis_progress")) {
            EXPECT_TRUE(line.starts_with("audio_analysis_progress a ")) << line;
        }
    }
}

// The preview and the waveform of a file shared by many cues, taken in one
// pass: each cue says preview_ready, then ready, once each, in list order,
// whether few cues share it or hundreds, and is left ready; a cue of another
// file between them is left alone. A pass applies a bounded number of the
// changes, and asks for the next pass to come soon while some are left:
// past the bound they go on over the next passes, in the same order.
TEST_F(WaveformJobs, ManyCuesOfOneFileChangeOnceAStageInListOrder) {
    run_jobs_inline();
    const std::string other = wave("other.wav");
    for (const std::size_t sharing : {std::size_t{3}, kReadinessChangesPerPass / 2, std::size_t{300}}) {
        SCOPED_TRACE(sharing);
        // A file of its own each time: a waveform known already changes no cue.
        const std::string sound = wave("many" + std::to_string(sharing) + ".wav");
        std::vector<cue::Cue> cues;
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < sharing; ++i) {
            ids.push_back("c" + std::to_string(i));
            cues.push_back(audio_cue(ids.back(), sound));
            if (i == sharing / 2) cues.push_back(audio_cue("apart", other));
        }
        load(cues);
        events();
        testing_view(*engine).spawn_waveform_generation(sound);
        std::vector<std::string> changes;
        std::size_t passes = 0;
        do {
            testing_view(*engine).process_pending_waveforms();
            ++passes;
            std::size_t in_pass = 0;
            for (const std::string& line : events()) {
                if (!line.starts_with("cue_readiness_changed")) continue;
                changes.push_back(line);
                ++in_pass;
            }
            EXPECT_LE(in_pass, kReadinessChangesPerPass);
        } while (testing_view(*engine).media().waveform_results_left() && passes < 100);
        EXPECT_EQ(passes, (2 * sharing + kReadinessChangesPerPass - 1) / kReadinessChangesPerPass);
        std::vector<std::string> expected;
        for (const char* stage : {"preview_ready", "ready"})
            for (const std::string& id : ids) expected.push_back("cue_readiness_changed " + id + " " + stage);
        EXPECT_EQ(changes, expected);
        for (const std::string& id : ids) EXPECT_EQ(readiness(id), MediaReadiness::ready) << id;
        EXPECT_NE(readiness("apart"), MediaReadiness::ready);
        EXPECT_NE(readiness("apart"), MediaReadiness::preview_ready);
    }
}

// An edit that lands while the changes of a shared file's result are still
// kept for later passes: a cue whose readiness the edit decided keeps that
// decision and gets none of the kept changes after it, a deleted cue gets
// none, and every other cue gets each of its changes once, in order, even
// when the cues moved; an undo decides every cue again, and the kept
// changes send nothing after it.
TEST_F(WaveformJobs, AnEditLandingWhileReadinessChangesAreKeptHasTheLastWord) {
    run_jobs_inline();
    const std::string gone = (dir.path() / "gone.wav").string();
    const std::size_t sharing = 300;
    ASSERT_GT(2 * sharing, kReadinessChangesPerPass);
    struct Case {
        std::string name;
        std::function<void()> lands;
        // The cue the edit decided for, the readiness events the edit sent,
        // and the readiness it leaves (none: the cue is gone).
        std::string decided;
        std::vector<std::string> sent;
        std::optional<MediaReadiness> leaves;
        // Cues the edit made that the intake never saw: each turns ready
        // once the kept changes have run out.
        std::size_t made = 0;
    };
    const std::string touched = "c200";
    const std::vector<Case> cases{
        {"its file replaced by one that is not there",
         [&] {
             CueUpdate update;
             update.file_path = FieldChange<std::string>::set(gone);
             ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId(touched), update));
         },
         touched,
         {"cue_readiness_changed " + touched + " missing"},
         MediaReadiness::missing},
        // The waveform is known by now: the cue turns ready at once, its
        // preview passed over.
        {"renamed",
         [&] {
             CueUpdate update;
             update.name = "renamed";
             ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId(touched), update));
         },
         touched,
         {"cue_readiness_changed " + touched + " ready"},
         MediaReadiness::ready},
        {"deleted", [&] { ASSERT_TRUE(engine->cue_delete(CueId(touched))); }, touched, {}, std::nullopt},
        {"a cue created before them all",
         [&] {
             CueCreateItem item;
             item.cue_type = CueType::memo;
             item.insert_before_id = CueId("c0");
             engine->cue_create_advanced_with_group_mode(item);
         },
         "",
         {},
         std::nullopt},
        {"undone", [&] { ASSERT_TRUE(engine->undo().has_value()); }, "*", {}, MediaReadiness::ready},
        // The copy takes the readiness its cue has now, still waiting.
        {"one not yet changed duplicated",
         [&] { ASSERT_TRUE(engine->duplicate_cue_subtree(CueId("c299")).has_value()); },
         "",
         {},
         std::nullopt,
         1},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const std::string sound = wave("kept" + std::to_string(k) + ".wav");
        std::vector<cue::Cue> cues;
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < sharing; ++i) {
            ids.push_back("c" + std::to_string(i));
            cues.push_back(audio_cue(ids.back(), sound));
        }
        cues.push_back(make_cue("memo", CueType::memo));
        load(cues);
        // An edit to undo.
        CueUpdate first;
        first.name = "journaled";
        ASSERT_TRUE(engine->cue_update_full_with_conditions(CueId("memo"), first));
        events();

        testing_view(*engine).spawn_waveform_generation(sound);
        testing_view(*engine).process_pending_waveforms();
        const auto readiness_changes = [&] {
            std::vector<std::string> out;
            for (const std::string& line : events())
                if (line.starts_with("cue_readiness_changed")) out.push_back(line);
            return out;
        };
        std::vector<std::string> before = readiness_changes();
        ASSERT_EQ(before.size(), kReadinessChangesPerPass);
        ASSERT_TRUE(testing_view(*engine).media().waveform_results_left());
        c.lands();
        const std::vector<std::string> sent = readiness_changes();
        std::vector<std::string> after;
        for (std::size_t passes = 0; testing_view(*engine).media().waveform_results_left() && passes < 100; ++passes) {
            testing_view(*engine).process_pending_waveforms();
            for (std::string& line : readiness_changes()) after.push_back(std::move(line));
        }

        std::vector<std::string> expected;
        for (const char* stage : {"preview_ready", "ready"})
            for (const std::string& id : ids) expected.push_back("cue_readiness_changed " + id + " " + stage);
        EXPECT_EQ(before, std::vector<std::string>(expected.begin(), expected.begin() + kReadinessChangesPerPass));
        if (c.decided == "*") {
            EXPECT_EQ(after, std::vector<std::string>{});
            for (const std::string& id : ids) EXPECT_EQ(readiness(id), *c.leaves) << id;
            continue;
        }
        EXPECT_EQ(sent, c.sent);
        std::vector<std::string> rest(expected.begin() + kReadinessChangesPerPass, expected.end());
        if (!c.decided.empty()) {
            std::erase_if(rest, [&](const std::string& line) {
                return line.starts_with("cue_readiness_changed " + c.decided + " ");
            });
        }
        ASSERT_EQ(after.size(), rest.size() + c.made);
        EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(rest.size())),
                  rest);
        for (std::size_t i = rest.size(); i < after.size(); ++i) EXPECT_TRUE(after[i].ends_with(" ready")) << after[i];
        // Every cue of the file ends ready, the edit's copies too.
        for (const cue::Cue& cue : engine->show().cue_list().cues()) {
            if (cue.cue_type != CueType::audio || cue.id.text == c.decided) continue;
            EXPECT_EQ(cue.readiness, MediaReadiness::ready) << cue.id.text;
        }
        if (!c.decided.empty()) {
            const cue::Cue* decided = engine->show().cue_list().find(CueId(c.decided));
            ASSERT_EQ(decided != nullptr, c.leaves.has_value());
            if (decided) {
                EXPECT_EQ(decided->readiness, *c.leaves);
            }
        }
    }
}

// A new show starts without the old show's waveforms or the video loads its
// cues waited for; a file that failed to decode stays failed while it is
// unchanged, whichever show uses it.
TEST_F(WaveformJobs, ANewShowForgetsTheOldWaveformsButNotTheFilesThatFailed) {
    run_jobs_inline();
    const std::string junk = file("junk.wav", "not audio");
    const std::string sound = wave("a.wav");
    load({audio_cue("a", sound), audio_cue("j", junk)});
    testing_view(*engine).spawn_waveform_generation(sound);
    testing_view(*engine).spawn_waveform_generation(junk);
    testing_view(*engine).process_pending_waveforms();
    ASSERT_TRUE(testing_view(*engine).media().has_waveform(sound));
    ASSERT_NE(MediaWorkTestView::failure_record(testing_view(*engine).media(), junk), nullptr);
    testing_view(*engine).media().visual_loads().await(CueId("v"));

    ASSERT_TRUE(engine->project_new(std::nullopt).has_value());
    EXPECT_FALSE(testing_view(*engine).media().has_waveform(sound));
    EXPECT_EQ(testing_view(*engine).media().visual_loads().awaited_count(), 0u);
    EXPECT_NE(MediaWorkTestView::failure_record(testing_view(*engine).media(), junk), nullptr);
    EXPECT_EQ(testing_view(*engine).media().ask_for_waveform(junk, kWaveformJobCapIdle),
              MediaWork::WaveformAsk::known_failure);
    EXPECT_EQ(testing_view(*engine).media().ask_for_waveform(sound, kWaveformJobCapIdle),
              MediaWork::WaveformAsk::started);

    // Rewritten, the file may decode now: its record goes and a job starts.
    file("junk.wav", "other bytes, and more of them");
    EXPECT_EQ(testing_view(*engine).media().ask_for_waveform(junk, kWaveformJobCapIdle),
              MediaWork::WaveformAsk::started);
    EXPECT_EQ(MediaWorkTestView::failure_record(testing_view(*engine).media(), junk), nullptr);
}

TEST_F(WaveformJobs, AnUndecodableFileAndAThreadThatCannotStartAreFailures) {
    run_jobs_inline();
    const std::string junk = file("junk.wav", "not audio");
    load({audio_cue("a", junk)});
    testing_view(*engine).spawn_waveform_generation(junk);
    testing_view(*engine).process_pending_waveforms();
    std::vector<std::string> seen = events();
    EXPECT_EQ(count_prefix(seen, "waveform_error " + junk + " Failed to decode audio file for waveform analysis: "),
              1u);
    EXPECT_EQ(count(seen, "cue_readiness_changed a failed"), 1u);
    EXPECT_TRUE(pending().empty());

    const std::string sound = wave("b.wav");
    load({audio_cue("b", sound)});
    MediaWorkTestView::waveform_thread_start(testing_view(*engine).media()) = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    testing_view(*engine).spawn_waveform_generation(sound);
    testing_view(*engine).process_pending_waveforms();
    seen = events();
    EXPECT_EQ(count_prefix(seen, "waveform_error " + sound + " Failed to start waveform thread: "), 1u);
    EXPECT_EQ(readiness("b"), MediaReadiness::failed);
    EXPECT_TRUE(pending().empty());
}

TEST_F(WaveformJobs, TheLeastRecentlyUsedEntryGoesBeyondSixtyFour) {
    run_jobs_inline();
    std::vector<std::string> paths;
    for (int i = 0; i < 65; ++i) {
        paths.push_back(wave("e" + std::to_string(i) + ".wav", static_cast<std::int16_t>(100 + i), 480));
        testing_view(*engine).spawn_waveform_generation(paths.back());
        testing_view(*engine).process_pending_waveforms();
        if (i == 0) std::this_thread::sleep_for(2ms);  // the first is clearly the oldest
    }
    EXPECT_EQ(MediaWorkTestView::cached_count(testing_view(*engine).media()), 64u);
    EXPECT_FALSE(testing_view(*engine).media().has_waveform(paths.front()));
    EXPECT_FALSE(engine->get_waveform_peaks(paths.front()).has_value());
    EXPECT_TRUE(engine->get_waveform_peaks(paths.back()).has_value());
}

// Project new and load drop the jobs in flight (flagged to stop, their
// messages never read, their channels let go once the engine lock is) and
// start a new disk-cache writer.
TEST_F(WaveformJobs, ProjectNewAndLoadDropJobsInFlight) {
    const std::string sound = wave("a.wav");
    const std::string project = (dir.path() / "show.json").string();
    ASSERT_TRUE(testing_view(*engine).save_project(project).has_value());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        held.jobs->clear();
        load({audio_cue("a", sound)});
        testing_view(*engine).spawn_waveform_generation(sound);
        ASSERT_EQ(pending().size(), 1u);
        const CancelFlag flag = MediaWorkTestView::job_cancel_flag(testing_view(*engine).media(), 0);
        auto [watched, receiver] = util::Channel<WaveformJobResult>::make();
        MediaWorkTestView::replace_job_receiver(testing_view(*engine).media(), 0, std::move(receiver));
        engine->take_after_unlock().finish();
        if (round == 0) {
            ASSERT_TRUE(engine->project_new(std::nullopt).has_value());
        } else {
            ASSERT_TRUE(engine->load_project_with_error(project).has_value());
        }
        EXPECT_TRUE(flag->load());
        EXPECT_TRUE(pending().empty());
        EXPECT_FALSE(watched.is_disconnected());
        engine->take_after_unlock().finish();
        EXPECT_TRUE(watched.is_disconnected());
        EXPECT_TRUE(MediaWorkTestView::has_disk_cache_writer(testing_view(*engine).media()));
        events();
        held.run(0);  // what the old job sends is never read
        testing_view(*engine).process_pending_waveforms();
        EXPECT_EQ(count_prefix(events(), "audio_analysis_progress"), 0u);
    }
}

// A load prepared before the engine lock starts the new show's disk-cache
// writer there: finishing it starts no thread, and the old writer ends on
// its own once its queue is done. A load refused after its preparation
// (a format too new) drops the writer it started, whose thread ends too.
// Each writer's thread is joined by the registry, never left running.
TEST_F(WaveformJobs, APreparedLoadStartsTheNewWriterBeforeTheLock) {
    const std::string project = (dir.path() / "show.json").string();
    ASSERT_TRUE(testing_view(*engine).save_project(project).has_value());
    const std::string too_new = (dir.path() / "too-new.json").string();
    std::string text = tiberlin::testing::read_file(project);
    text.replace(text.find("0.11.0"), 6, "9.0.0");  // format_version comes first
    std::ofstream(too_new) << text;
    const auto threads = [&] {
        testing_view(*engine).media().reap_finished_jobs();
        return MediaWorkTestView::registry_threads(testing_view(*engine).media());
    };
    // Until only the writer in use is left: the old one ends by itself.
    const auto until_one_thread = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (threads() != 1u && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return threads();
    };
    ASSERT_EQ(until_one_thread(), 1u);

    for (const std::string& path : {project, too_new}) {
        SCOPED_TRACE(path);
        ProjectFileForLoad read = read_project_for_load(path);
        ASSERT_TRUE(read.has_value());
        prepare_project_for_load(*read, path, take_load_preparation(*engine));
        EXPECT_EQ(threads(), 2u);
        const bool loaded = finish_project_load(*engine, path, std::move(read)).has_value();
        EXPECT_EQ(loaded, path == project);
        EXPECT_LE(threads(), 2u);
        EXPECT_TRUE(MediaWorkTestView::has_disk_cache_writer(testing_view(*engine).media()));
        EXPECT_EQ(until_one_thread(), 1u);
    }
}

// The analysis result and the waveforms of a finished job: the job's thread
// renders their text, the tick only hands it on, and each line is the one
// rendering the whole event gives.
TEST_F(WaveformJobs, TheTickSendsTheResultsTheJobRendered) {
    const std::string path = fx.wav_s16("stereo.wav", 48000, 2, std::vector<std::int16_t>(96000, 1200)).string();
    load({audio_cue("a", path)});
    testing_view(*engine).spawn_waveform_generation(path);
    ASSERT_EQ(held.jobs->size(), 1u);
    const std::uint64_t before_job = analysis_text_renders();
    held.run(0);
    EXPECT_GT(analysis_text_renders(), before_job);

    auto [tx, rx] = util::Channel<ipc::OutgoingMessage>::make();
    engine->attach_event_sender(std::move(tx));
    const std::uint64_t before_tick = analysis_text_renders();
    testing_view(*engine).process_pending_waveforms();
    EXPECT_EQ(analysis_text_renders(), before_tick);

    std::optional<std::string> line;
    std::vector<std::string> waveform_lines;
    while (auto message = rx.try_recv()) {
        const std::string text = ipc::to_line(*message);
        if (text.find("\"type\":\"audio_analysis_complete\"") != std::string::npos) line = text;
        if (text.find("\"type\":\"waveform_ready\"") != std::string::npos) {
            // Text handed on, borrowed where the job left it, not a record
            // rendered under the lock.
            const auto& notification = std::get<ipc::JsonRpcNotification>(*message);
            ASSERT_TRUE(notification.params_json.has_value());
            EXPECT_GT(notification.params_json->max_runs(), 1u);
            waveform_lines.push_back(text);
        }
    }
    ASSERT_TRUE(line.has_value());
    ASSERT_FALSE(waveform_lines.empty());
    const CachedWaveform& cached = MediaWorkTestView::cached_at(testing_view(*engine).media(), path);
    EXPECT_EQ(
        waveform_lines.back(),
        ipc::to_line(ipc::event_notification(ipc::events::WaveformReady{
            path, "ready", cached.metrics.decoded_duration_ms, cached.peaks, cached.thumbnail_peaks, cached.buckets})));
    const auto key = analysis::AnalysisCacheKey::from_path(path, analysis::kAnalysisSubstrateVersion);
    ASSERT_TRUE(key.has_value());
    const analysis::SharedAsset asset = testing_view(*engine).media().analysis_service()->get_cached(*key);
    ASSERT_NE(asset, nullptr);
    const std::size_t params_at = line->find("\"params\":") + 9;
    const json::Value params = json::parse(line->substr(params_at, line->size() - params_at - 1)).value();
    const std::uint64_t* elapsed =
        member(member(member(params, "result"), "provenance"), "substrate_elapsed_ms").as_u64();
    ASSERT_NE(elapsed, nullptr);
    const analysis::AudioAnalysisResult whole =
        analysis::AudioAnalysisResult::from_asset(*asset, analysis::result::current_provenance(*asset, *elapsed));
    EXPECT_EQ(*line,
              ipc::to_line(ipc::event_notification(ipc::events::AudioAnalysisComplete{std::nullopt, path, whole})));
}

// The level-only buckets leave before the asset exists. A tick that drains
// them after the asset came into memory, but before the job's coloured
// buckets arrive (the job is still rendering their text), renders nothing
// and sends no result; the coloured buckets send it with the job's text.
TEST_F(WaveformJobs, LevelOnlyBucketsDrainedAloneRenderNothing) {
    std::optional<PlayedJob> job = played_job();
    ASSERT_TRUE(job);
    util::Sender<WaveformJobResult>& tx = job->results;
    const analysis::AnalysisCacheKey* key = &job->key;
    const analysis::SharedAsset asset = testing_view(*engine).media().analysis_service()->get_cached(*key);
    ASSERT_NE(asset, nullptr);
    std::vector<audio::WaveformBucket> buckets(4);
    events();

    ASSERT_TRUE(tx.send(WaveformJobBuckets{buckets, {}, false}));
    const std::uint64_t before = analysis_text_renders();
    testing_view(*engine).process_pending_waveforms();
    EXPECT_EQ(analysis_text_renders(), before);
    std::vector<std::string> seen = events();
    EXPECT_EQ(count_prefix(seen, "waveform_ready"), 1u);
    EXPECT_EQ(count_prefix(seen, "audio_analysis_complete"), 0u);

    ASSERT_TRUE(tx.send(WaveformJobBuckets{buckets, {}, true, render_analysis_text(*asset)}));
    const std::uint64_t rendered = analysis_text_renders();
    testing_view(*engine).process_pending_waveforms();
    EXPECT_EQ(analysis_text_renders(), rendered);
    seen = events();
    EXPECT_EQ(count_prefix(seen, "audio_analysis_complete"), 1u);
    EXPECT_EQ(readiness("a"), MediaReadiness::ready);
}

// The tick's intake of buckets that carry no asset looks the file's asset up
// in the analysis memory cache. A job thread descheduled while it holds
// that cache's lock holds the intake up no more: the pass ends with the
// lock still held and sends the lines a pass with the lock free sends. The
// table plays the job's text (rendered before the asset it came from was
// handed on), and no text at all (an asset loaded into memory from disk,
// by a beat-grid request, after the job sent: the result sent before is
// announced again).
TEST_F(WaveformJobs, TheIntakeNeverWaitsOnTheAnalysisCacheLock) {
    h.cache_dir = dir.path() / "cache";
    engine = h.make();
    MediaWorkTestView::waveform_thread_start(testing_view(*engine).media()) = held.start();
    std::optional<PlayedJob> job = played_job();
    ASSERT_TRUE(job);
    util::Sender<WaveformJobResult>& tx = job->results;
    analysis::AudioAnalysisService& service = *testing_view(*engine).media().analysis_service();
    const analysis::AnalysisCacheKey* key = &job->key;
    const analysis::SharedAsset asset = service.get_cached(*key);
    ASSERT_NE(asset, nullptr);
    auto [events_tx, events_rx] = util::Channel<ipc::OutgoingMessage>::make();
    engine->attach_event_sender(std::move(events_tx));
    const auto pass = [&, &events_rx = events_rx](bool locked) {
        std::optional<analysis::HeldMemoryLock> hold;
        if (locked) hold.emplace(service);
        testing_view(*engine).process_pending_waveforms();
        if (hold) {
            EXPECT_TRUE(hold->release());
        }
        return analysis_complete_lines(events_rx);
    };
    const std::vector<audio::WaveformBucket> buckets(4);
    audio::WaveformMetrics metrics;
    metrics.total_time_ms = 31;

    // The job's text, no asset.
    std::vector<std::vector<std::string>> sent;
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked);
        ASSERT_TRUE(tx.send(WaveformJobBuckets{buckets, metrics, false, render_analysis_text(*asset)}));
        sent.push_back(pass(locked));
        ASSERT_EQ(sent.back().size(), 1u);
    }
    EXPECT_EQ(sent[0], sent[1]);

    // The job's asset evicted, then loaded from disk again after it sent.
    ASSERT_TRUE(service.save_asset_to_disk(*asset).has_value());
    int others = 0;
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked);
        for (std::size_t i = 0; i < analysis::kAnalysisMemoryCacheCapacity; ++i) {
            analysis::AudioAnalysisMetadata other;
            other.file_path = "/elsewhere/" + std::to_string(++others) + ".wav";
            (void)service.insert_cached(analysis::AudioAnalysisAsset::new_stub(std::move(other)));
        }
        ASSERT_EQ(service.get_cached(*key), nullptr);
        ASSERT_TRUE(tx.send(WaveformJobBuckets{buckets, metrics, false}));
        const analysis::SharedAsset loaded = service.get_cached_with_disk(*key);
        ASSERT_NE(loaded, nullptr);
        EXPECT_NE(loaded, asset);
        EXPECT_EQ(pass(locked), sent[0]);
    }
}

// A result whose text no job rendered is rendered on a job thread, never
// under the engine lock: final buckets sent before the asset came into
// memory, and a cached waveform asked for again once the result sent for it
// was forgotten. A later pass sends the line the whole event gives.
TEST_F(WaveformJobs, AResultNoJobRenderedIsRenderedOffTheLock) {
    std::optional<PlayedJob> job = played_job();
    ASSERT_TRUE(job);
    const std::string& path = job->path;
    util::Sender<WaveformJobResult>& tx = job->results;
    const analysis::AnalysisCacheKey* key = &job->key;
    const analysis::SharedAsset asset = testing_view(*engine).media().analysis_service()->get_cached(*key);
    ASSERT_NE(asset, nullptr);
    auto [events_tx, events_rx] = util::Channel<ipc::OutgoingMessage>::make();
    engine->attach_event_sender(std::move(events_tx));
    const auto analysis_lines = [&events_rx = events_rx] { return analysis_complete_lines(events_rx); };
    audio::WaveformMetrics metrics;
    metrics.total_time_ms = 31;

    struct Case {
        const char* name;
        std::uint64_t elapsed_ms;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"final buckets with no text", 31,
         [&, &tx = tx] {
             ASSERT_TRUE(tx.send(WaveformJobBuckets{std::vector<audio::WaveformBucket>(4), metrics, true}));
             testing_view(*engine).process_pending_waveforms();
             ASSERT_TRUE(testing_view(*engine).media().has_waveform(path));
         }},
        {"a cached waveform asked for again", 0,
         [&] {
             MediaWorkTestView::sent_analyses(testing_view(*engine).media()).clear();
             testing_view(*engine).spawn_waveform_generation(path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t jobs = held.jobs->size();
        const std::uint64_t renders = analysis_text_renders();
        c.ask();
        EXPECT_EQ(analysis_text_renders(), renders);
        EXPECT_TRUE(analysis_lines().empty());
        ASSERT_EQ(held.jobs->size(), jobs + 1);
        held.run(jobs);
        EXPECT_GT(analysis_text_renders(), renders);
        const std::uint64_t rendered = analysis_text_renders();
        testing_view(*engine).process_pending_waveforms();
        EXPECT_EQ(analysis_text_renders(), rendered);
        const analysis::AudioAnalysisResult whole = analysis::AudioAnalysisResult::from_asset(
            *asset, analysis::result::current_provenance(*asset, c.elapsed_ms));
        EXPECT_EQ(analysis_lines(), (std::vector<std::string>{ipc::to_line(ipc::event_notification(
                                        ipc::events::AudioAnalysisComplete{std::nullopt, path, whole}))}));
    }

    // A new show came before the render ended: the old show's result is never sent.
    MediaWorkTestView::sent_analyses(testing_view(*engine).media()).clear();
    testing_view(*engine).spawn_waveform_generation(path);
    ASSERT_EQ(held.jobs->size(), 4u);
    (void)testing_view(*engine).media().reset_for_new_show();
    held.run(3);
    testing_view(*engine).process_pending_waveforms();
    EXPECT_TRUE(analysis_lines().empty());
}

// An asset the memory cache let go of while a job's result was on its way
// is freed once the engine lock is let go, not by the pass that sends the
// result: a large free waits on the memory map the decoding threads fault.
TEST_F(WaveformJobs, AnAssetTheCacheLetGoOfIsFreedAfterTheLock) {
    std::optional<PlayedJob> job = played_job();
    ASSERT_TRUE(job);
    const std::string& path = job->path;
    util::Sender<WaveformJobResult>& tx = job->results;
    analysis::AudioAnalysisService& service = *testing_view(*engine).media().analysis_service();
    const analysis::AnalysisCacheKey* key = &job->key;
    int others = 0;
    const auto evict = [&] {
        for (std::size_t i = 0; i < analysis::kAnalysisMemoryCacheCapacity; ++i) {
            analysis::AudioAnalysisMetadata other;
            other.file_path = "/elsewhere/" + std::to_string(++others) + ".wav";
            (void)service.insert_cached(analysis::AudioAnalysisAsset::new_stub(std::move(other)));
        }
    };

    // With the buckets that carry it.
    std::weak_ptr<const analysis::AudioAnalysisAsset> sent = service.get_cached(*key);
    ASSERT_FALSE(sent.expired());
    ASSERT_TRUE(tx.send(WaveformJobBuckets{
        std::vector<audio::WaveformBucket>(4), {}, true, render_analysis_text(*sent.lock()), sent.lock()}));
    evict();
    events();
    testing_view(*engine).process_pending_waveforms();
    EXPECT_EQ(count_prefix(events(), "audio_analysis_complete"), 1u);
    EXPECT_FALSE(sent.expired());
    engine->take_after_unlock().finish();
    EXPECT_TRUE(sent.expired());

    // Rendered on a job thread for a cached waveform asked for again.
    ASSERT_TRUE(service.prepare_asset_with_waveform_levels(path).has_value());
    std::weak_ptr<const analysis::AudioAnalysisAsset> rendered = service.get_cached(*key);
    ASSERT_FALSE(rendered.expired());
    MediaWorkTestView::sent_analyses(testing_view(*engine).media()).clear();
    testing_view(*engine).spawn_waveform_generation(path);
    ASSERT_EQ(held.jobs->size(), 2u);
    held.run(1);
    evict();
    testing_view(*engine).process_pending_waveforms();
    EXPECT_EQ(count_prefix(events(), "audio_analysis_complete"), 1u);
    EXPECT_FALSE(rendered.expired());
    engine->take_after_unlock().finish();
    EXPECT_TRUE(rendered.expired());
}

TEST(AnalysisText, EveryShapeOfResultReadsAsTheWholeEventWould) {
    analysis::AudioAnalysisResult full;
    full.analysis_id = "0123456789abcdef";
    full.provenance.substrate_elapsed_ms = 7;
    full.metadata.file_path = "/show/a \"quoted\".wav";
    full.metadata.file_size = 44;
    full.waveform_levels.resize(2);
    full.frequency_levels.resize(1);
    full.channel_waveform_levels.resize(2);
    full.onset_curve = analysis::OnsetStrengthCurve{};
    analysis::BeatGridSuggestion grid;
    grid.bpm = 128.5;
    analysis::FirstBeatSuggestion beat;
    beat.first_beat_ms = 250;

    struct Case {
        const char* name;
        std::function<void(analysis::AudioAnalysisResult&)> shape;
        std::optional<std::string> cue_id;
    };
    const std::vector<Case> cases{
        {"everything",
         [&](auto& r) {
             r.beat_grid = grid;
             r.first_beat = beat;
             r.extensions = analysis::AnalysisExtensions{};
         },
         "c1"},
        {"bare", [](auto& r) { r = analysis::AudioAnalysisResult{}; }, std::nullopt},
        {"no id, a first beat",
         [&](auto& r) {
             r.analysis_id.reset();
             r.channel_waveform_levels.clear();
             r.first_beat = beat;
         },
         std::nullopt},
        {"no id, lanes", [](auto& r) { r.analysis_id.reset(); }, "c2"},
        {"grid only",
         [&](auto& r) {
             r.channel_waveform_levels.clear();
             r.onset_curve.reset();
             r.beat_grid = grid;
         },
         "c3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        analysis::AudioAnalysisResult result = full;
        c.shape(result);
        const std::string expected =
            ipc::to_line(ipc::event_notification(ipc::events::AudioAnalysisComplete{c.cue_id, "/show/f.wav", result}));
        const EmittedAnalysis emitted = emitted_analysis(result);
        EXPECT_EQ(ipc::to_line(analysis_complete_notification(c.cue_id, "/show/f.wav", emitted)), expected);
    }
}

}  // namespace
}  // namespace tiberlin::core::testing

// Media jobs that decode or analyse whole files run below the engine's own
// threads; preloads, which ready the armed cue for GO, do not.
namespace tiberlin::core::testing {
namespace {

#if defined(__linux__)
int nice_of_this_thread() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    EXPECT_EQ(errno, 0);
    return nice;
}

int nice_of_started_job(MediaJobRegistry& jobs, JobPriority priority, bool queued) {
    std::promise<int> seen;
    std::future<int> result = seen.get_future();
    auto job = [&seen] { seen.set_value(nice_of_this_thread()); };
    if (queued) {
        jobs.queue(job, std::make_shared<std::atomic<bool>>(false), priority, nullptr);
    } else {
        jobs.start(job, nullptr, priority);
    }
    EXPECT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return result.get();
}
#endif

// Queued jobs too: their threads are made by the registry's starter, which
// must not pass a lowered priority on to the next job's thread.
TEST(MediaJobRegistry, BackgroundJobsRunBelowTheEngineAndOtherJobsDoNot) {
#if !defined(__linux__)
    GTEST_SKIP() << "thread priorities are set on Linux only";
#else
    const int engine = nice_of_this_thread();
    MediaJobRegistry jobs;
    struct Case {
        JobPriority priority;
        bool queued;
        int expected;
    };
    const Case cases[] = {
        {JobPriority::normal, false, engine},
        {JobPriority::background, false, std::max(engine, 10)},
        // A thread lowered before leaves nothing behind for the next one.
        {JobPriority::normal, false, engine},
        {JobPriority::normal, true, engine},
        {JobPriority::background, true, std::max(engine, 10)},
        {JobPriority::normal, true, engine},
        {JobPriority::background, true, std::max(engine, 10)},
        {JobPriority::normal, false, engine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "queued " << c.queued);
        EXPECT_EQ(nice_of_started_job(jobs, c.priority, c.queued), c.expected);
    }
    jobs.stop_and_join();
    // Only the job's own thread was lowered.
    EXPECT_EQ(nice_of_this_thread(), engine);
#endif
}

#if defined(__linux__)
// The nice values of this process's threads that carry `name`.
std::vector<int> nice_of_threads_named(std::string_view name) {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(task.path().filename().string())));
        if (errno == 0) found.push_back(nice);
    }
    return found;
}
#endif

// Writing the waveform disk cache is background work too. The writer names
// its thread after the registry has lowered it, so every thread with its
// name must run below the engine.
TEST_F(EngineTest, TheWaveformDiskCacheWriterRunsBelowTheEngine) {
#if !defined(__linux__)
    GTEST_SKIP() << "thread priorities are set on Linux only";
#else
    const int engine_nice = nice_of_this_thread();
    std::vector<int> writers = nice_of_threads_named("waveform-disk-c");
    for (int look = 0; look < 1000 && writers.empty(); ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        writers = nice_of_threads_named("waveform-disk-c");
    }
    ASSERT_FALSE(writers.empty()) << "no disk-cache writer thread found";
    for (int nice : writers) EXPECT_EQ(nice, std::max(engine_nice, 10));
#endif
}

// The registry's queue: jobs handed to its starter thread start one at a
// time in the order queued, a job cancelled or unable to start is told so
// in its turn, and stopping the registry with jobs still queued runs none
// of them, joins everything and leaves the registry usable.

using RegistryFlag = MediaJobRegistry::CancelFlag;

RegistryFlag registry_flag() { return std::make_shared<std::atomic<bool>>(false); }

// What the jobs and their stand-ins did, in the order they did it.
class RegistryLog {
public:
    void add(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }
    // Waits (boundedly, so that a broken starter fails rather than hangs)
    // until `line` was logged; the lines so far.
    std::vector<std::string> until(const std::string& line) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
        return lines_;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// A job that logs its name, and its stand-in that logs why it did not run.
std::function<void()> registry_job(RegistryLog& log, std::string name) {
    return [&log, name] { log.add(name); };
}
MediaJobRegistry::NotStarted registry_stand_in(RegistryLog& log, std::string name) {
    return [&log, name](const std::exception* failure) {
        log.add(name + (failure ? std::string(" failed: ") + failure->what() : " cancelled"));
    };
}

bool wait_for_raised(const RegistryFlag& flag) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!flag->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return flag->load();
}

// Every turn of the starter, in order: the thread seam runs each job at once
// on the starter itself, so the log is the order the jobs were started in.
// The first start waits until the test lets it go, so that the jobs behind
// it are queued (and one cancelled) while the starter is busy; the third
// thread cannot be made.
TEST(MediaJobRegistry, QueuedJobsTakeTheirTurnsInTheOrderQueued) {
    RegistryLog log;
    std::promise<void> go;
    std::shared_future<void> let_go = go.get_future().share();
    int starts = 0;  // only the starter thread counts
    MediaJobRegistry jobs([&](std::function<void()> body) {
        ++starts;
        if (starts == 1) let_go.wait();
        if (starts == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        body();
        return std::thread();
    });

    struct Case {
        const char* name;
        bool cancel_before_queued;
        bool cancel_while_queued;
    };
    const Case cases[] = {
        {"first", false, false},        {"cancelled before it was queued", true, false},
        {"second", false, false},       {"cancelled while queued", false, true},
        {"cannot start", false, false}, {"last", false, false},
    };
    std::vector<RegistryFlag> flags;
    for (const Case& c : cases) {
        flags.push_back(registry_flag());
        if (c.cancel_before_queued) flags.back()->store(true);
        jobs.queue(registry_job(log, c.name), flags.back(), JobPriority::normal, registry_stand_in(log, c.name));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].cancel_while_queued) flags[i]->store(true);
    go.set_value();

    const std::string refused =
        std::string("cannot start failed: ") +
        std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what();
    EXPECT_EQ(log.until("last"),
              (std::vector<std::string>{"first", "cancelled before it was queued cancelled", "second",
                                        "cancelled while queued cancelled", refused, "last"}));
    jobs.stop_and_join();
    EXPECT_EQ(MediaWorkTestView::registry_size(jobs), 0u);
    EXPECT_EQ(log.lines().size(), std::size(cases));  // each told once, nothing more
}

// Stopping while the starter makes a thread: the job being started runs and
// is cancelled and joined like any running job; the jobs queued behind it
// never run, are told they were cancelled, and what they held is freed. The
// registry starts jobs again afterwards.
TEST(MediaJobRegistry, StoppingWithJobsQueuedRunsNoneOfThemAndJoinsTheRest) {
    RegistryLog log;
    const RegistryFlag running_flag = registry_flag();
    const RegistryFlag queued_flag = registry_flag();
    std::promise<void> starting;
    // The first thread is made only once the stop has dropped the queue.
    MediaJobRegistry jobs([&, first = true](std::function<void()> body) mutable {
        if (first) {
            first = false;
            starting.set_value();
            EXPECT_TRUE(wait_for_raised(queued_flag));
        }
        return std::thread(std::move(body));
    });

    jobs.queue(
        [&] {
            log.add("running");
            EXPECT_TRUE(wait_for_raised(running_flag));
            log.add("running saw its cancel");
        },
        running_flag, JobPriority::normal, registry_stand_in(log, "running"));
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> held_by_queued = held;
    jobs.queue([&log, held] { log.add("queued ran"); }, queued_flag, JobPriority::normal,
               registry_stand_in(log, "queued"));
    const RegistryFlag other_flag = registry_flag();
    jobs.queue(registry_job(log, "other ran"), other_flag, JobPriority::normal, registry_stand_in(log, "other"));
    held.reset();
    starting.get_future().wait();

    jobs.stop_and_join();
    EXPECT_EQ(MediaWorkTestView::registry_size(jobs), 0u);
    EXPECT_TRUE(queued_flag->load());
    EXPECT_TRUE(other_flag->load());
    EXPECT_TRUE(held_by_queued.expired());
    // The running job logs its start on its own thread, at any point
    // before its cancel; the queued jobs are told before running jobs are
    // cancelled.
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "running saw its cancel");
    lines.erase(std::remove(lines.begin(), lines.end(), "running"), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"queued cancelled", "other cancelled", "running saw its cancel"}));

    jobs.queue(registry_job(log, "after the stop"), registry_flag(), JobPriority::normal,
               registry_stand_in(log, "after"));
    EXPECT_EQ(log.until("after the stop").back(), "after the stop");
}

// A stop waits a bounded time only: a job in a read that no cancel reaches
// (a file on a share that stopped answering) is left to the process's late
// threads with everything its closure holds, while a job that ends on its
// cancel is joined before the stop returns.
TEST(MediaJobRegistry, StoppingLeavesAJobHangingInAReadToTheLateThreads) {
    MediaJobRegistry jobs;
    const RegistryFlag ending_flag = registry_flag();
    jobs.start([ending_flag] { EXPECT_TRUE(wait_for_raised(ending_flag)); }, ending_flag);
    auto gate = std::make_shared<tiberlin::testing::ReadGate>();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> held_by_hanging = held;
    const RegistryFlag hanging_flag = registry_flag();
    jobs.start([gate, held] { gate->read(); }, hanging_flag);
    held.reset();
    gate->wait_reading();

    std::future<std::vector<std::string>> stopped = std::async(std::launch::async, [&jobs] {
        const tiberlin::testing::ThreadJoins joins;
        jobs.stop_and_join();
        return joins.seen();
    });
    // The wait only keeps a failing test from hanging.
    const bool went = stopped.wait_for(10s) == std::future_status::ready;
    const bool still_held = !held_by_hanging.expired();
    gate->let_go();
    const std::vector<std::string> joined_by_stop = stopped.get();
    util::join_late_threads();

    EXPECT_TRUE(went) << "the stop waited for the read";
    EXPECT_TRUE(hanging_flag->load());
    EXPECT_EQ(joined_by_stop.size(), 1u) << "the job that ended on its cancel";
    EXPECT_EQ(MediaWorkTestView::registry_size(jobs), 0u);
    EXPECT_TRUE(still_held) << "what the hanging job holds goes with its thread";
    EXPECT_TRUE(held_by_hanging.expired());
}

// However a stop falls among many queued jobs, each job either runs or is
// told it did not, exactly once, and nothing it held outlives the stop.
TEST(MediaJobRegistry, EveryQueuedJobRunsOrIsToldItDidNotExactlyOnce) {
    constexpr int kJobs = 200;
    std::atomic<int> ran{0};
    std::atomic<int> not_started{0};
    std::vector<std::weak_ptr<int>> held_by;
    {
        MediaJobRegistry jobs;
        for (int i = 0; i < kJobs; ++i) {
            auto held = std::make_shared<int>(i);
            held_by.push_back(held);
            jobs.queue([&ran, held] { ran.fetch_add(1); }, registry_flag(), JobPriority::background,
                       [&not_started](const std::exception*) { not_started.fetch_add(1); });
        }
        jobs.stop_and_join();
        EXPECT_EQ(MediaWorkTestView::registry_size(jobs), 0u);
        EXPECT_EQ(ran.load() + not_started.load(), kJobs);
    }
    EXPECT_EQ(ran.load() + not_started.load(), kJobs);
    for (const auto& held : held_by) EXPECT_TRUE(held.expired());
}

// Takes the registry's finished threads out and lets them go, as every tick
// does, until none is left (at most 30 s): a job's thread is marked
// finished only after its body returns.
bool reaped_until_empty(MediaJobRegistry& jobs) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (MediaWorkTestView::registry_size(jobs) != 0 && std::chrono::steady_clock::now() < deadline) {
        (void)jobs.take_finished();
        std::this_thread::sleep_for(1ms);
    }
    return MediaWorkTestView::registry_size(jobs) == 0;
}

// A finished job's thread is joined once the tick takes it out, whether the
// job was started at once or queued for the starter.
TEST(MediaJobRegistry, AFinishedThreadTakenOutIsJoinedWithOrWithoutAStarter) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "queued " << queued);
        // The log outlives the registry, which joins the job that writes it.
        RegistryLog log;
        MediaJobRegistry jobs;
        if (queued) {
            jobs.queue(registry_job(log, "job"), registry_flag(), JobPriority::normal, nullptr);
        } else {
            jobs.start(registry_job(log, "job"));
        }
        ASSERT_EQ(log.until("job").size(), 1u);
        EXPECT_TRUE(reaped_until_empty(jobs));
    }
}

// While wakes are held (the tick, holding the engine lock) the starter
// sleeps: a job queued meanwhile waits for the last hold to go, and is then
// started; a hold moved on is let go once.
TEST(MediaJobRegistry, WorkGivenWhileWakesAreHeldWaitsForTheLastHoldToGo) {
    // The log outlives the registry, which joins the jobs that write it.
    RegistryLog log;
    MediaJobRegistry jobs;
    const auto joined_all = [&jobs] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (MediaWorkTestView::registry_size(jobs) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return MediaWorkTestView::registry_size(jobs) == 0;
    };
    // The starter made and asleep, with its first job joined.
    jobs.queue(registry_job(log, "before"), registry_flag(), JobPriority::normal, nullptr);
    ASSERT_EQ(log.until("before").size(), 1u);
    // The job's thread is marked finished only after its body has logged:
    // asked again until it is joined.
    ASSERT_TRUE(reaped_until_empty(jobs));

    std::optional<std::shared_ptr<const void>> outer(jobs.hold_wakes());
    std::shared_ptr<const void> inner = jobs.hold_wakes();
    std::shared_ptr<const void> moved = std::move(inner);
    // The job's closure goes with its thread's end, after it is marked finished.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> thread_ended = token;
    jobs.queue([&log, token] { log.add("held"); }, registry_flag(), JobPriority::normal, nullptr);
    token.reset();
    // Only a woken starter could start it: a pause shows none was woken.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.lines().size(), 1u);
    moved = {};
    { const std::shared_ptr<const void> gone = std::move(inner); }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.lines().size(), 1u) << "started before the last hold went";
    outer.reset();
    EXPECT_EQ(log.until("held").back(), "held");

    // The finished thread is taken out while wakes are held (the tick takes
    // them out under the engine lock): that needs no starter.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!thread_ended.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(thread_ended.expired());
    {
        const std::shared_ptr<const void> hold = jobs.hold_wakes();
        EXPECT_NE(jobs.take_finished(), nullptr);
        EXPECT_EQ(MediaWorkTestView::registry_size(jobs), 0u) << "left in the registry while held";
    }
    EXPECT_TRUE(joined_all());

    // Holds let go all count: a job queued now starts at once.
    jobs.queue(registry_job(log, "after"), registry_flag(), JobPriority::normal, nullptr);
    EXPECT_EQ(log.until("after").back(), "after");
}

// A start may come under the engine lock (a preload as a cue is armed, a
// new show's disk-cache writer): it joins no thread. A thread whose job has
// returned is taken out by the tick's intake and joined when what it took
// goes, once the lock is let go.
TEST(MediaJobRegistry, AStartJoinsNothingAndAFinishedThreadIsJoinedWhenTakenOutGoes) {
    RegistryLog log;
    // Told once a job's body, and with it the finished mark, is done.
    std::atomic<int> bodies_done{0};
    MediaJobRegistry jobs([&bodies_done](std::function<void()> body) {
        return std::thread([body = std::move(body), &bodies_done] {
            body();
            bodies_done.fetch_add(1);
        });
    });
    jobs.start(registry_job(log, "first"));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (bodies_done.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(bodies_done.load(), 1);

    // The second job runs on until the end, so that only the first has
    // finished when the finished threads are taken out.
    std::atomic<bool> second_may_end{false};
    std::vector<std::string> joined_by_start;
    {
        const tiberlin::testing::ThreadJoins joins;
        jobs.start([&log, &second_may_end] {
            log.add("second");
            while (!second_may_end.load()) std::this_thread::sleep_for(1ms);
        });
        joined_by_start = joins.seen();
    }
    EXPECT_EQ(joined_by_start, std::vector<std::string>{});
    ASSERT_EQ(log.until("second").back(), "second");

    std::shared_ptr<const void> finished;
    std::vector<std::string> joined_by_taking;
    {
        const tiberlin::testing::ThreadJoins joins;
        finished = jobs.take_finished();
        joined_by_taking = joins.seen();
    }
    EXPECT_EQ(joined_by_taking, std::vector<std::string>{});
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(MediaWorkTestView::registry_size(jobs), 1u) << "only the running second job is left";
    {
        const tiberlin::testing::ThreadJoins joins;
        finished.reset();
        EXPECT_EQ(joins.seen().size(), 1u);
    }
    second_may_end = true;
}

}  // namespace
}  // namespace tiberlin::core::testing
