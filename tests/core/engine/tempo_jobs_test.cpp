// Beat-grid and first-beat jobs as the engine runs them: the caps that give
// way to the show, waiting requests, cancellation, stale results, reuse of a
// stored suggestion only for the same question about the same file version,
// a thread that cannot start, and what a project load leaves; then the
// analysis result events of a file and their enrichment.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/audio_analysis_result.hpp"
#include "analysis/audio_analysis_service.hpp"
#include "analysis/beat_grid_suggestion.hpp"
#include "analysis/bpm_reference.hpp"
#include "analysis/first_beat_suggestion.hpp"
#include "core/engine/after_unlock.hpp"
#include "core/engine/media/analysis_jobs.hpp"
#include "core/engine/media/job_messages.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/media/tempo_jobs.hpp"
#include "core/engine/tick.hpp"
#include "engine_fixture.hpp"
#include "project/schema/format_version.hpp"
#include "support/capture_sink.hpp"
#include "support/engine_test_view.hpp"
#include "support/file_looks.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_work_view.hpp"
#include "util/channel.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
using analysis::bpm_analysis::BpmReference;
using analysis::bpm_analysis::BpmReferenceSource;

// Analysis threads that wait to be run by the test, on its own thread.
struct HeldTempoThreads {
    // Shared, because the start function given to the engine keeps its own pointer to the list.
    // Jobs stay in it after they have run, so an index stays valid and the size counts the jobs
    // started so far.
    std::shared_ptr<std::vector<std::function<void()>>> jobs = std::make_shared<std::vector<std::function<void()>>>();
    TempoThreadStart start() {
        return [jobs = jobs](std::function<void()> job) { jobs->push_back(std::move(job)); };
    }
    void run(std::size_t i) { (*jobs)[i](); }
};

// A 10 ms 1 kHz burst every beat, 16-bit mono at 44.1 kHz.
std::vector<std::int16_t> click_samples(double bpm, double seconds) {
    constexpr double rate = 44100.0;
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * rate), 0);
    // Samples from one burst to the next: 60 / 90 * 44100 = 29400 at 90 BPM, 22050 at 120.
    const double beat = 60.0 / bpm * rate;
    for (double start = 0; start < static_cast<double>(out.size()); start += beat) {
        // The position is carried as a double and rounded for each burst, so a beat of fractional
        // length does not drift over the file.
        const auto s = static_cast<std::size_t>(std::llround(start));
        // The second condition cuts a burst short at the end of the buffer instead of writing past
        // it. The factor 0.9 keeps the peak near 29490, inside the 16-bit range.
        for (std::size_t i = 0; i < 441 && s + i < out.size(); ++i)
            out[s + i] = static_cast<std::int16_t>(0.9 * 32767 * std::sin(2.0 * M_PI * 1000.0 * double(i) / rate));
    }
    return out;
}

double number_of(const json::Value& v) {
    // Starts as NaN, which equals nothing, so if the read leaves it untouched the caller's
    // comparison fails as well as the check here.
    double out = std::nan("");
    EXPECT_TRUE(v.number(out));
    return out;
}

// Steps the engine's tempo work by hand. A request goes through the public call, which hands a job
// to the held start function or puts it in the waiting list. Then held.run() plays the analysis
// thread, and take_in_job_results() or tick() plays the engine's pass that reads the messages and
// sends the events. The test alone decides the order of these steps, so a job can end before or
// after a lock, a cancel or a load.
class TempoJobs : public EngineTest {
protected:
    tiberlin::testing::MediaFixtures fx{"tempo-jobs"};
    HeldTempoThreads held;

    TempoJobs() {
        MediaWorkTestView::tempo_thread_start(testing_view(*engine).media()) = held.start();
        // Waveform jobs a project load asks for are never run here.
        MediaWorkTestView::waveform_thread_start(testing_view(*engine).media()) = [](std::function<void()>) {};
    }

