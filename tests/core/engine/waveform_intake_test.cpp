// How the engine takes in a whole show's waveforms: a load leaves its files'
// requests for the tick, which starts them as job slots free up, and the
// tick takes the jobs' results in a few at a time, however many arrive at
// once, with every cue ending ready and its events in their order.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/waveform_bucket.hpp"
#include "core/engine/after_unlock.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/media/waveform_cache.hpp"
#include "core/engine/media/waveform_jobs.hpp"
#include "core/engine/tick.hpp"
#include "cue/list.hpp"
#include "engine_fixture.hpp"
#include "project/schema/format_version.hpp"
#include "support/capture_sink.hpp"
#include "support/engine_test_view.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_work_view.hpp"
#include "util/channel.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
using cue::MediaReadiness;

// Waveform jobs kept until the test runs them, on its own thread.
struct JobsHeldBack {
    std::shared_ptr<std::vector<std::function<void()>>> jobs = std::make_shared<std::vector<std::function<void()>>>();
    std::size_t ran = 0;
    WaveformThreadStart start() {
        return [jobs = jobs](std::function<void()> job) { jobs->push_back(std::move(job)); };
    }
    // Runs every job started since the last call; how many that was.
    std::size_t run_started() {
        const std::size_t before = ran;
        while (ran < jobs->size()) (*jobs)[ran++]();
        return ran - before;
    }
};

class WaveformIntake : public EngineTest {
protected:
    tiberlin::testing::MediaFixtures fx{"waveform-intake"};
    JobsHeldBack held;

    WaveformIntake() { MediaWorkTestView::waveform_thread_start(testing_view(*engine).media()) = held.start(); }

    std::string wave(const std::string& name) {
        return fx.wav_s16(name, 48000, 1, std::vector<std::int16_t>(2400, 900)).string();
    }
    static cue::Cue audio_cue(std::string id, std::string path) {
        cue::Cue c = make_cue(std::move(id), CueType::audio);
        c.file_path = std::move(path);
        c.duration_ms = 0;
        return c;
    }
    MediaReadiness readiness(const std::string& id) { return engine->show().cue_list().find(CueId(id))->readiness; }
    bool all_ready(const std::vector<std::string>& ids) {
        return std::all_of(ids.begin(), ids.end(),
                           [&](const std::string& id) { return readiness(id) == MediaReadiness::ready; });
    }
    // Each cue's own events, in the order they were sent.
    static std::map<std::string, std::vector<std::string>> by_cue(const std::vector<std::string>& seen,
                                                                  const std::vector<std::string>& ids) {
        std::map<std::string, std::vector<std::string>> out;
        for (const std::string& line : seen) {
            for (const std::string& id : ids) {
                if (line.find(" " + id + " ") != std::string::npos || line.ends_with(" " + id)) out[id].push_back(line);
            }
        }
        return out;
    }
};

