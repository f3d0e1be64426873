// Millisecond members and parameters at the edges of the u64 range, driven
// through GO, pause, resume, seek, scrub, take-next, STOP and the tick. The
// test build stops at the first signed overflow, so getting through is half
// of every check; the rest pins what the timers show at those edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "cue/types/timeline_marker.hpp"
#include "cue/types/visual_transition.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/engine_test_view.hpp"
#include "support/show_document_view.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kEdges[] = {0, 1, 1ull << 31, 1ull << 32, 1ull << 53, (1ull << 63) - 1, 1ull << 63, kMax};
// The longest time the clock holds, in whole milliseconds (about 292 years).
constexpr std::uint64_t kLongestMs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1'000'000;
// The probe that found the overflow: one millisecond past the clock's range.
constexpr std::uint64_t kFirstBeyondClock = kLongestMs + 1;

std::string outcome(const Result<void>& result) { return result ? std::string("ok") : result.error(); }

// A member (or an engine setting) that the show under test takes at `value`.
struct Member {
    const char* name;
    void (*apply)(cue::Cue& cue, Engine& engine, std::uint64_t value);
};

void PrintTo(const Member& member, std::ostream* out) { *out << member.name; }

const Member kMembers[] = {
    {"duration_ms", [](cue::Cue& c, Engine&, std::uint64_t v) { c.duration_ms = v; }},
    {"pre_wait_ms", [](cue::Cue& c, Engine&, std::uint64_t v) { c.pre_wait_ms = v; }},
    {"post_wait_ms", [](cue::Cue& c, Engine&, std::uint64_t v) { c.post_wait_ms = v; }},
    {"fade_in_ms", [](cue::Cue& c, Engine&, std::uint64_t v) { c.fade_in_ms = v; }},
    {"fade_out_ms", [](cue::Cue& c, Engine&, std::uint64_t v) { c.fade_out_ms = v; }},
    {"fade_stop_ms", [](cue::Cue& c, Engine&, std::uint64_t v) { c.fade_stop_ms = v; }},
    {"start_offset_ms", [](cue::Cue& c, Engine&, std::uint64_t v) { c.start_offset_ms = v; }},
    {"stop_fade_ms", [](cue::Cue&, Engine& e, std::uint64_t v) { testing_view(e).playback().use_stop_fade(v); }},
    {"marker time_ms",
     [](cue::Cue& c, Engine&, std::uint64_t v) {
         for (auto& marker : c.markers) marker.time_ms = v;
     }},
    {"visual transition duration_ms",
     [](cue::Cue& c, Engine&, std::uint64_t v) {
         if (c.visual_enter_transition) c.visual_enter_transition->duration_ms = v;
         if (c.visual_exit_transition) c.visual_exit_transition->duration_ms = v;
         c.video_default_transition_duration_ms = v;
     }},
};

// A wait cue, an audio cue on a backend that plays until stopped, a stepped
// video cue that fades in and out, each with markers counted from either
// end, and a cue to take next; `member` of each at `value`.
class EdgeShow {
public:
    Harness h;
    std::unique_ptr<Engine> engine = h.make();
    Outbox outbox = Outbox::attach(*engine);
    TempDir dir;
    TestBackend* backend = nullptr;
    const std::vector<CueId> playing{CueId("w"), CueId("a"), CueId("v")};

    EdgeShow(const Member& member, std::uint64_t value) {
        auto b = std::make_unique<TestBackend>();
        backend = b.get();
        AudioOutputsTestView::install_backend(engine->outputs().audio(), std::move(b));

        std::vector<cue::Cue> cues{with_markers(make_cue("w", CueType::wait)),
                                   with_markers(make_cue("a", CueType::audio)),
                                   with_markers(make_cue("v", CueType::video)), make_cue("next", CueType::wait)};
        cues[1].file_path = file("a.wav");
        cues[2].video_path = file("v.mp4");
        cues[2].video_playback_mode = cue::VideoPlaybackMode::stepped;
        const cue::VisualTransitionConfig fade{cue::VisualTransitionType::fade, 1000,
                                               cue::VisualTransitionEasing::linear};
        cues[2].visual_enter_transition = fade;
        cues[2].visual_exit_transition = fade;
        for (std::size_t i = 0; i < 3; ++i) {
            cues[i].duration_ms = 5000;
            member.apply(cues[i], *engine, value);
        }
        cues[3].duration_ms = 5000;
        engine->show().edit_cue_list().assign(std::move(cues));
        ShowDocumentTestView::mark_rows_stale(engine->show());
        tick();
    }

