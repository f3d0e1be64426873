#pragma once
// Hands show-feed snapshots to the feeds that follow the show. With change
// detection on, a snapshot whose watched members hash the same as the last
// delivered one is not handed on again, so several publications inside one
// command reach the feeds once.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "util/poison_mutex.hpp"

namespace tiberlin::showfeed {

struct ShowFeedSnapshot;

// A feed that receives every delivered snapshot. Called on the thread that
// holds the engine lock, so it must not take that lock; its failures stay
// inside it.
class SnapshotSubscriber {
public:
    virtual ~SnapshotSubscriber() = default;
    virtual void on_snapshot(const ShowFeedSnapshot& snapshot) = 0;
};

// SipHash-1-3 (keys zero) of the members the feed watches: the timestamp, the
// show lock, the armed cue, the running, paused and fading ids, and each
// cue's id, status and elapsed time.
std::uint64_t snapshot_hash(const ShowFeedSnapshot& snapshot);

class ShowFeedPublisher {
public:
    std::vector<std::shared_ptr<SnapshotSubscriber>> subscribers;  // called in this order
    bool change_only = true;

    // Delivers the snapshot to every subscriber, unless change detection
    // finds it equal to the last one delivered.
    void publish(const ShowFeedSnapshot& snapshot);

    // The hash of the last delivered snapshot (none before the first).
    std::optional<std::uint64_t> last_hash_value();

private:
    util::PoisonMutex<std::optional<std::uint64_t>> last_hash_;
};

}  // namespace tiberlin::showfeed
