// Publishing show-feed snapshots: the change hash over the watched members
// (pinned against an independently computed SipHash-1-3), delivery to every
// subscriber in order, and the skipping of a snapshot equal to the last one
// delivered.

#include "showfeed/publisher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/publish/show_feed_source.hpp"
#include "showfeed/snapshot.hpp"
#include "support/engine_test_view.hpp"
#include "support/publication_view.hpp"

namespace tiberlin::showfeed {
namespace {

using namespace std::chrono_literals;

class Recorder final : public SnapshotSubscriber {
public:
    Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void on_snapshot(const ShowFeedSnapshot& snapshot) override {
        log_.push_back(name_);
        received.push_back(snapshot);
    }
    std::vector<ShowFeedSnapshot> received;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

ShowFeedCue feed_cue(std::string id, ShowFeedCueStatus status, std::uint64_t elapsed) {
    ShowFeedCue c;
    c.id = cue::CueId(std::move(id));
    c.status = status;
    c.elapsed_ms = elapsed;
    return c;
}

// Locked, "b" armed, "a" running 1500 ms in.
ShowFeedSnapshot sample() {
    ShowFeedSnapshot s;
    s.timestamp_ms = 1'750'000'000'123;
    s.show_mode_locked = true;
    s.armed_cue_id = "b";
    s.current_cues = {feed_cue("a", ShowFeedCueStatus::running, 1500), feed_cue("b", ShowFeedCueStatus::armed, 0)};
    s.running_cue_ids = {"a"};
    return s;
}

TEST(ShowFeedHash, IsPinnedForTheWatchedByteStream) {
    // Computed apart from this code base over the bytes: timestamp (u64 LE),
    // 01, 1 (u64) "b" FF, 1 "a" FF, 0, 0, then "a" FF 4 1500, "b" FF 1 0.
    EXPECT_EQ(snapshot_hash(sample()), 0x592577e8f04eb866ULL);

    ShowFeedSnapshot bare;
    bare.timestamp_ms = 1'750'000'000'123;
    EXPECT_EQ(snapshot_hash(bare), 0x9a3990262e8fff29ULL);
}

TEST(ShowFeedHash, CoversTheWatchedMembersOnly) {
    const std::uint64_t base = snapshot_hash(sample());
    const std::vector<std::pair<const char*, std::function<void(ShowFeedSnapshot&)>>> watched{
        {"timestamp", [](auto& s) { s.timestamp_ms += 1; }},
        {"lock", [](auto& s) { s.show_mode_locked = false; }},
        {"armed", [](auto& s) { s.armed_cue_id.reset(); }},
        {"paused ids", [](auto& s) { s.paused_cue_ids.push_back("a"); }},
        {"fading ids", [](auto& s) { s.fading_cue_ids.push_back("a"); }},
        // The same id moved from running to paused changes the counts.
        {"running to paused", [](auto& s) { std::swap(s.running_cue_ids, s.paused_cue_ids); }},
        {"status", [](auto& s) { s.current_cues[0].status = ShowFeedCueStatus::paused; }},
        {"elapsed", [](auto& s) { s.current_cues[0].elapsed_ms += 1; }},
        {"cue id", [](auto& s) { s.current_cues[1].id = cue::CueId("c"); }},
    };
    for (const auto& [what, change] : watched) {
        ShowFeedSnapshot s = sample();
        change(s);
        EXPECT_NE(snapshot_hash(s), base) << what;
    }
    const std::vector<std::pair<const char*, std::function<void(ShowFeedSnapshot&)>>> unwatched{
        {"remaining", [](auto& s) { s.current_cues[0].remaining_ms = 99; }},
        {"energy", [](auto& s) { s.current_cues[0].energy = 0.9f; }},
        {"intensity", [](auto& s) { s.current_cues[0].intensity_level = 0.9f; }},
        {"title", [](auto& s) { s.current_cues[0].title = "Other"; }},
        {"preview", [](auto& s) { s.next_cue = ShowFeedCuePreview{}; }},
    };
    for (const auto& [what, change] : unwatched) {
        ShowFeedSnapshot s = sample();
        change(s);
        EXPECT_EQ(snapshot_hash(s), base) << what;
    }
}

TEST(ShowFeedPublisherTest, DeliversToEverySubscriberInOrderAndSkipsAnUnchangedSnapshot) {
    std::vector<std::string> log;
    auto first = std::make_shared<Recorder>("first", log);
    auto second = std::make_shared<Recorder>("second", log);
    ShowFeedPublisher publisher;
    publisher.subscribers = {first, second};

    ShowFeedPublisherTestView::deliver(publisher, sample());
    ShowFeedPublisherTestView::deliver(publisher, sample());
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    ASSERT_EQ(first->received.size(), 1u);
    EXPECT_EQ(first->received[0], sample());
    EXPECT_EQ(ShowFeedPublisherTestView::last_hash(publisher), snapshot_hash(sample()));

    // One millisecond later the same show is delivered again.
    ShowFeedSnapshot later = sample();
    later.timestamp_ms += 1;
    ShowFeedPublisherTestView::deliver(publisher, later);
    EXPECT_EQ(first->received.size(), 2u);

    // Without change detection everything is delivered.
    publisher.change_only = false;
    ShowFeedPublisherTestView::deliver(publisher, later);
    EXPECT_EQ(second->received.size(), 3u);
}

TEST(ShowFeedPublisherTest, TheEngineSkipsAnUnchangedShowWithinOneMillisecond) {
    core::testing::Harness h;
    auto engine = h.make();
    engine->show().edit_cue_list().push_back(core::testing::make_cue("a", cue::CueType::memo));
    std::vector<std::string> log;
    auto feed = std::make_shared<Recorder>("feed", log);
    testing_view(*engine).publication().follow_show_feed(feed);

    auto& publisher = core::PublicationTestView::show_feed(testing_view(*engine).publication());
    testing_view(*engine).publish_show_feed();
    testing_view(*engine).publish_show_feed();
    ShowFeedPublisherTestView::wait_delivered(publisher);
    EXPECT_EQ(feed->received.size(), 1u);
    h.clock->advance(1ms);
    testing_view(*engine).publish_show_feed();
    ShowFeedPublisherTestView::wait_delivered(publisher);
    ASSERT_EQ(feed->received.size(), 2u);
    EXPECT_EQ(feed->received[1].timestamp_ms, 1'750'000'000'001u);
}

// A feed whose following can be switched, and whose delivery can be held
// until the test lets it go.
class HeldFeed final : public SnapshotSubscriber {
public:
    void on_snapshot(const ShowFeedSnapshot& snapshot) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        timestamps_.push_back(snapshot.timestamp_ms);
    }
    bool follows_show() const override { return follows.load(); }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
        entered_ = false;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits until a delivery has come in (and is held).
    void wait_entered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    std::vector<std::uint64_t> timestamps() {
        std::lock_guard lock(mutex_);
        return timestamps_;
    }