    // Moves the clock on (to the end of its range at most) and ticks.
    void pass(std::uint64_t ms) {
        h.clock->advance(util::duration_from_ms(ms));
        tick();
    }

    // The tick, and everything else that reads the timers.
    void tick() {
        testing_view(*engine).process_timers();
        engine->sync_state();
        testing_view(*engine).publish_show_feed();
        const std::uint64_t deadline = testing_view(*engine).next_timer_deadline_ms();
        EXPECT_GE(deadline, 1u);
        EXPECT_LE(deadline, 100u);
        const util::MonoTime now = h.clock->now_mono();
        for (const auto& [id, timer] : testing_view(*engine).playback().timers())
            (void)testing_view(*engine).build_cue_timing_snapshot(id, timer, now);
        (void)outbox.drain();
    }

    void go_all() {
        for (const auto& id : playing) (void)testing_view(*engine).go_cue_id(id);
        (void)engine->report_media_loaded(CueId("v"));
        tick();
    }

    std::uint64_t elapsed(const CueId& id) const {
        return timer_elapsed_ms(*testing_view(*engine).cue_timer(id), h.clock->now_mono());
    }

    // Seeks (or scrubs) every playing cue to `position` and checks the
    // refusal or the new elapsed time.
    void move_all(std::uint64_t position, bool seek) {
        for (const auto& id : playing) {
            SCOPED_TRACE(::testing::Message() << (seek ? "seek " : "scrub ") << id.text << " to " << position);
            const cue::Cue cue = *engine->get_cue(id);
            const CueTimer* timer = testing_view(*engine).cue_timer(id);
            const bool movable = timer && (timer->phase == CuePhase::running || timer->phase == CuePhase::paused);
            const auto result = seek ? engine->seek_cue(id, position) : engine->scrub_cue(id, position);
            if (cue.duration_ms != 0 && position >= cue.duration_ms) {
                EXPECT_EQ(outcome(result), "Seek position exceeds cue duration");
            } else if (movable) {
                ASSERT_EQ(outcome(result), "ok");
                const std::uint64_t target = util::saturating_sub(position, cue.start_offset_ms);
                EXPECT_EQ(elapsed(id), std::min(target, kLongestMs));
            } else {
                EXPECT_FALSE(result);
            }
        }
    }

private:
    std::string file(std::string name) {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << "x";
        return path.string();
    }

    static cue::Cue with_markers(cue::Cue c) {
        for (const auto mode : {cue::MarkerTimeMode::elapsed, cue::MarkerTimeMode::remaining}) {
            cue::TimelineMarker marker;
            marker.id = mode == cue::MarkerTimeMode::elapsed ? "from-start" : "from-end";
            marker.time_ms = 2000;
            marker.time_mode = mode;
            marker.category = cue::TimelineMarkerCategory::presentation_step;
            c.markers.push_back(marker);
        }
        return c;
    }
};

// Positions worth trying against a length of `value`.
std::vector<std::uint64_t> positions_around(std::uint64_t value) {
    std::vector<std::uint64_t> out(std::begin(kEdges), std::end(kEdges));
    out.push_back(kLongestMs);
    out.push_back(kFirstBeyondClock);
    if (value != 0) out.push_back(value - 1);
    out.push_back(value);
    out.push_back(util::saturating_add(value, 1));
    return out;
}

class EveryEdge : public ::testing::TestWithParam<Member> {};