TEST_F(WaveformIntake, ALoadLeavesItsWaveformsToTheTickAndEveryCueEndsReadyInOrder) {
    // Twelve files, more than the job slots; two cues share the last file.
    std::vector<cue::Cue> cues;
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) {
        const std::string id = "cue" + std::to_string(i);
        cues.push_back(audio_cue(id, wave("f" + std::to_string(i) + ".wav")));
        ids.push_back(id);
    }
    cues.push_back(audio_cue("twin", *cues.back().file_path));
    ids.push_back("twin");
    load(cues);
    const std::string project = (dir.path() / "show.json").string();
    ASSERT_TRUE(testing_view(*engine).save_project(project).has_value());

    std::vector<diagnostics::CapturedRecord> logged;
    {
        diagnostics::ScopedCapture capture;
        ASSERT_TRUE(engine->load_project_with_error(project).has_value());
        logged = capture->records();
    }
    // The load itself started no job, and told of its requests in one line.
    EXPECT_TRUE(held.jobs->empty());
    const auto lines_with = [&](std::string_view part) {
        return std::count_if(logged.begin(), logged.end(), [&](const diagnostics::CapturedRecord& r) {
            return r.message.find(part) != std::string::npos;
        });
    };
    EXPECT_EQ(lines_with("[waveform] deferred count=12 "), 1);
    EXPECT_EQ(lines_with("[waveform] deferred path="), 0);
    EXPECT_EQ(lines_with("[waveform] spawned"), 0);

    std::vector<std::string> seen = events();
    std::size_t passes = 0;
    std::size_t most_jobs_at_once = 0;
    while (!all_ready(ids) && passes < 200) {
        testing_view(*engine).process_pending_waveforms();
        most_jobs_at_once = std::max(most_jobs_at_once, held.run_started());
        ++passes;
        for (std::string& line : events()) seen.push_back(std::move(line));
    }
    ASSERT_TRUE(all_ready(ids)) << passes << " passes";
    EXPECT_LE(most_jobs_at_once, kWaveformJobCapIdle);
    EXPECT_EQ(held.jobs->size(), 12u);  // one job per file

    // Each cue: loading on the load, ready once its file's job is taken in,
    // its waveform between the two.
    const auto of_cue = by_cue(seen, ids);
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const std::vector<std::string>& mine = of_cue.at(id);
        ASSERT_FALSE(mine.empty());
        EXPECT_EQ(mine.front(), "cue_readiness_changed " + id + " loading");
        EXPECT_EQ(mine.back(), "cue_readiness_changed " + id + " ready");
        EXPECT_EQ(std::count(mine.begin(), mine.end(), mine.back()), 1);
    }
    // Every file's waveform reached the front end.
    std::set<std::string> files_with_waveform;
    for (const std::string& line : seen) {
        if (line.starts_with("waveform_ready ")) files_with_waveform.insert(line.substr(15, line.find(' ', 15) - 15));
    }
    EXPECT_EQ(files_with_waveform.size(), 12u);
}

TEST_F(WaveformIntake, ResultsArrivingAllAtOnceAreTakenInOverSeveralPassesWithoutLookingAtTheFiles) {
    std::vector<cue::Cue> cues;
    std::vector<std::string> ids;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kWaveformJobCapIdle; ++i) {
        paths.push_back(wave("all" + std::to_string(i) + ".wav"));
        ids.push_back("all" + std::to_string(i));
        cues.push_back(audio_cue(ids.back(), paths.back()));
    }
    load(cues);
    testing_view(*engine).recompute_all_readiness();
    ASSERT_EQ(held.jobs->size(), paths.size());
    std::map<std::string, util::FileStamp> read_by_jobs;
    for (const std::string& path : paths) read_by_jobs[path] = *util::file_stamp(path);
    held.run_started();  // every job has sent everything
    // Gone before the tick: what the tick keeps of each file is what its
    // job read, not what the tick could find now.
    for (const std::string& path : paths) std::filesystem::remove(path);
    events();

    std::vector<std::size_t> ready_after;
    while (!all_ready(ids) && ready_after.size() < 50) {
        testing_view(*engine).process_pending_waveforms();
        ready_after.push_back(static_cast<std::size_t>(std::count_if(
            ids.begin(), ids.end(), [&](const std::string& id) { return readiness(id) == MediaReadiness::ready; })));
    }
    ASSERT_TRUE(all_ready(ids));
    EXPECT_GT(ready_after.size(), 1u) << "every result was taken in by one pass";
    EXPECT_LT(ready_after.front(), ids.size());

    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const CachedWaveform& entry = MediaWorkTestView::cached_at(testing_view(*engine).media(), path);
        EXPECT_FALSE(entry.buckets.empty());
        EXPECT_EQ(entry.file_size, read_by_jobs[path].size);
        EXPECT_EQ(entry.file_modified_seconds, read_by_jobs[path].modified_seconds);
        EXPECT_EQ(entry.file_modified_nanos, read_by_jobs[path].modified_nanos);
    }
}

