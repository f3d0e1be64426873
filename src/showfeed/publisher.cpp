#include "showfeed/publisher.hpp"

#include <string_view>

#include "diagnostics/logging.hpp"
#include "showfeed/snapshot.hpp"
#include "util/siphash.hpp"

namespace tiberlin::showfeed {

namespace {

void write_ids(util::SipHasher13& hasher, const std::vector<std::string>& ids) {
    hasher.write_u64_le(ids.size());
    for (const auto& id : ids) hasher.write_str(id);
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

void ShowFeedPublisher::publish(const ShowFeedSnapshot& snapshot) {
    if (change_only) {
        const std::uint64_t hash = snapshot_hash(snapshot);
        auto guard = last_hash_.lock();
        if (guard.was_poisoned()) {
            // The stored hash may be half-written: deliver, and leave it alone.
            diagnostics::logger("tiberlin::showfeed")
                ->error("ShowFeed last_hash lock poisoned: {}", "poisoned lock: another task failed inside");
        } else {
            if (*guard == hash) return;
            *guard = hash;
        }
    }
    for (const auto& subscriber : subscribers) subscriber->on_snapshot(snapshot);
}

std::optional<std::uint64_t> ShowFeedPublisher::last_hash_value() {
    return *last_hash_.lock();
}

}  // namespace tiberlin::showfeed