    std::atomic<bool> follows{true};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool entered_ = false;
    std::vector<std::uint64_t> timestamps_;
};

TEST(ShowFeedPublisherTest, NoSnapshotIsTakenWhileNoFeedFollowsTheShow) {
    core::testing::Harness h;
    auto engine = h.make();
    engine->show().edit_cue_list().push_back(core::testing::make_cue("a", cue::CueType::memo));
    auto feed = std::make_shared<HeldFeed>();
    feed->follows = false;
    auto& publisher = core::PublicationTestView::show_feed(testing_view(*engine).publication());
    publisher.subscribers.push_back(feed);

    testing_view(*engine).publish_show_feed();
    ShowFeedPublisherTestView::wait_delivered(publisher);
    EXPECT_EQ(ShowFeedPublisherTestView::snapshots_built(publisher), 0u);
    EXPECT_TRUE(feed->timestamps().empty());

    feed->follows = true;
    testing_view(*engine).publish_show_feed();
    ShowFeedPublisherTestView::wait_delivered(publisher);
    EXPECT_EQ(ShowFeedPublisherTestView::snapshots_built(publisher), 1u);
    EXPECT_EQ(feed->timestamps().size(), 1u);
}

TEST(ShowFeedPublisherTest, AFeedThatIsSlowHoldsNeitherTheEngineNorTheOrder) {
    core::testing::Harness h;
    auto engine = h.make();
    engine->show().edit_cue_list().push_back(core::testing::make_cue("a", cue::CueType::memo));
    auto feed = std::make_shared<HeldFeed>();
    auto& publisher = core::PublicationTestView::show_feed(testing_view(*engine).publication());
    publisher.subscribers.push_back(feed);

    feed->hold();
    testing_view(*engine).publish_show_feed();  // the first, held inside the feed
    feed->wait_entered();
    // Meanwhile the engine goes on publishing, more than the queue keeps:
    // the oldest waiting ones give way, the one for every feed stays.
    const std::size_t extra = 5;
    for (std::size_t i = 1; i <= ShowFeedPublisher::kMaxQueued + extra; ++i) {
        h.clock->advance(1ms);
        if (i == 2) {
            publisher.post(testing_view(*engine).show_feed_source(), true);
        } else {
            testing_view(*engine).publish_show_feed();
        }
    }
    feed->release();
    ShowFeedPublisherTestView::wait_delivered(publisher);

    const std::vector<std::uint64_t> got = feed->timestamps();
    const std::uint64_t start = 1'750'000'000'000u;
    std::vector<std::uint64_t> expected{start, start + 2};
    for (std::size_t i = extra + 2; i <= ShowFeedPublisher::kMaxQueued + extra; ++i) expected.push_back(start + i);
    EXPECT_EQ(got, expected);
}

// The engine posts with the publisher's wake held under its lock: the post
// is taken only once the last hold goes (woken at once, the publisher would
// take the poster's processor while the poster holds the lock), and a wait
// for delivery under a hold gives the wake itself rather than wait for ever.
TEST(ShowFeedPublisherTest, APostUnderHeldWakesIsTakenOnceTheLastHoldGoes) {
    core::testing::Harness h;
    auto engine = h.make();
    engine->show().edit_cue_list().push_back(core::testing::make_cue("a", cue::CueType::memo));
    auto& publisher = core::PublicationTestView::show_feed(testing_view(*engine).publication());
    publisher.subscribers.push_back(std::make_shared<HeldFeed>());
    const auto built_reaches = [&publisher](std::uint64_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (ShowFeedPublisherTestView::snapshots_built(publisher) < count &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return ShowFeedPublisherTestView::snapshots_built(publisher) >= count;
    };
    // The publisher's thread made and asleep.
    testing_view(*engine).publish_show_feed();
    ShowFeedPublisherTestView::wait_delivered(publisher);
    ASSERT_EQ(ShowFeedPublisherTestView::snapshots_built(publisher), 1u);
    {
        const std::shared_ptr<const void> outer = publisher.hold_wakes();
        {
            std::shared_ptr<const void> inner = publisher.hold_wakes();
            const std::shared_ptr<const void> moved = std::move(inner);
            h.clock->advance(1ms);
            testing_view(*engine).publish_show_feed();
        }
        // Only a woken publisher could build it: a pause shows none was woken.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(ShowFeedPublisherTestView::snapshots_built(publisher), 1u);
    }
    EXPECT_TRUE(built_reaches(2));

    {
        const std::shared_ptr<const void> held = publisher.hold_wakes();
        h.clock->advance(1ms);
        testing_view(*engine).publish_show_feed();
        auto waited =
            std::async(std::launch::async, [&publisher] { ShowFeedPublisherTestView::wait_delivered(publisher); });
        if (waited.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "a wait for delivery under a held wake never ended";
            std::abort();
        }
    }
    EXPECT_EQ(ShowFeedPublisherTestView::snapshots_built(publisher), 3u);
}

// A publisher still busy when a post is made under a hold (or woken for no
// reason meanwhile) leaves that post until the hold goes, as a sleeping one
// does.
TEST(ShowFeedPublisherTest, APublisherBusyWhenAHeldPostComesTakesItOnceTheHoldGoes) {
    core::testing::Harness h;
    auto engine = h.make();
    engine->show().edit_cue_list().push_back(core::testing::make_cue("a", cue::CueType::memo));
    auto& publisher = core::PublicationTestView::show_feed(testing_view(*engine).publication());
    auto feed = std::make_shared<HeldFeed>();
    publisher.subscribers.push_back(feed);
    feed->hold();
    testing_view(*engine).publish_show_feed();
    feed->wait_entered();
    {
        const std::shared_ptr<const void> held = publisher.hold_wakes();
        h.clock->advance(1ms);
        testing_view(*engine).publish_show_feed();
        feed->release();
        // The first delivery ends meanwhile; the second waits for the hold.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(ShowFeedPublisherTestView::snapshots_built(publisher), 1u);
    }
    ShowFeedPublisherTestView::wait_delivered(publisher);
    EXPECT_EQ(ShowFeedPublisherTestView::snapshots_built(publisher), 2u);
    EXPECT_EQ(feed->timestamps().size(), 2u);
}

}  // namespace
}  // namespace tiberlin::showfeed