// However many results wait, a bounded intake sends each file the same
// events in the same order as an intake that takes
// one job's results per pass; the whole run sends the same events. A pass
// that stops at its bound with results left asks for the next tick soon.
TEST_F(WaveformIntake, ABoundedIntakeSendsEachFileTheEventsOfOneJobAtATime) {
    constexpr std::size_t kBound = 4;  // job ends taken per pass
    const std::size_t counts[] = {0, 1, kBound, kBound + 1, kWaveformJobCapIdle + 1};
    for (const std::size_t count : counts) {
        SCOPED_TRACE(count);
        std::vector<cue::Cue> cues;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < count; ++i) {
            paths.push_back(wave("n" + std::to_string(count) + "-" + std::to_string(i) + ".wav"));
            cues.push_back(audio_cue("cue" + std::to_string(i), paths.back()));
        }
        // Every event as sent, by the file (or the cue playing it) it names.
        struct Run {
            std::vector<std::string> all;
            std::map<std::string, std::vector<std::string>> of_file;
            bool left_after_first_pass = false;
            std::chrono::milliseconds pause_after_first_pass{};
        };
        const auto run = [&](bool one_job_per_pass) {
            MediaWorkTestView::cache_clear(testing_view(*engine).media());
            load(cues);
            testing_view(*engine).recompute_all_readiness();
            events();
            Run out;
            std::size_t passes = 0;
            do {
                if (one_job_per_pass) {
                    if (held.ran < held.jobs->size()) (*held.jobs)[held.ran++]();
                } else {
                    held.run_started();
                }
                testing_view(*engine).process_pending_waveforms();
                if (passes++ == 0) {
                    out.left_after_first_pass = testing_view(*engine).media().waveform_results_left();
                    out.pause_after_first_pass = tick_pause(*engine);
                }
                for (const std::string& line : events()) {
                    out.all.push_back(line);
                    for (std::size_t i = 0; i < count; ++i) {
                        for (const std::string& name : {paths[i], "cue" + std::to_string(i)}) {
                            if (line.find(" " + name + " ") != std::string::npos || line.ends_with(" " + name)) {
                                out.of_file[paths[i]].push_back(line);
                                break;
                            }
                        }
                    }
                }
            } while ((testing_view(*engine).media().waveform_job_count() > 0 ||
                      testing_view(*engine).media().waveforms_waiting() > 0) &&
                     passes < 1000);
            EXPECT_EQ(testing_view(*engine).media().waveform_job_count(), 0u);
            return out;
        };
        // Once first, so that both runs find the files' analyses in memory.
        (void)run(false);
        const Run bounded = run(false);
        const Run one_at_a_time = run(true);
        EXPECT_EQ(bounded.of_file, one_at_a_time.of_file);
        std::vector<std::string> sorted_bounded = bounded.all;
        std::vector<std::string> sorted_one = one_at_a_time.all;
        std::sort(sorted_bounded.begin(), sorted_bounded.end());
        std::sort(sorted_one.begin(), sorted_one.end());
        EXPECT_EQ(sorted_bounded, sorted_one);
        for (std::size_t i = 0; i < count; ++i) {
            const std::vector<std::string>& mine = bounded.of_file.at(paths[i]);
            ASSERT_FALSE(mine.empty());
            EXPECT_EQ(mine.back(), "cue_readiness_changed cue" + std::to_string(i) + " ready");
        }
        // All jobs' results waited at once; more than the bound: some were left.
        EXPECT_EQ(bounded.left_after_first_pass, count > kBound);
        EXPECT_EQ(bounded.pause_after_first_pass, count > kBound ? 5ms : 100ms);
    }
}

