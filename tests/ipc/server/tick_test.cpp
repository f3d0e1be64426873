// What the tick thread runs under the lock: cue timers run out and hand over,
// queued cues GO, cue timing is published at most every 200 ms while timers
// exist, and the pause before the next tick follows the nearest deadline.

#include "core/engine/tick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/publish/publication.hpp"
#include "showfeed/publisher.hpp"
#include "showfeed/snapshot.hpp"
#include "support/engine_test_view.hpp"
#include "support/playback_view.hpp"
#include "support/publication_view.hpp"
#include "support/show_document_view.hpp"
#include "timecode/timecode_state.hpp"

namespace tiberlin::ipc::server {
namespace {

using namespace std::chrono_literals;
using core::ShowFeedCadence;
using core::tick_pause;
using core::testing::Harness;
using core::testing::make_cue;
using core::testing::member;
using core::testing::Outbox;

cue::Cue wait_cue(std::string id, std::uint64_t duration_ms) {
    cue::Cue c = make_cue(std::move(id), cue::CueType::wait);
    c.pre_wait_ms = 0;
    c.duration_ms = duration_ms;
    c.post_wait_ms = 0;
    return c;
}

class Tick : public ::testing::Test {
protected:
    Harness h;
    std::unique_ptr<core::Engine> engine = h.make();
    Outbox outbox = Outbox::attach(*engine);

    void load(std::vector<cue::Cue> cues) {
        engine->show().edit_cue_list().assign(std::move(cues));
        core::ShowDocumentTestView::mark_rows_stale(engine->show());
        engine->sync_state();
        outbox.drain();
    }
    // The event types queued since the last call.
    std::vector<std::string> types() {
        std::vector<std::string> out;
        for (const auto& e : outbox.drain()) out.push_back(*member(e, "type").as_string());
        return out;
    }
    static long count(const std::vector<std::string>& seen, std::string_view type) {
        return std::count(seen.begin(), seen.end(), type);
    }
    void advance(std::chrono::milliseconds ms) { h.clock->advance(ms); }
};

TEST_F(Tick, TimersRunOutAndTimingIsPublishedAtMostEvery200Ms) {
    load({wait_cue("a", 300)});
    ASSERT_TRUE(engine->go().has_value());
    types();

    // Nothing ran out yet and no 200 ms have passed since the engine started.
    testing_view(*engine).process_timers();
    EXPECT_EQ(count(types(), "cue_timing_updated"), 0);

    advance(250ms);
    testing_view(*engine).process_timers();
    EXPECT_EQ(count(types(), "cue_timing_updated"), 1);
    advance(20ms);
    testing_view(*engine).process_timers();
    EXPECT_EQ(count(types(), "cue_timing_updated"), 0);

    advance(40ms);
    testing_view(*engine).process_timers();
    const auto seen = types();
    EXPECT_EQ(count(seen, "cue_completed"), 1);
    EXPECT_TRUE(testing_view(*engine).playback().timers().empty());
    // Timing is published only while timers exist.
    advance(500ms);
    testing_view(*engine).process_timers();
    EXPECT_EQ(count(types(), "cue_timing_updated"), 0);
}

TEST_F(Tick, QueuedCuesGoInTheTick) {
    load({wait_cue("a", 1000), wait_cue("b", 1000)});
    testing_view(*engine).playback().queue_go(cue::CueId(std::string("b")), 0);
    testing_view(*engine).process_timers();
    EXPECT_TRUE(testing_view(*engine).playback().go_queue().empty());
    EXPECT_TRUE(testing_view(*engine).playback().timers().has(cue::CueId(std::string("b"))));
    EXPECT_FALSE(testing_view(*engine).playback().timers().has(cue::CueId(std::string("a"))));
    EXPECT_EQ(count(types(), "cue_started"), 1);
}

TEST_F(Tick, ThePauseIsTheBasePeriodOrTheNearestDeadline) {
    EXPECT_EQ(tick_pause(*engine), 100ms);
    core::PlaybackTestView::timecode_clock(testing_view(*engine).playback()).state =
        timecode::TimecodeClockState::running;
    EXPECT_EQ(tick_pause(*engine), 20ms);
    // A clock locked to LTC takes its frames, and fires its triggers, at the
    // tick: the same pace, not a frame in three late.
    core::PlaybackTestView::timecode_clock(testing_view(*engine).playback()).mode =
        timecode::TimecodeMode::external_ltc;
    EXPECT_EQ(tick_pause(*engine), 20ms);
    core::PlaybackTestView::timecode_clock(testing_view(*engine).playback()).mode = timecode::TimecodeMode::internal;
    core::PlaybackTestView::timecode_clock(testing_view(*engine).playback()).state =
        timecode::TimecodeClockState::stopped;

    load({wait_cue("a", 300)});
    ASSERT_TRUE(engine->go().has_value());
    EXPECT_EQ(tick_pause(*engine), 100ms);
    advance(250ms);
    EXPECT_EQ(tick_pause(*engine), 50ms);
    advance(60ms);
    // Overdue: the next tick comes at once, without spinning.
    EXPECT_EQ(tick_pause(*engine), 1ms);
}

class CountingFeed final : public showfeed::SnapshotSubscriber {
public:
    std::size_t received = 0;
    void on_snapshot(const showfeed::ShowFeedSnapshot&) override { ++received; }
};

TEST_F(Tick, TheTickThreadPublishesTheShowFeedEvery100MsWhateverCommandsPublish) {
    auto feed = std::make_shared<CountingFeed>();
    testing_view(*engine).publication().follow_show_feed(feed);
    ShowFeedCadence cadence;

    EXPECT_FALSE(cadence.publish_if_due(*engine));  // the first comes 100 ms after the start
    advance(99ms);
    EXPECT_FALSE(cadence.publish_if_due(*engine));
    advance(1ms);
    EXPECT_TRUE(cadence.publish_if_due(*engine));
    showfeed::ShowFeedPublisherTestView::wait_delivered(
        core::PublicationTestView::show_feed(testing_view(*engine).publication()));
    EXPECT_EQ(feed->received, 1u);

    advance(60ms);
    testing_view(*engine).publish_show_feed();  // a command's own publication
    showfeed::ShowFeedPublisherTestView::wait_delivered(
        core::PublicationTestView::show_feed(testing_view(*engine).publication()));
    EXPECT_EQ(feed->received, 2u);
    advance(40ms);
    EXPECT_TRUE(cadence.publish_if_due(*engine));
    showfeed::ShowFeedPublisherTestView::wait_delivered(
        core::PublicationTestView::show_feed(testing_view(*engine).publication()));
    EXPECT_EQ(feed->received, 3u);
}

}  // namespace
}  // namespace tiberlin::ipc::server
