// The show-feed snapshot built from an engine: one entry per cue in list
// order with its status and times, the armed cue and its preview, the ids of
// running, paused and fading cues, and the live intensity.

#include <gtest/gtest.h>

#include <functional>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/publish/show_feed_source.hpp"
#include "json/json.hpp"
#include "showfeed/snapshot.hpp"
#include "support/engine_test_view.hpp"
#include "support/playback_view.hpp"
#include "support/publication_view.hpp"

namespace tiberlin::showfeed {
namespace {

using namespace std::chrono_literals;
using core::CuePhase;
using core::PlaybackTestView;
using core::testing::Harness;
using core::testing::make_cue;
using core::testing::timer_at;

// Gives each test its own harness and engine, so cues, timers and energy readings set in one test
// cannot reach the next. A test fills the show through `add`, puts the engine into a state through
// the test views, then builds a snapshot and looks its entries up with `entry`.
class ShowFeedSnapshotTest : public ::testing::Test {
protected:
    Harness h;
    // Made from `h`, so `h` has to be declared first; members are destroyed in reverse order, so
    // the engine also goes before the harness it came from.
    std::unique_ptr<core::Engine> engine = h.make();

    // A wait cue, with what `setup` changes of it.
    const cue::Cue& add(std::string id, std::uint64_t duration_ms = 5000,
                        const std::function<void(cue::Cue&)>& setup = {}) {
        cue::Cue c = make_cue(std::move(id), cue::CueType::wait);
        c.duration_ms = duration_ms;
        c.pre_wait_ms = 1000;
        c.post_wait_ms = 2000;
        // Runs after the defaults are set, so `setup` can override any of them. The check is
        // needed because calling an empty std::function throws.
        if (setup) setup(c);
        engine->show().edit_cue_list().push_back(std::move(c));
        // Refers to the cue inside the show's list, not to a copy; use it before the next `add`,
        // which changes that list.
        return engine->show().cue_list().cues().back();
    }
    // The result points into `s`, so the snapshot must outlive it and must not be reassigned
    // meanwhile. A missing id records a failure but does not stop the test; the first entry is
    // then returned, which needs a snapshot with at least one cue.
    const ShowFeedCue& entry(const ShowFeedSnapshot& s, std::string_view id) {
        for (const auto& c : s.current_cues) {
            if (c.id.text == id) return c;
        }
        ADD_FAILURE() << "no entry " << id;
        return s.current_cues.front();
    }
};

TEST_F(ShowFeedSnapshotTest, AnEmptyShowWritesEmptyListsAndNulls) {
    const ShowFeedSnapshot s = snapshot::build(testing_view(*engine).show_feed_source());
    // Compared as a whole text, so a renamed, reordered or added member fails here, as does a null
    // member that is left out instead of written.
    EXPECT_EQ(to_json_text(s),
              R"({"timestamp_ms":1750000000000,"schema_version":"1.0.0","show_mode_locked":false,)"
              R"("armed_cue_id":null,"current_cues":[],"next_cue":null,"running_cue_ids":[],)"
              R"("paused_cue_ids":[],"fading_cue_ids":[]})");
}

TEST_F(ShowFeedSnapshotTest, AnEntryIsWrittenWithEveryMemberInOrder) {
    add("a", 5000, [](cue::Cue& a) {
        a.name = "Intro";
        a.volume = 0.5f;
        a.audio_bus_id = "bus-1";
    });
    engine->show().set_locked(true);
    const std::string text = to_json_text(snapshot::build(testing_view(*engine).show_feed_source()));
    EXPECT_NE(text.find(R"("show_mode_locked":true)"), std::string::npos) << text;
    // The fragment runs from the entry's opening to its closing brace, so the whole member order
    // is pinned. Without a timer the remaining time is the full duration, 5000, and energy is
    // written as 0.0 while the waveform position is null.
    EXPECT_NE(text.find(R"({"id":"a","title":"Intro","cue_type":"wait","status":"idle","elapsed_ms":0,)"
                        R"("remaining_ms":5000,"duration_ms":5000,"pre_wait_ms":1000,"post_wait_ms":2000,)"
                        R"("volume":0.5,"fade_in_ms":0,"fade_out_ms":0,"audio_bus_id":"bus-1",)"
                        R"("continue_mode":"manual","energy":0.0,"waveform_position":null,"semantic_tags":[],)"
                        R"("category":"music","intensity_level":0.35,"is_transition":false,"is_critical":false})"),
              std::string::npos)
        << text;
}

TEST_F(ShowFeedSnapshotTest, TheArmedCueWithoutTimerShowsArmedUntilItRuns) {
    add("a");
    add("b", 7000);
    testing_view(*engine).playback().arm(cue::CueId("b"));

    ShowFeedSnapshot s = snapshot::build(testing_view(*engine).show_feed_source());
    EXPECT_EQ(s.armed_cue_id, "b");
    EXPECT_EQ(entry(s, "a").status, ShowFeedCueStatus::idle);
    EXPECT_EQ(entry(s, "b").status, ShowFeedCueStatus::armed);
    EXPECT_EQ(entry(s, "b").elapsed_ms, 0u);
    EXPECT_EQ(entry(s, "b").remaining_ms, 7000u);
    ASSERT_TRUE(s.next_cue.has_value());
    EXPECT_EQ(s.next_cue->id.text, "b");
    EXPECT_EQ(s.next_cue->duration_ms, 7000u);

    // A cue with a timer is never shown as armed.
    const util::MonoTime start = h.clock->now_mono();
    // The timer is put in directly in its completed phase, so the cue need not be played through.
    // Having a timer is enough to replace the armed status, whatever its phase.
    testing_view(*engine).playback().timers().start_run(cue::CueId("b"),
                                                        timer_at(start, CuePhase::completed, 0, 7000, 0));
    s = snapshot::build(testing_view(*engine).show_feed_source());
    EXPECT_EQ(entry(s, "b").status, ShowFeedCueStatus::completed);
}

TEST_F(ShowFeedSnapshotTest, AnArmedIdNamingNoCueHasNoPreview) {
    add("a");
    testing_view(*engine).playback().arm(cue::CueId("gone"));
    const ShowFeedSnapshot s = snapshot::build(testing_view(*engine).show_feed_source());
    // The armed id is passed on as it stands; only the preview needs a cue to be found in the
    // list.
    EXPECT_EQ(s.armed_cue_id, "gone");
    EXPECT_FALSE(s.next_cue.has_value());
    EXPECT_EQ(entry(s, "a").status, ShowFeedCueStatus::idle);
}

TEST_F(ShowFeedSnapshotTest, TimerPhasesGiveStatusElapsedAndRemaining) {
    // Each cue's timer began 1200 ms ago in its current phase; pre-wait 1000,
    // duration 5000, post-wait 2000.
    struct Case {
        const char* id;
        CuePhase phase;
        // The phase a pause interrupted; it decides which length the remaining time counts down
        // from.
        std::optional<CuePhase> interrupted;
        ShowFeedCueStatus status;
        std::uint64_t remaining;
    };
    // With 1200 ms elapsed, running gives 5000 - 1200 = 3800 and post-wait gives 2000 - 1200 =
    // 800. A completed timer still reports 3800 rather than 0, while idle, pre-wait, stopped and
    // error report 0.
    const std::vector<Case> cases{
        {"idle", CuePhase::idle, {}, ShowFeedCueStatus::idle, 0},
        {"pre", CuePhase::pre_waiting, {}, ShowFeedCueStatus::pre_waiting, 0},
        {"run", CuePhase::running, {}, ShowFeedCueStatus::running, 3800},
        {"post", CuePhase::post_waiting, {}, ShowFeedCueStatus::post_waiting, 800},
        {"paused_run", CuePhase::paused, CuePhase::running, ShowFeedCueStatus::paused, 3800},
        {"paused_post", CuePhase::paused, CuePhase::post_waiting, ShowFeedCueStatus::paused, 800},
        {"done", CuePhase::completed, {}, ShowFeedCueStatus::completed, 3800},
        {"stopped", CuePhase::stopped, {}, ShowFeedCueStatus::stopped, 0},
        {"fading", CuePhase::fading_out, {}, ShowFeedCueStatus::fading_out, 3800},
        {"error", CuePhase::error, {}, ShowFeedCueStatus::error, 0},
    };
    const util::MonoTime start = h.clock->now_mono();
    for (const Case& c : cases) {
        add(c.id);
        core::CueTimer t = timer_at(start, c.phase, 1000, 5000, 2000);
        t.previous_phase = c.interrupted;
        if (c.phase == CuePhase::paused) t.paused_at = start + 1200ms;
        testing_view(*engine).playback().timers().start_run(cue::CueId(c.id), t);
    }
    h.clock->advance(1200ms);
    // Paused timers stay where their pause began.
    h.clock->advance(5000ms);
    // The clock now stands 6200 ms after `start`. Moving the other timers' phase start forward by
    // 5000 keeps them at 1200 ms, while the paused ones must reach the same 1200 through
    // `paused_at` alone.
    for (const Case& c : cases) {
        if (c.phase != CuePhase::paused)
            PlaybackTestView::timer(testing_view(*engine).playback(), cue::CueId(c.id)).phase_started_at += 5000ms;
    }

    const ShowFeedSnapshot s = snapshot::build(testing_view(*engine).show_feed_source());
    ASSERT_EQ(s.current_cues.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(s.current_cues[i].id.text, c.id);
        EXPECT_EQ(s.current_cues[i].status, c.status) << c.id;
        EXPECT_EQ(s.current_cues[i].elapsed_ms, 1200u) << c.id;
        EXPECT_EQ(s.current_cues[i].remaining_ms, c.remaining) << c.id;
    }
    // Each list takes one phase only: waiting cues are in none of them, and a paused cue is not
    // also listed as running.
    EXPECT_EQ(s.running_cue_ids, std::vector<std::string>{"run"});
    EXPECT_EQ(s.paused_cue_ids, (std::vector<std::string>{"paused_run", "paused_post"}));
    EXPECT_EQ(s.fading_cue_ids, std::vector<std::string>{"fading"});
}

TEST_F(ShowFeedSnapshotTest, IntensityWeighsAuthoredIntensityAndLiveEnergy) {
    struct Case {
        float intensity;
        std::optional<float> energy;  // none: no reading for the cue
        float level;
    };
    // The level is 0.7 × intensity + 0.3 × energy, each first limited to 0..1. So 0.5 and 1.0 give
    // 0.35 + 0.3 = 0.65, 2.0 counts as 1 and gives 0.7, and -1.0 with 3.0 gives 0 + 0.3.
    const std::vector<Case> cases{
        {0.5f, 1.0f, 0.65f}, {2.0f, 0.0f, 0.7f}, {0.5f, std::nullopt, 0.35f}, {-1.0f, 3.0f, 0.3f}, {1.0f, 1.0f, 1.0f},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const cue::Cue& c =
            add("c" + std::to_string(i), 5000, [&](cue::Cue& added) { added.manual_intensity = cases[i].intensity; });
        // Without a reading no map entry is made at all, which is a different case from a reading
        // of 0.
        if (cases[i].energy) {
            core::PublicationTestView::state(testing_view(*engine).publication()).cue_energy[c.id.text] =
                *cases[i].energy;
        }
    }
    const ShowFeedSnapshot s = snapshot::build(testing_view(*engine).show_feed_source());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_FLOAT_EQ(s.current_cues[i].intensity_level, cases[i].level) << i;
        ASSERT_TRUE(s.current_cues[i].energy.has_value());
        // The entry carries the reading unlimited, 3.0 in the fourth case; only its share in the
        // level is limited. A missing reading shows as 0, not as an absent value.
        EXPECT_FLOAT_EQ(*s.current_cues[i].energy, cases[i].energy.value_or(0.0f));
        EXPECT_FALSE(s.current_cues[i].waveform_position.has_value());
    }
}

}  // namespace
}  // namespace tiberlin::showfeed