    // The job has ended by the time the request returns, but its result still waits until the next
    // pass takes it in.
    void run_jobs_inline() {
        MediaWorkTestView::tempo_thread_start(testing_view(*engine).media()) = [](std::function<void()> job) { job(); };
    }
    // Writing a name again replaces the file at the same path. The defaults give 12 bursts, one
    // every two thirds of a second for 8 seconds.
    std::string click(std::string_view name, double bpm = 90, double seconds = 8) {
        return fx.wav_s16(name, 44100, 1, click_samples(bpm, seconds)).string();
    }
    static cue::Cue audio_cue(std::string id, std::optional<std::string> path) {
        cue::Cue c = make_cue(std::move(id), CueType::audio);
        c.file_path = std::move(path);
        return c;
    }
    std::string analyze(std::string_view id, std::optional<BpmReference> reference = std::nullopt) {
        auto status = engine->beat_grid_analyze(CueId(std::string(id)), reference);
        if (!status) return "error: " + status.error();
        return *member(*status, "status").as_string();
    }
    std::string first_beat(std::string_view id, double bpm) {
        auto status = engine->beat_grid_suggest_first_beat(CueId(std::string(id)), bpm);
        if (!status) return "error: " + status.error();
        return *member(*status, "status").as_string();
    }
    std::vector<std::string> pending_cues() {
        std::vector<std::string> out;
        for (const std::string& cue_id : MediaWorkTestView::beat_grid_job_cues(testing_view(*engine).media()))
            out.push_back(cue_id);
        return out;
    }
    std::vector<std::string> deferred_cues() {
        std::vector<std::string> out;
        for (const DeferredBeatGridJob& request : MediaWorkTestView::waiting_beat_grids(testing_view(*engine).media()))
            out.push_back(request.cue_id);
        return out;
    }
    // Beat grids are taken in first, so when both jobs of a file have ended, the event with the
    // grid comes before the one with the first beat.
    void tick() {
        testing_view(*engine).process_pending_beat_grid_jobs();
        testing_view(*engine).process_pending_first_beat_jobs();
    }
    // A stored suggestion of the file as it is now.
    template <class Stored>
    Stored stored_now(const std::string& path, Stored stored) {
        // The file must exist here. Its size and modified time make up the version and replace the
        // zeros the callers pass in.
        const auto version = tempo_file_version(path);
        stored.file_size = version->size;
        stored.file_modified_ms = version->modified_ms;
        return stored;
    }
};

TEST_F(TempoJobs, TheCapsGiveWayToALockedOrPlayingShow) {
    // The lock outweighs playing: with it both caps are 0. Playing alone leaves one beat-grid job
    // and no first-beat job, against two and one in an idle show.
    struct Case {
        bool locked, playing;
        std::size_t beat_grid, first_beat;
    } cases[] = {{false, false, 2, 1}, {false, true, 1, 0}, {true, false, 0, 0}, {true, true, 0, 0}};
    for (const Case& c : cases) {
        const TempoJobCaps caps = tempo_job_caps(c.locked, c.playing);
        EXPECT_EQ(caps.beat_grid, c.beat_grid);
        EXPECT_EQ(caps.first_beat, c.first_beat);
    }
}