// A pass finds a result's cues through what it knows of the list, kept from
// pass to pass: an edit between two passes, after the first has changed
// cues' readiness itself, is seen by the second, and only the cues playing
// the file when its result arrives change.
TEST_F(WaveformIntake, AResultReachesTheCuesPlayingItsFileWhenItArrives) {
    const std::string first = wave("edit-first.wav");
    const std::string second = wave("edit-second.wav");
    const std::string third = wave("edit-third.wav");
    struct Case {
        const char* name;
        std::function<void(cue::CueList&)> edit;
        std::vector<std::string> ready;  // the cues made ready by the second file's result, in order
    };
    const Case cases[] = {
        {"no edit", [](cue::CueList&) {}, {"b"}},
        {"a cue of the file added first",
         [&](cue::CueList& list) { list.insert(0, {audio_cue("n", second)}); },
         {"n", "b"}},
        {"another cue now plays the file",
         [&](cue::CueList& list) { list.modify(CueId("c"), [&](cue::Cue& c) { c.file_path = second; }); },
         {"b", "c"}},
        {"the file's cue removed", [](cue::CueList& list) { list.remove_all_with_id(CueId("b")); }, {}},
        {"the file's cue moved last",
         [](cue::CueList& list) {
             ASSERT_TRUE(list.move_cue_structural(CueId("b"), CueId("c"), cue::MovePosition::after).has_value());
         },
         {"b"}},
        {"the file's cue no longer audio",
         [](cue::CueList& list) { list.modify(CueId("b"), [](cue::Cue& c) { c.cue_type = CueType::memo; }); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_view(*engine).media().drop_waveform_jobs();
        MediaWorkTestView::cache_clear(testing_view(*engine).media());
        load({audio_cue("a", first), audio_cue("b", second), audio_cue("c", third)});
        const std::size_t started = held.jobs->size();
        testing_view(*engine).recompute_all_readiness();
        ASSERT_EQ(MediaWorkTestView::job_paths(testing_view(*engine).media()),
                  (std::vector<std::string>{first, second, third}));
        (*held.jobs)[started]();
        testing_view(*engine).process_pending_waveforms();
        ASSERT_EQ(readiness("a"), MediaReadiness::ready);

        c.edit(engine->show().edit_cue_list());
        events();
        (*held.jobs)[started + 1]();
        testing_view(*engine).process_pending_waveforms();
        std::vector<std::string> ready;
        for (const std::string& line : events()) {
            if (line.starts_with("cue_readiness_changed ") && line.ends_with(" ready"))
                ready.push_back(line.substr(22, line.size() - 22 - 6));
        }
        EXPECT_EQ(ready, c.ready);
    }
}

// A pass takes everything a job queued before it, each message once: of
// its previews only the latest counts, and nothing it queued after its last
// message (its final buckets, a failure) is ever applied.
TEST_F(WaveformIntake, APassTakesEachMessageOnceTheLatestPreviewAndNothingAfterAJobsEnd) {
    const auto preview = [](float level) { return WaveformJobResult(WaveformJobPeaks{{level}, {level}, {}}); };
    const auto buckets = [](float level, bool is_final) {
        std::vector<audio::WaveformBucket> list(2);
        for (audio::WaveformBucket& bucket : list) bucket.peak = level;
        return WaveformJobResult(WaveformJobBuckets{std::move(list), {}, is_final});
    };
    const auto failure = [] { return WaveformJobResult(WaveformJobError{"unreadable", false}); };
    struct Case {
        const char* name;
        std::vector<WaveformJobResult> sent;
        std::optional<float> cached_peak;  // none: no entry
        std::size_t waveform_events;
        MediaReadiness readiness;
        bool job_ended;
    };
    std::vector<Case> cases;
    cases.push_back({"two previews", {}, 0.2f, 1, MediaReadiness::preview_ready, false});
    cases.back().sent.push_back(preview(0.1f));
    cases.back().sent.push_back(preview(0.2f));
    cases.push_back({"previews, then the end", {}, 0.3f, 2, MediaReadiness::ready, true});
    cases.back().sent.push_back(preview(0.1f));
    cases.back().sent.push_back(preview(0.2f));
    cases.back().sent.push_back(buckets(0.3f, true));
    cases.push_back({"the end, then more", {}, 0.3f, 1, MediaReadiness::ready, true});
    cases.back().sent.push_back(buckets(0.3f, true));
    cases.back().sent.push_back(preview(0.9f));
    cases.back().sent.push_back(buckets(0.4f, true));
    cases.push_back({"a failure, then more", {}, std::nullopt, 0, MediaReadiness::failed, true});
    cases.back().sent.push_back(failure());
    cases.back().sent.push_back(buckets(0.4f, true));

    std::vector<cue::Cue> cues;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        paths.push_back(wave("once" + std::to_string(i) + ".wav"));
        cues.push_back(audio_cue("cue" + std::to_string(i), paths.back()));
    }
    load(cues);
    testing_view(*engine).recompute_all_readiness();
    ASSERT_EQ(MediaWorkTestView::job_paths(testing_view(*engine).media()), paths);
    // The test plays each job's messages on a channel of its own, all sent
    // before the pass.
    std::vector<util::Sender<WaveformJobResult>> senders;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto [tx, rx] = util::Channel<WaveformJobResult>::make();
        MediaWorkTestView::replace_job_receiver(testing_view(*engine).media(), i, std::move(rx));
        for (WaveformJobResult& message : cases[i].sent) ASSERT_TRUE(tx.send(std::move(message)));
        senders.push_back(std::move(tx));
    }
    events();
    testing_view(*engine).process_pending_waveforms();
    const std::vector<std::string> seen = events();
    // A second pass finds nothing new: nothing is applied twice.
    testing_view(*engine).process_pending_waveforms();
    EXPECT_EQ(events(), std::vector<std::string>{});

    const std::vector<std::string> running = MediaWorkTestView::job_paths(testing_view(*engine).media());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string& path = paths[i];
        const std::size_t waveform_events = std::count_if(seen.begin(), seen.end(), [&](const std::string& line) {
            return line.starts_with("waveform_ready") && line.find(path) != std::string::npos;
        });
        EXPECT_EQ(waveform_events, c.waveform_events);
        EXPECT_EQ(readiness("cue" + std::to_string(i)), c.readiness);
        EXPECT_EQ(std::find(running.begin(), running.end(), path) == running.end(), c.job_ended);
        const std::optional<std::vector<float>> peaks = engine->get_waveform_peaks(path);
        ASSERT_EQ(peaks.has_value(), c.cached_peak.has_value());
        if (c.cached_peak) {
            EXPECT_EQ(*peaks, std::vector<float>(peaks->size(), *c.cached_peak));
            EXPECT_FALSE(peaks->empty());
        }
    }
}