TEST_P(EveryEdge, TheTransportAndTheTickRunThroughWithoutOverflow) {
    const Member& member = GetParam();
    for (const std::uint64_t value : kEdges) {
        SCOPED_TRACE(::testing::Message() << member.name << " = " << value);
        EdgeShow show(member, value);
        show.go_all();
        show.pass(1);
        for (const std::uint64_t position : positions_around(value)) {
            show.move_all(position, true);
            show.move_all(position, false);
        }
        show.tick();

        ASSERT_TRUE(show.engine->pause(std::nullopt));
        show.pass(value);
        for (const std::uint64_t position : {std::uint64_t{1}, value, kFirstBeyondClock, kMax}) {
            show.move_all(position, true);
        }
        show.pass(value);
        ASSERT_TRUE(show.engine->resume(std::nullopt));
        show.tick();
        show.pass(value);

        (void)show.engine->take_next(CueId("next"), value, "overlap", "all_running");
        show.pass(1);
        show.pass(value);

        show.go_all();
        (void)show.engine->stop(std::nullopt);
        show.pass(1);
        show.go_all();
        show.pass(kMax);
        ASSERT_TRUE(show.engine->pause(std::nullopt));
        show.pass(kMax);
        ASSERT_TRUE(show.engine->resume(std::nullopt));
        (void)show.engine->stop(std::nullopt);
        show.pass(kMax);
    }
}

INSTANTIATE_TEST_SUITE_P(TimeOverflow, EveryEdge, ::testing::ValuesIn(kMembers),
                         [](const ::testing::TestParamInfo<Member>& info) {
                             std::string name = info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// A take-next fade of any length, while a cue runs or is paused.
TEST(TimeOverflow, TakeNextFadesOfEveryLength) {
    const Member plain{"none", [](cue::Cue&, Engine&, std::uint64_t) {}};
    for (const std::uint64_t fade : kEdges) {
        for (const bool paused : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "fade_out_ms " << fade << (paused ? " paused" : ""));
            EdgeShow show(plain, 0);
            show.go_all();
            show.pass(1000);
            ASSERT_TRUE(show.engine->take_next(CueId("next"), fade, "sequential", "all_running"));
            EXPECT_EQ(testing_view(*show.engine).cue_timer(CueId("w"))->phase, CuePhase::fading_out);
            if (paused) {
                ASSERT_TRUE(show.engine->pause(std::nullopt));
            }
            show.pass(1);
            show.pass(kFirstBeyondClock);
            if (paused) {
                ASSERT_TRUE(show.engine->resume(std::nullopt));
            }
            show.pass(1);
            // A fade longer than the clock can count never ends.
            const CueTimer* w = testing_view(*show.engine).cue_timer(CueId("w"));
            if (fade > kLongestMs) {
                ASSERT_NE(w, nullptr);
                EXPECT_EQ(w->phase, CuePhase::fading_out);
            } else if (!paused) {
                EXPECT_TRUE(w == nullptr || w->phase != CuePhase::fading_out);
            }
            show.pass(kMax);
            show.pass(kMax);
        }
    }
}

// The probe: a wait without end moved one millisecond past the clock's
// range keeps running, and its timer stops at the end of that range.
TEST(TimeOverflow, AScrubBeyondTheClockRangeKeepsTheCueRunningAtItsEnd) {
    const Member endless{"duration_ms", [](cue::Cue& c, Engine&, std::uint64_t v) { c.duration_ms = v; }};
    for (const bool seek : {false, true}) {
        EdgeShow show(endless, kMax);
        show.go_all();
        const CueId w("w");
        ASSERT_EQ(testing_view(*show.engine).cue_timer(w)->phase, CuePhase::running);
        const auto moved =
            seek ? show.engine->seek_cue(w, kFirstBeyondClock) : show.engine->scrub_cue(w, kFirstBeyondClock);
        ASSERT_EQ(outcome(moved), "ok");
        EXPECT_EQ(show.elapsed(w), kLongestMs);
        show.pass(60'000);
        EXPECT_EQ(testing_view(*show.engine).cue_timer(w)->phase, CuePhase::running);
        EXPECT_EQ(show.elapsed(w), kLongestMs);
        // Back into the range: the timer measures exactly again.
        ASSERT_TRUE(show.engine->seek_cue(w, kLongestMs - 1));
        EXPECT_EQ(show.elapsed(w), kLongestMs - 1);
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