TEST_F(TempoJobs, TwoStartTheThirdWaitsAndStartsWhenASlotFrees) {
    const std::string junk = file("junk.wav", "not audio at all");
    load({audio_cue("a", junk), audio_cue("b", junk), audio_cue("c", junk)});
    EXPECT_EQ(analyze("a"), "started");
    EXPECT_EQ(analyze("b"), "started");  // the same file for another cue: a job of its own
    // An idle show has two beat-grid slots, so c only joins the waiting list. The caller is told
    // "started" all the same, and the start event goes out at the request, not when a slot frees.
    EXPECT_EQ(analyze("c"), "started");
    // A repeated request for a cue adds neither a job nor a second start event, whether the first
    // one runs or waits.
    EXPECT_EQ(analyze("a"), "running");
    EXPECT_EQ(analyze("c"), "running");  // waiting counts as running
    EXPECT_EQ(events(), (std::vector<std::string>{"beat_grid_analysis_started a", "beat_grid_analysis_started b",
                                                  "beat_grid_analysis_started c"}));
    EXPECT_EQ(pending_cues(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(deferred_cues(), (std::vector<std::string>{"c"}));
    ASSERT_EQ(held.jobs->size(), 2u);

    testing_view(*engine).take_in_job_results();
    EXPECT_EQ(held.jobs->size(), 2u);  // both slots are still taken
    held.run(0);                       // not audio: the job fails with the decoder's reason
    testing_view(*engine).take_in_job_results();
    // The pass that reads a's failure also frees its slot and gives it to c.
    EXPECT_EQ(pending_cues(), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(deferred_cues().empty());
    const auto seen = events();
    EXPECT_EQ(count_prefix(seen, "audio_analysis_progress a"), 1u);
    EXPECT_TRUE(seen.back().starts_with("beat_grid_analysis_failed a Failed to decode audio file: Cannot decode audio file: "))
        << seen.back();
}

TEST_F(TempoJobs, WhileLockedRequestsWaitAndLockingDropsWaitingOnesSilently) {
    const std::string junk = file("junk.wav");
    load({audio_cue("a", junk), audio_cue("b", junk), audio_cue("c", junk)});
    engine->set_show_lock(true);
    for (const char* id : {"a", "b", "c"}) EXPECT_EQ(analyze(id), "started");
    EXPECT_EQ(first_beat("a", 120), "started");
    EXPECT_TRUE(pending_cues().empty());
    EXPECT_EQ(deferred_cues(), (std::vector<std::string>{"a", "b", "c"}));
    testing_view(*engine).take_in_job_results();
    EXPECT_EQ(deferred_cues().size(), 3u);  // they wait for the unlock
    EXPECT_TRUE(held.jobs->empty());

    engine->set_show_lock(false);
    // This pass fills the slots up to the idle caps: a and b take the two for beat grids, a's
    // first-beat request takes the single one of its kind, and c goes on waiting.
    testing_view(*engine).take_in_job_results();
    EXPECT_EQ(pending_cues(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(MediaWorkTestView::first_beat_job_cues(testing_view(*engine).media()).size(), 1u);
    events();
    // Only c is still waiting, and it goes at once without a cancelled event. The events were
    // drained just before, so the last check sees what the lock itself brings.
    engine->set_show_lock(true);
    EXPECT_TRUE(deferred_cues().empty());
    testing_view(*engine).take_in_job_results();
    EXPECT_TRUE(events().empty());
}

TEST_F(TempoJobs, AResultOfAJobStartedBeforeAudioStartedIsStale) {
    const std::string sound = click("click.wav", 120, 4);
    load({audio_cue("a", sound)});
    EXPECT_EQ(analyze("a"), "started");
    EXPECT_EQ(first_beat("a", 120), "started");
    // What the start of cue audio does.
    testing_view(*engine).media().start_new_advisory_generation();
    // The jobs already started are not stopped by this. They run to their end, and it is the new
    // generation that makes their results stale.
    testing_view(*engine).playback().note_playback_active(true);
    held.run(0);
    held.run(1);
    diagnostics::ScopedCapture capture;
    events();
    testing_view(*engine).take_in_job_results();
    const auto seen = events();
    // Three stages from each of the two jobs: progress still goes out, and only the completions
    // are held back.
    EXPECT_EQ(count_prefix(seen, "audio_analysis_progress a"), 6u);
    EXPECT_EQ(count_prefix(seen, "beat_grid_analysis_complete"), 0u);
    EXPECT_EQ(count_prefix(seen, "first_beat_analysis_complete"), 0u);
    // Logged once the engine lock is let go, as the tick does.
    EXPECT_FALSE(capture->contains(diagnostics::Level::info, "suppressing stale result"));
    engine->take_after_unlock().finish();
    EXPECT_TRUE(capture->contains(diagnostics::Level::info,
                                  "[beat-grid] suppressing stale result for cue_id=a generation=0 current=1"));
    EXPECT_TRUE(capture->contains(diagnostics::Level::info,
                                  "[first-beat] suppressing stale result for cue_id=a generation=0 current=1"));
    // A stale result is not stored either, yet its job is taken off the list and gives up its slot
    // as usual.
    EXPECT_TRUE(MediaWorkTestView::beat_grid_results(testing_view(*engine).media()).empty());
    EXPECT_TRUE(MediaWorkTestView::beat_grid_job_cues(testing_view(*engine).media()).empty());
}

TEST_F(TempoJobs, CancellingForgetsTheJobAndAlwaysAnswers) {
    const std::string junk = file("junk.wav");
    load({audio_cue("a", junk), audio_cue("b", junk), audio_cue("c", junk)});
    // Neither call has anything to stop, and the first names a cue the show does not have; both
    // still send their cancelled event.
    engine->beat_grid_cancel_analysis(CueId("nobody"));
    engine->beat_grid_cancel_first_beat_suggestion(CueId("a"));
    EXPECT_EQ(events(), (std::vector<std::string>{"beat_grid_analysis_cancelled nobody",
                                                  "first_beat_analysis_cancelled a"}));
    for (const char* id : {"a", "b", "c"}) analyze(id);
    // A handle shared with the job. It has to be fetched before the cancel, because the engine
    // then forgets the job and the view could no longer find it by index.
    const TempoCancelFlag flag = MediaWorkTestView::beat_grid_cancel_flag(testing_view(*engine).media(), 0);
    // One job that runs and one request that waits: a has its flag set and leaves the job list, c
    // just leaves the waiting list, and b keeps its slot.
    engine->beat_grid_cancel_analysis(CueId("a"));
    engine->beat_grid_cancel_analysis(CueId("c"));
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(pending_cues(), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(deferred_cues().empty());
    held.run(0);  // the cancelled thread's messages are never read
    events();
    testing_view(*engine).take_in_job_results();
    EXPECT_TRUE(events().empty());
}

TEST_F(TempoJobs, RequestErrorsChangeNothing) {
    const std::string sound = file("a.wav");
    cue::Cue pathless = audio_cue("none", std::nullopt);
    cue::Cue empty = audio_cue("empty", std::string());
    load({make_cue("memo", CueType::memo), pathless, empty, audio_cue("a", sound)});
    struct Case {
        const char* id;
        const char* error;
    } cases[] = {{"nobody", "Cue not found"},
                 {"memo", "Cue is not an audio cue"},
                 {"none", "Cue has no audio file"},
                 {"empty", "Cue has no audio file"}};
    for (const Case& c : cases) {
        EXPECT_EQ(analyze(c.id), std::string("error: ") + c.error);
        EXPECT_EQ(first_beat(c.id, 120), std::string("error: ") + c.error);
    }
    // NaN and infinity would both get past a plain test for bpm <= 0, so they are tried beside
    // zero and a negative value.
    for (double bpm : {0.0, -1.0, std::nan(""), HUGE_VAL})
        EXPECT_EQ(first_beat("a", bpm), "error: BPM must be a positive number");
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(held.jobs->empty());
    EXPECT_TRUE(MediaWorkTestView::waiting_first_beats(testing_view(*engine).media()).empty());
}

TEST_F(TempoJobs, AStoredResultAnswersOnlyTheSameQuestionAboutTheSameFile) {
    const std::string sound = file("a.wav", "version one");
    load({audio_cue("a", sound)});
    analysis::FirstBeatSuggestion beat;
    beat.first_beat_ms = 15;
    // The store is keyed by file path, not by cue. Beside the suggestion it holds the file version
    // and the question that was asked, here 120 BPM.
    MediaWorkTestView::first_beat_results(testing_view(*engine).media())[sound] =
        stored_now(sound, StoredFirstBeat{beat, 0, 0, 120.0});
    EXPECT_EQ(first_beat("a", 120), "completed");
    EXPECT_EQ(events(), std::vector<std::string>{"first_beat_analysis_complete a"});
    EXPECT_EQ(first_beat("a", 128), "started");
    EXPECT_EQ(events(), std::vector<std::string>{"first_beat_analysis_started a"});

    analysis::BeatGridSuggestion grid;
    grid.bpm = 90;
    // Where the reference came from is part of the question: a grid for a tapped 90 answers
    // neither a 90 entered by hand nor a request without a reference.
    const BpmReference tap{90, BpmReferenceSource::TapTempo};
    MediaWorkTestView::beat_grid_results(testing_view(*engine).media())[sound] =
        stored_now(sound, StoredBeatGrid{grid, 0, 0, tap});
    EXPECT_EQ(analyze("a", BpmReference{90, BpmReferenceSource::Manual}), "started");
    // Without the cancel, the next request for a would find this job and answer "running".
    engine->beat_grid_cancel_analysis(CueId("a"));
    EXPECT_EQ(analyze("a"), "started");
    engine->beat_grid_cancel_analysis(CueId("a"));
    events();
    EXPECT_EQ(analyze("a", tap), "completed");
    EXPECT_EQ(events(), std::vector<std::string>{"beat_grid_analysis_complete a"});

    file("a.wav", "version two, longer");  // the file was replaced
    // The path and the question are the same, but the size went from 11 bytes to 19. The length
    // has to differ, since both writes could fall in the same millisecond and leave the modified
    // time equal.
    EXPECT_EQ(analyze("a", tap), "started");
}

TEST_F(TempoJobs, AThreadThatCannotStartIsThatJobsFailure) {
    const std::string sound = file("a.wav");
    load({audio_cue("a", sound)});
    // The constructor of std::thread reports a lack of threads with the same exception and error
    // code.
    MediaWorkTestView::tempo_thread_start(testing_view(*engine).media()) = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no threads");
    };
    diagnostics::ScopedCapture capture;
    // The request does not fail. The error is kept as the job's own outcome and comes out as its
    // failed event at the next pass, as it would for a job that ran.
    EXPECT_EQ(analyze("a"), "started");
    EXPECT_EQ(first_beat("a", 120), "started");
    EXPECT_TRUE(capture->contains(diagnostics::Level::err, "Failed to start beat-grid analysis thread for cue_id=a"));
    events();
    testing_view(*engine).take_in_job_results();
    const auto seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].starts_with("beat_grid_analysis_failed a Failed to start beat-grid analysis thread: "));
    EXPECT_TRUE(seen[1].starts_with("first_beat_analysis_failed a Failed to start first-beat analysis thread: "));
    // Both slots are given back; otherwise later requests would find them taken for good.
    EXPECT_TRUE(MediaWorkTestView::beat_grid_job_cues(testing_view(*engine).media()).empty());
    EXPECT_TRUE(MediaWorkTestView::first_beat_job_cues(testing_view(*engine).media()).empty());
}

TEST_F(TempoJobs, ReplacingTheShowKeepsRequestsAndNewOrLoadForgetsResults) {
    const std::string junk = file("junk.wav");
    load({audio_cue("a", junk), audio_cue("b", junk), audio_cue("c", junk)});
    for (const char* id : {"a", "b", "c"}) analyze(id);
    MediaWorkTestView::beat_grid_results(testing_view(*engine).media())[junk] = StoredBeatGrid{};
    MediaWorkTestView::first_beat_results(testing_view(*engine).media())[junk] = StoredFirstBeat{};
    MediaWorkTestView::sent_analyses(testing_view(*engine).media())[junk] =
        emitted_analysis(analysis::AudioAnalysisResult{});

    const auto saved = dir.path() / "show.json";
    ASSERT_TRUE(testing_view(*engine).save_project(saved.string()).has_value());
    // What is kept by file path is forgotten with the old show, while jobs and requests, which are
    // listed by cue id, live on: a and b still run and c still waits.
    ASSERT_TRUE(engine->load_project_with_error(saved.string()).has_value());
    EXPECT_EQ(pending_cues(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(deferred_cues(), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(MediaWorkTestView::beat_grid_results(testing_view(*engine).media()).empty());
    EXPECT_TRUE(MediaWorkTestView::first_beat_results(testing_view(*engine).media()).empty());
    EXPECT_TRUE(MediaWorkTestView::sent_analyses(testing_view(*engine).media()).empty());
    // Job 0 is a's, started before the load. Reading its end frees a slot for c, so requests that
    // lived through the load still move on.
    held.run(0);
    testing_view(*engine).take_in_job_results();
    EXPECT_EQ(pending_cues(), (std::vector<std::string>{"b", "c"}));

    // Restoring a snapshot (undo) keeps the results too.
    MediaWorkTestView::beat_grid_results(testing_view(*engine).media())[junk] = StoredBeatGrid{};
    testing_view(*engine).restore_project_snapshot(testing_view(*engine).project_snapshot());
    EXPECT_TRUE(MediaWorkTestView::beat_grid_results(testing_view(*engine).media()).contains(junk));
    EXPECT_EQ(deferred_cues().size() + pending_cues().size(), 2u);
    engine->project_new(std::nullopt);
    EXPECT_TRUE(MediaWorkTestView::beat_grid_results(testing_view(*engine).media()).empty());
    EXPECT_EQ(pending_cues(), (std::vector<std::string>{"b", "c"}));
}

TEST_F(TempoJobs, AClickTrackIsAnalysedAndItsResultKept) {
    run_jobs_inline();
    const std::string sound = click("click.wav", 90, 12);
    load({audio_cue("a", sound), audio_cue("b", sound)});
    EXPECT_EQ(analyze("a"), "started");
    EXPECT_EQ(first_beat("a", 90), "started");
    // The cue moved to another file meanwhile: the result is announced, not kept.
    analyze("b");
    // The job for b has ended by now, with its result for click.wav not yet taken in. Index 1 is
    // b, and its new file is not the one the job read, so nothing is stored for other.wav and a's
    // entry stays the only one.
    engine->show().edit_cue_list().modify_at(1, [&](cue::Cue& c) { c.file_path = file("other.wav"); });
    events();
    testing_view(*engine).take_in_job_results();
    std::optional<json::Value> grid;
    std::optional<json::Value> beat;
    std::vector<std::string> stages;
    for (const json::Value& e : outbox.drain()) {
        const std::string type = *member(e, "type").as_string();
        if (type == "beat_grid_analysis_complete" && *member(e, "cue_id").as_string() == "a") grid = member(e, "suggestion");
        if (type == "first_beat_analysis_complete") beat = member(e, "suggestion");
        if (type == "audio_analysis_progress" && *member(e, "cue_id").as_string() == "a") {
            EXPECT_TRUE(member(e, "file_path").is_null());
            stages.push_back(*member(e, "stage").as_string());
        }
    }
    // Three stages of the beat-grid job, then three of the first-beat job. The first two are named
    // alike in both; only the last tells them apart.
    EXPECT_EQ(stages, (std::vector<std::string>{"cache_lookup", "onset", "bpm", "cache_lookup", "onset", "first_beat"}));
    ASSERT_TRUE(grid && beat);
    EXPECT_NEAR(number_of(member(*grid, "bpm")), 90.0, 1.0);
    EXPECT_TRUE(member(*grid, "total_elapsed_ms").is_number());
    // A grid start: any beat of the click will do.
    const double start = std::fmod(number_of(member(*beat, "first_beat_ms")), 60000.0 / 90.0);
    // The distance to the nearest beat, measured both ways round. A beat lasts about 666.7 ms at
    // 90 BPM, so a remainder of 660 is 6.7 ms ahead of the next beat and passes just as one of 6.7
    // does.
    EXPECT_LT(std::min(start, 60000.0 / 90.0 - start), 25.0);
    ASSERT_EQ(MediaWorkTestView::beat_grid_results(testing_view(*engine).media()).size(), 1u);
    EXPECT_TRUE(MediaWorkTestView::beat_grid_results(testing_view(*engine).media()).contains(sound));
    // Exactly 90.0, because the tempo stored here is the one that was asked about and not a
    // measured one.
    EXPECT_EQ(MediaWorkTestView::first_beat_results(testing_view(*engine).media()).at(sound).bpm, 90.0);
    EXPECT_EQ(analyze("a"), "completed");
}

// Follows the analysis result events of a file. prepare() puts the file's asset in memory,
// announce() sends its first event, and a grid or first beat found later has the result sent again
// with the suggestion attached. prepare() has to come first, since without an asset in memory
// announce() sends nothing.
class TempoAnalysisEvents : public TempoJobs {
protected:
    // The file's asset in the service's memory cache, as a waveform job leaves it.
    void prepare(const std::string& path) {
        ASSERT_TRUE(
            testing_view(*engine).media().analysis_service()->prepare_asset_with_waveform_levels(path).has_value());
    }
    // The file's result as a waveform job's intake sends it when no job
    // rendered its text: rendered on a thread (here at once), sent by the tick.
    void announce(const std::string& path, std::uint64_t elapsed_ms) {
        // A reference to the engine's own start function, which the constructor made to drop its
        // jobs. It runs them at once only while the text is rendered and is put back before the
        // pass below, which then sends what was rendered.
        WaveformThreadStart& start = MediaWorkTestView::waveform_thread_start(testing_view(*engine).media());
        WaveformThreadStart dropped = std::exchange(start, [](std::function<void()> job) { job(); });
        testing_view(*engine).emit_audio_analysis_complete_for_file(path, elapsed_ms);
        start = std::move(dropped);
        testing_view(*engine).process_pending_waveforms();
    }
    // Empties the whole outbox, so events of other types are gone too; some tests call it just for
    // that.
    std::vector<json::Value> analysis_events() {
        std::vector<json::Value> out;
        for (json::Value& e : outbox.drain())
            if (*member(e, "type").as_string() == "audio_analysis_complete") out.push_back(std::move(e));
        return out;
    }
};

TEST_F(TempoAnalysisEvents, AResultIsSentForACachedAssetAndEnrichedByALaterGrid) {
    const std::string sound = click("click.wav", 120, 3);
    const std::string absent = click("absent.wav", 120, 1);
    load({audio_cue("a", sound)});
    // The file is there on disk. Only its asset in memory is lacking, and that keeps back the
    // event and the entry in the record of sent results.
    announce(absent, 5);
    EXPECT_TRUE(analysis_events().empty());  // no asset in memory: nothing
    EXPECT_FALSE(MediaWorkTestView::sent_analyses(testing_view(*engine).media()).contains(absent));

    prepare(sound);
    announce(sound, 42);
    auto first = analysis_events();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(member(first[0], "cue_id").is_null());
    const json::Value& result = member(first[0], "result");
    const std::string id = *member(result, "analysis_id").as_string();
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(number_of(member(member(result, "provenance"), "substrate_elapsed_ms")), 42.0);
    EXPECT_EQ(result.find("beat_grid"), nullptr);

    analysis::BeatGridSuggestion grid;
    grid.bpm = 120;
    MediaWorkTestView::beat_grid_results(testing_view(*engine).media())[sound] =
        stored_now(sound, StoredBeatGrid{grid, 0, 0, std::nullopt});
    // The second event names the cue given here and carries the grid, but it keeps the analysis_id
    // of the first, so a receiver can tell that both are the same analysis.
    testing_view(*engine).try_re_emit_enriched_analysis(sound, std::string("a"));
    auto second = analysis_events();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(*member(second[0], "cue_id").as_string(), "a");
    EXPECT_EQ(*member(member(second[0], "result"), "analysis_id").as_string(), id);
    EXPECT_EQ(number_of(member(member(member(second[0], "result"), "beat_grid"), "bpm")), 120.0);

    // A stored grid of another file version is not attached.
    MediaWorkTestView::beat_grid_results(testing_view(*engine).media())[sound].file_size += 1;
    // One byte more in the stored size makes it another version. An empty result is filled
    // directly, so the outcome shows without an event.
    analysis::AudioAnalysisResult bare;
    testing_view(*engine).media().attach_known_suggestions(bare.beat_grid, bare.first_beat, sound);
    EXPECT_FALSE(bare.beat_grid);
}

TEST_F(TempoAnalysisEvents, AResultOfAnOverwrittenFileIsDroppedNotSent) {
    const std::string sound = click("click.wav", 120, 2);
    load({audio_cue("a", sound)});
    prepare(sound);
    announce(sound, 0);
    analysis_events();
    // Another length at the same path, 3 seconds instead of 2, so the size differs even if the
    // modified time does not. The asset in memory is still that of the old file.
    click("click.wav", 100, 3);
    diagnostics::ScopedCapture capture;
    testing_view(*engine).try_re_emit_enriched_analysis(sound, std::string("a"));
    // Logged once the engine lock is let go, as its holder does.
    const std::string line = "[analysis] stale substrate removed for path=" + sound;
    EXPECT_FALSE(capture->contains(diagnostics::Level::info, line));
    engine->take_after_unlock().finish();
    EXPECT_TRUE(capture->contains(diagnostics::Level::info, line));
    EXPECT_TRUE(analysis_events().empty());
    EXPECT_FALSE(MediaWorkTestView::sent_analyses(testing_view(*engine).media()).contains(sound));
}

// The tick reads no file metadata as it takes results in (under the engine
// lock in the running engine, where a hung mount would stop the show): each
// result comes with the file's version its job read as it ended. A file
// gone before the tick shows it: the results are kept and sent as the jobs
// saw the file, where a look by the tick would have dropped them.
TEST_F(TempoAnalysisEvents, ResultsAreTakenInUnderTheFileVersionTheirJobsRead) {
    const std::string sound = click("click.wav", 90, 8);
    load({audio_cue("a", sound)});
    prepare(sound);
    announce(sound, 0);
    ASSERT_EQ(analysis_events().size(), 1u);
    const auto read = tempo_file_version(sound);
    ASSERT_TRUE(read.has_value());

    EXPECT_EQ(analyze("a"), "started");
    EXPECT_EQ(first_beat("a", 90), "started");
    ASSERT_EQ(held.jobs->size(), 2u);
    // Both jobs must end before the file is removed: they read the sound and its version
    // themselves, and the tick has only what they send.
    held.run(0);
    held.run(1);
    std::filesystem::remove(sound);
    std::size_t looked = 0;
    {
        const tiberlin::testing::FileLooks looks([&](std::string_view path) { looked += path == sound; });
        tick();
    }
    EXPECT_EQ(looked, 0u);

    const StoredBeatGrid& grid = MediaWorkTestView::beat_grid_results(testing_view(*engine).media()).at(sound);
    const StoredFirstBeat& beat = MediaWorkTestView::first_beat_results(testing_view(*engine).media()).at(sound);
    EXPECT_EQ((TempoFileVersion{grid.file_size, grid.file_modified_ms}), *read);
    EXPECT_EQ((TempoFileVersion{beat.file_size, beat.file_modified_ms}), *read);
    // The result sent before is sent again with each suggestion.
    const auto sent = analysis_events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(member(sent[0], "result").find("beat_grid"), nullptr);
    EXPECT_NE(member(sent[1], "result").find("first_beat"), nullptr);
    EXPECT_TRUE(MediaWorkTestView::sent_analyses(testing_view(*engine).media()).contains(sound));
}

// A waveform job's result takes the suggestions of the file version the job
// read, not of the one the tick would find.
TEST_F(TempoAnalysisEvents, AWaveformResultTakesTheSuggestionsOfTheVersionItsJobRead) {
    const std::string sound = click("click.wav", 120, 3);
    load({audio_cue("a", sound)});
    // These jobs are held instead of dropped, so that the test can run one and then remove its
    // file before the pass.
    std::vector<std::function<void()>> waveform_jobs;
    MediaWorkTestView::waveform_thread_start(testing_view(*engine).media()) = [&](std::function<void()> job) {
        waveform_jobs.push_back(std::move(job));
    };
    analysis::BeatGridSuggestion grid;
    grid.bpm = 120;
    MediaWorkTestView::beat_grid_results(testing_view(*engine).media())[sound] =
        stored_now(sound, StoredBeatGrid{grid, 0, 0, std::nullopt});
    // Working out the readiness of the cues is what asks for the waveform here, one job for the
    // one audio cue.
    testing_view(*engine).recompute_all_readiness();
    ASSERT_EQ(waveform_jobs.size(), 1u);
    waveform_jobs[0]();
    std::filesystem::remove(sound);
    analysis_events();
    std::size_t looked = 0;
    {
        const tiberlin::testing::FileLooks looks([&](std::string_view path) { looked += path == sound; });
        testing_view(*engine).process_pending_waveforms();
    }
    EXPECT_EQ(looked, 0u);

    // Each of the job's bucket results sends it (the level-only ones with
    // the text the coloured ones bring).
    const auto sent = analysis_events();
    ASSERT_FALSE(sent.empty());
    for (const json::Value& event : sent) {
        const json::Value* attached = member(event, "result").find("beat_grid");
        ASSERT_NE(attached, nullptr);
        EXPECT_EQ(number_of(member(*attached, "bpm")), 120.0);
    }
}

TEST_F(TempoAnalysisEvents, PastTheLimitOnlyFilesOfTheCueListAreKept) {
    const std::string sound = click("click.wav", 120, 1);
    prepare(sound);
    // Two rounds, with and without a cue that uses the new file. The reset at the end clears the
    // stores for the second, while the asset prepared above stays in memory and can be announced
    // again.
    for (const bool cue_uses_new : {true, false}) {
        SCOPED_TRACE(cue_uses_new);
        std::vector<cue::Cue> cues;
        // Each of the three stores gets 256 entries, and only the first 10 belong to cues. The
        // paths need no real files, as the cue list alone decides what is kept.
        for (int i = 0; i < 256; ++i) {
            const std::string path = "/kept/" + std::to_string(i) + ".wav";
            MediaWorkTestView::sent_analyses(testing_view(*engine).media())[path] =
                emitted_analysis(analysis::AudioAnalysisResult{});
            MediaWorkTestView::beat_grid_results(testing_view(*engine).media())[path] = StoredBeatGrid{};
            MediaWorkTestView::first_beat_results(testing_view(*engine).media())[path] = StoredFirstBeat{};
            if (i < 10) cues.push_back(audio_cue("c" + std::to_string(i), path));
        }
        if (cue_uses_new) cues.push_back(audio_cue("new", sound));
        load(cues);
        announce(sound, 0);
        EXPECT_EQ(analysis_events().size(), 1u);  // sent whether kept or not
        // The 10 files of cues stay, and the new one makes 11 if a cue uses it. The suggestion
        // stores never had an entry for the new file, so they end at 10 in both rounds.
        EXPECT_EQ(MediaWorkTestView::sent_analyses(testing_view(*engine).media()).size(), cue_uses_new ? 11u : 10u);
        EXPECT_EQ(MediaWorkTestView::beat_grid_results(testing_view(*engine).media()).size(), 10u);
        EXPECT_EQ(MediaWorkTestView::first_beat_results(testing_view(*engine).media()).size(), 10u);
        EXPECT_EQ(MediaWorkTestView::sent_analyses(testing_view(*engine).media()).contains(sound), cue_uses_new);
        (void)testing_view(*engine).media().reset_for_new_show();
    }
}

// The message of a job thread that stops inside its send, holding the
// channel, until the test lets it go (or gives up, long after, so that a
// reader that waits fails the test instead of hanging it).
struct StalledSend {
    // Guards the three flags below. The one condition variable serves both directions: the job
    // signals that it has entered, and the test signals the release.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool gave_up = false;
};
// It stalls in its move constructor, because a channel has to move a message into its queue:
// blocking that move stops the send halfway. Declaring the move also makes the type move-only, so
// no copy can slip past the stall.
struct SlowToQueue {
    int value = 0;
    std::shared_ptr<StalledSend> stall{};
    SlowToQueue(int v, std::shared_ptr<StalledSend> s = nullptr) : value(v), stall(std::move(s)) {}
    SlowToQueue(SlowToQueue&& other) noexcept : value(other.value), stall(std::move(other.stall)) {
        if (!stall) return;
        std::unique_lock lock(stall->mutex);
        stall->entered = true;
        stall->changed.notify_all();
        // wait_for gives back the predicate, false only if 30 seconds pass without a release,
        // hence the negation. It lets go of the mutex while it waits, so that the test can set the
        // flag.
        stall->gave_up = !stall->changed.wait_for(lock, std::chrono::seconds(30), [&] { return stall->released; });
        // Later moves, such as the one out of the queue, then take the early return above. The
        // test must keep a pointer of its own, since the mutex is still locked here and has to
        // outlive the lock.
        stall.reset();  // stops once only
    }
    SlowToQueue& operator=(SlowToQueue&&) noexcept = default;
};

// A job busy queueing is read at a later pass, never waited for; nothing it
// sent is lost or taken twice.
TEST(JobMessages, AJobBusyQueueingIsReadLaterNotWaitedFor) {
    auto [tx, rx] = util::Channel<SlowToQueue>::make();
    ASSERT_TRUE(tx.send(SlowToQueue{1}));
    auto stall = std::make_shared<StalledSend>();
    // The sender moves into the job and goes with it, which is how the reader learns at the end
    // that nothing more can come.
    std::thread job([&, tx = std::move(tx)] { (void)tx.send(SlowToQueue{2, stall}); });
    {
        // Without this wait the pass below could run before the job is inside its send and find
        // the channel free.
        std::unique_lock lock(stall->mutex);
        stall->changed.wait(lock, [&] { return stall->entered; });
    }
    std::vector<int> taken;
    const auto take = [&](SlowToQueue& message) {
        taken.push_back(message.value);
        return false;
    };
    // Message 1 is already queued, but even that is left alone while the channel is held. A pass
    // that waited would sit here until the 30 seconds ran out, and the check of gave_up would
    // catch it.
    EXPECT_FALSE(take_job_messages(rx, take));
    {
        std::lock_guard lock(stall->mutex);
        EXPECT_FALSE(stall->gave_up);
        // Set under the mutex, so the job cannot miss the wake-up between testing the flag and
        // going to sleep.
        stall->released = true;
    }
    stall->changed.notify_all();
    job.join();
    EXPECT_TRUE(taken.empty());
    EXPECT_TRUE(take_job_messages(rx, take));  // the job's sender is gone
    EXPECT_EQ(taken, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace tiberlin::core::testing
