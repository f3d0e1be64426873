#include "showfeed/publisher.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "diagnostics/logging.hpp"
#include "util/siphash.hpp"
#include "util/wake_hold.hpp"

namespace tiberlin::showfeed {

namespace {

void write_ids(util::SipHasher13& hasher, const std::vector<std::string>& ids) {
    hasher.write_u64_le(ids.size());
    for (const auto& id : ids) hasher.write_str(id);
}

const diagnostics::Log& feed_log() {
    static const diagnostics::Log instance = diagnostics::logger("tiberlin::showfeed");
    return instance;
}

}  // namespace

std::uint64_t snapshot_hash(const ShowFeedSnapshot& snapshot) {
    util::SipHasher13 hasher;
    hasher.write_u64_le(snapshot.timestamp_ms);
    hasher.write_u8(snapshot.show_mode_locked ? 1 : 0);
    if (snapshot.armed_cue_id) {
        hasher.write_u64_le(1);
        hasher.write_str(*snapshot.armed_cue_id);
    } else {
        hasher.write_u64_le(0);
    }
    write_ids(hasher, snapshot.running_cue_ids);
    write_ids(hasher, snapshot.paused_cue_ids);
    write_ids(hasher, snapshot.fading_cue_ids);
    for (const ShowFeedCue& cue : snapshot.current_cues) {
        hasher.write_str(cue.id.text);
        hasher.write_u64_le(static_cast<std::uint64_t>(cue.status));
        hasher.write_u64_le(cue.elapsed_ms);
    }
    return hasher.finish();
}

ShowFeedPublisher::~ShowFeedPublisher() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

bool ShowFeedPublisher::anyone_follows() const {
    return std::any_of(subscribers.begin(), subscribers.end(),
                       [](const auto& subscriber) { return subscriber && subscriber->follows_show(); });
}

void ShowFeedPublisher::post(ShowFeedSource source, bool to_every_feed) {
    std::unique_lock lock(queue_mutex_);
    if (!to_every_feed && queue_.size() >= kMaxQueued) {
        auto oldest = std::find_if(queue_.begin(), queue_.end(), [](const Posted& p) { return !p.to_every_feed; });
        if (oldest != queue_.end()) {
            queue_.erase(oldest);
            feed_log()->debug("show feed behind: an older snapshot was dropped");
        }
    }
    queue_.push_back(Posted{std::move(source), subscribers, to_every_feed});
    if (!thread_.joinable()) {
        thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
    }
    if (wake_holds_ != 0) {
        wake_owed_ = true;
        return;
    }
    // Woken after the unlock, so that it does not wake only to wait for it.
    lock.unlock();
    queue_changed_.notify_all();
}

std::shared_ptr<const void> ShowFeedPublisher::hold_wakes() {
    return util::hold_wakes(queue_mutex_, wake_holds_, wake_owed_, queue_changed_);
}

void ShowFeedPublisher::run(const std::stop_token& stop) {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        // What was posted before the stop is still delivered.
        queue_changed_.wait(lock, stop, [this] { return !queue_.empty() && !wake_owed_; });
        if (queue_.empty()) return;
        Posted next = std::move(queue_.front());
        queue_.pop_front();
        delivering_ = true;
        ++built_;
        lock.unlock();
        try {
            deliver(snapshot::build(next.source), next.subscribers, next.to_every_feed);
        } catch (const std::exception& error) {
            feed_log()->error("show feed delivery failed: {}", error.what());
        } catch (...) {
            feed_log()->error("show feed delivery failed");
        }
        // The posted show lets go of its records before anyone waits on it.
        next = Posted{};
        lock.lock();
        delivering_ = false;
        queue_changed_.notify_all();
    }
}

void ShowFeedPublisher::deliver(const ShowFeedSnapshot& snapshot,
                                const std::vector<std::shared_ptr<SnapshotSubscriber>>& to, bool to_every_feed) {
    // A snapshot for every feed passes the change detection by, which would
    // hold back a show that has not moved since the last delivery.
    if (change_only && !to_every_feed) {
        const std::uint64_t hash = snapshot_hash(snapshot);
        auto guard = last_hash_.lock();
        if (guard.was_poisoned()) {
            // The stored hash may be half-written: deliver, and leave it alone.
            feed_log()->error("ShowFeed last_hash lock poisoned: {}", "poisoned lock: another task failed inside");
        } else {
            if (*guard == hash) return;
            *guard = hash;
        }
    }
    for (const auto& subscriber : to) subscriber->on_snapshot(snapshot);
}

}  // namespace tiberlin::showfeed