// What the tick's job intake let go of leaves with the `AfterUnlock` of the
// lock's holder, which frees it once the engine lock is released; an engine
// driven without a holder keeps only a bounded amount of it.
TEST_F(WaveformIntake, WhatTheIntakeLetsGoLeavesWithTheHolderOrStaysBounded) {
    const std::string path = wave("let-go.wav");
    load({audio_cue("a", path)});
    testing_view(*engine).recompute_all_readiness();
    ASSERT_EQ(held.run_started(), 1u);
    TickState state;
    const std::string_view pass_line = "[waveform] processed previews=";
    {
        // The pass's log line too: written once the lock is let go.
        diagnostics::ScopedCapture capture;
        run_tick(*engine, state);
        EXPECT_FALSE(capture->contains(diagnostics::Level::info, pass_line));
        EXPECT_EQ(readiness("a"), MediaReadiness::ready);
        EXPECT_FALSE(testing_view(*engine).media().take_released().empty());
        // What the holder takes as it lets go.
        AfterUnlock after = engine->take_after_unlock();
        EXPECT_FALSE(after.empty());
        EXPECT_TRUE(testing_view(*engine).media().take_log_lines().empty());
        EXPECT_FALSE(capture->contains(diagnostics::Level::info, pass_line));
        after.finish();
        EXPECT_TRUE(after.empty());
        EXPECT_TRUE(capture->contains(diagnostics::Level::info, pass_line));
    }

    // Without the tick: a long run of results (each job failing at once,
    // played on a channel of the test's), of which the engine keeps a
    // bounded part.
    std::size_t passes = 0;
    MediaWorkTestView::cache_clear(testing_view(*engine).media());
    for (int i = 0; i < 300; ++i) {
        testing_view(*engine).spawn_waveform_generation(path);
        ASSERT_EQ(MediaWorkTestView::job_paths(testing_view(*engine).media()).size(), 1u);
        auto [tx, rx] = util::Channel<WaveformJobResult>::make();
        MediaWorkTestView::replace_job_receiver(testing_view(*engine).media(), 0, std::move(rx));
        ASSERT_TRUE(tx.send(WaveformJobError{"unreadable", false}));
        testing_view(*engine).process_pending_waveforms();
        ++passes;
    }
    const std::size_t kept = testing_view(*engine).media().take_released().size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, passes / 2);
    const std::size_t lines_kept = testing_view(*engine).media().take_log_lines().size();
    EXPECT_GT(lines_kept, 0u);
    EXPECT_LT(lines_kept, passes / 2);
}

}  // namespace
}  // namespace tiberlin::core::testing
