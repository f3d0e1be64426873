#pragma once
// Inside access to the publisher for the tests that must plant what a
// synchronisation has to replace, or follow the show feed's own delivery.

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "core/engine/publish/publication.hpp"

namespace tiberlin::core {

struct PublicationTestView {
    static EngineState& state(Publication& publication) { return publication.state_; }
    static showfeed::ShowFeedPublisher& show_feed(Publication& publication) { return publication.show_feed_; }
    // The next synchronisation takes every section again, as if the state
    // had never been published.
    static void forget_sources(Publication& publication) {
        publication.cue_list_version_.reset();
        publication.cue_rows_stamp_ = publication.variable_audit_stamp_ = publication.runtime_action_audit_stamp_ =
            publication.flow_decision_stamp_ = util::ChangeStamp::kNone;
        publication.sender_status_stamps_ = {};
    }
    // Waits for the file watch's look under way, if one was ever asked for.
    static void wait_for_file_look(Publication& publication) {
        if (publication.file_look_) publication.file_look_->wait_idle();
    }
};

}  // namespace tiberlin::core

namespace tiberlin::showfeed {

struct ShowFeedPublisherTestView {
    // Waits until everything posted so far has been delivered (a wake held
    // back is given now, or the wait would be for ever).
    static void wait_delivered(ShowFeedPublisher& publisher) {
        std::unique_lock lock(publisher.queue_mutex_);
        if (std::exchange(publisher.wake_owed_, false)) publisher.queue_changed_.notify_all();
        publisher.queue_changed_.wait(lock, [&] { return publisher.queue_.empty() && !publisher.delivering_; });
    }
    // Delivers the snapshot to every subscriber on the calling thread, as
    // the publisher's thread does, unless change detection finds it equal
    // to the last one delivered.
    static void deliver(ShowFeedPublisher& publisher, const ShowFeedSnapshot& snapshot) {
        publisher.deliver(snapshot, publisher.subscribers, false);
    }
    // The hash of the last delivered snapshot (none before the first).
    static std::optional<std::uint64_t> last_hash(ShowFeedPublisher& publisher) { return *publisher.last_hash_.lock(); }
    // Snapshots built from posted shows so far.
    static std::uint64_t snapshots_built(ShowFeedPublisher& publisher) {
        std::lock_guard lock(publisher.queue_mutex_);
        return publisher.built_;
    }
};

}  // namespace tiberlin::showfeed
