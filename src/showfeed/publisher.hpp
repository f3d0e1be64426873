#pragma once
// Hands show-feed snapshots to the feeds that follow the show. The engine
// posts what a snapshot is built from (taken under its lock, in time that
// does not grow with the show); the publisher's own thread builds the
// snapshots and delivers them in the order they were posted, so neither the
// build nor the feeds' sending holds the engine lock. With change detection
// on, a snapshot whose watched members hash the same as the last delivered
// one is not handed on again, so several publications inside one command
// reach the feeds once.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "showfeed/snapshot.hpp"
#include "util/poison_mutex.hpp"

namespace tiberlin::showfeed {

struct ShowFeedPublisherTestView;

// A feed that receives every delivered snapshot. Called on the publisher's
// thread, never with the engine lock held (and never taking it); its
// failures stay inside it.
class SnapshotSubscriber {
public:
    virtual ~SnapshotSubscriber() = default;
    virtual void on_snapshot(const ShowFeedSnapshot& snapshot) = 0;
    // False while the feed would do nothing with a snapshot (switched off):
    // with no feed following, no snapshot is taken at all.
    virtual bool follows_show() const { return true; }
};

// SipHash-1-3 (keys zero) of the members the feed watches: the timestamp, the
// show lock, the armed cue, the running, paused and fading ids, and each
// cue's id, status and elapsed time.
std::uint64_t snapshot_hash(const ShowFeedSnapshot& snapshot);

class ShowFeedPublisher {
public:
    // Posted snapshots not yet delivered beyond which the oldest ordinary
    // one is dropped: a feed that cannot keep up gets the newest show.
    static constexpr std::size_t kMaxQueued = 32;

    ShowFeedPublisher() = default;
    ~ShowFeedPublisher();  // delivers what was posted, then joins the thread
    ShowFeedPublisher(const ShowFeedPublisher&) = delete;
    ShowFeedPublisher& operator=(const ShowFeedPublisher&) = delete;

    std::vector<std::shared_ptr<SnapshotSubscriber>> subscribers;  // called in this order
    bool change_only = true;

    // True when a subscriber follows the show now.
    bool anyone_follows() const;

    // Queues the show for the subscribers there are now; the snapshot is
    // built and delivered on the publisher's thread. `to_every_feed`
    // delivers it whatever change detection says (a feed just switched on
    // sends at once) and is never dropped.
    void post(ShowFeedSource source, bool to_every_feed = false);

    // While a copy of one lives, a post queues without waking the
    // publisher's thread (awake, it leaves the post alone); the last hold to
    // go wakes it. The engine posts under its lock, and a thread woken then
    // would take the poster's processor while the poster still holds that
    // lock. The publisher must outlive it.
    std::shared_ptr<const void> hold_wakes();

private:
    friend struct ShowFeedPublisherTestView;

    struct Posted {
        ShowFeedSource source;
        std::vector<std::shared_ptr<SnapshotSubscriber>> subscribers;
        bool to_every_feed = false;
    };

    void deliver(const ShowFeedSnapshot& snapshot, const std::vector<std::shared_ptr<SnapshotSubscriber>>& to,
                 bool to_every_feed);
    void run(const std::stop_token& stop);

    util::PoisonMutex<std::optional<std::uint64_t>> last_hash_;

    std::mutex queue_mutex_;
    std::condition_variable_any queue_changed_;
    std::deque<Posted> queue_;
    bool delivering_ = false;
    std::uint64_t built_ = 0;  // snapshots built from posted shows, for tests
    int wake_holds_ = 0;
    bool wake_owed_ = false;  // a post came while held: woken by the last hold
    // Started with the first post; declared last so that it stops first.
    std::jthread thread_;
};

}  // namespace tiberlin::showfeed
