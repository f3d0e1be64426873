// The publisher's own bookkeeping: which sources the large sections were
// taken from, the event link with its hold, and the outside watch's pace.

#include "core/engine/publish/publication.hpp"

#include "ipc/types/event.hpp"

namespace tiberlin::core {

namespace {

// An event whose params come to this many bytes goes out as an item of its
// own rather than copied into the held lines.
constexpr std::size_t kJoinedEventBytes = 64 * 1024;
constexpr std::size_t kHeldLinesRoom = 4096;

// A log's published copy follows its stamp.
template <class Entry, class Log>
void publish_log(Shared<std::vector<Entry>>& published, std::uint64_t& seen, const Log& log) {
    if (seen == log.stamp()) return;
    published = Shared<std::vector<Entry>>(log.to_vector());
    seen = log.stamp();
}

// A sender's published status follows its stamp, taken before the status: a
// change made while the status is built moves the stamp again.
void publish_status(std::optional<json::Value>& published, std::uint64_t& seen, const OutputSender* sender) {
    if (sender == nullptr) {
        published.reset();
        seen = util::ChangeStamp::kNone;
        return;
    }
    const std::uint64_t stamp = sender->status_stamp();
    if (seen == stamp) return;
    published = sender->status_value();
    seen = stamp;
}

}  // namespace

Publication::Publication() {
    state_.version_info = version::VersionInfo::default_info();
    state_.build_stamp = build_stamp();
}

template <class T>
void Publication::let_go_later(Shared<T> gone) {
    keep_replaced(std::make_shared<const Shared<T>>(std::move(gone)));
}

void Publication::keep_replaced(std::shared_ptr<const void> gone) {
    if (replaced_.size() >= kReplacedKept) replaced_.clear();
    replaced_.push_back(std::move(gone));
}

void Publication::take_cue_list(const cue::CueList& cue_list) {
    // A list with the same version stamp holds the same cues.
    if (cue_list_version_ == cue_list.version()) return;
    let_go_later(std::exchange(state_.cue_list, Shared<cue::CueList>(cue_list)));
    cue_list_version_ = cue_list.version();
}

void Publication::take_cue_rows(const Shared<cue::CueTreeRows>& rows, std::uint64_t stamp) {
    // The published rows are the document's own: a pointer copy.
    if (cue_rows_stamp_ == stamp) return;
    let_go_later(std::exchange(state_.cue_tree, rows));
    cue_rows_stamp_ = stamp;
}

void Publication::take_audio_buses(const std::vector<audio::AudioBus>& buses, std::uint64_t stamp) {
    if (audio_buses_stamp_ == stamp) return;
    state_.audio_buses = buses;
    audio_buses_stamp_ = stamp;
}

void Publication::take_runtime_events(runtime_events::RuntimeEventWindow window) {
    runtime_events::RuntimeEventWindow gone = std::exchange(state_.runtime_events, std::move(window));
    // The same storage while no block came or went, none before the first
    // window: nothing to let go.
    if (gone.shared_blocks() && gone.shared_blocks() != state_.runtime_events.shared_blocks())
        keep_replaced(gone.shared_blocks());
}

void Publication::take_variable_changes(const variables::VariableAuditLog& log) {
    publish_log(state_.variable_audit_log, variable_audit_stamp_, log);
}

void Publication::take_runtime_actions(const variables::RuntimeActionAuditLog& log) {
    publish_log(state_.runtime_action_audit_log, runtime_action_audit_stamp_, log);
}

void Publication::take_flow_decisions(const variables::FlowDecisionLog& log) {
    publish_log(state_.flow_decision_log, flow_decision_stamp_, log);
}

void Publication::take_sender_statuses(const OutputSender* osc, const OutputSender* websocket, const OutputSender* ma3,
                                       const OutputSender* qlab, const OutputSender* resolume) {
    publish_status(state_.osc_status, sender_status_stamps_.osc, osc);
    publish_status(state_.websocket_status, sender_status_stamps_.websocket, websocket);
    publish_status(state_.ma3_status, sender_status_stamps_.ma3, ma3);
    publish_status(state_.qlab_status, sender_status_stamps_.qlab, qlab);
    publish_status(state_.resolume_status, sender_status_stamps_.resolume, resolume);
}

void Publication::raise(ipc::JsonRpcNotification notification) {
    if (!event_sender_) return;
    if (events_held_) {
        queue_held_lines();
        held_events_.emplace_back(std::move(notification));
        return;
    }
    // A send fails only when the writer thread has gone; the event is lost then.
    event_sender_->send(ipc::OutgoingMessage(std::move(notification)));
}

void Publication::raise(const ipc::Event& event) {
    if (!event_sender_) return;
    if (!events_held_ || ipc::coalescing_source(event)) {
        raise(ipc::event_notification(event));
        return;
    }
    const std::size_t joined_from = held_lines_.size();
    if (held_lines_.empty()) {
        // A GO's events come to a few KiB: room for them at once.
        held_lines_.reserve(kHeldLinesRoom);
    } else {
        held_lines_.push_back('\n');
    }
    std::optional<ipc::JsonRpcNotification> alone;
    try {
        alone = ipc::append_event_line(held_lines_, event, kJoinedEventBytes);
    } catch (...) {
        // No part of a line is left behind for the writer.
        held_lines_.resize(joined_from);
        throw;
    }
    if (alone) {
        held_lines_.resize(joined_from);
        raise(std::move(*alone));
    }
}

void Publication::queue_held_lines() {
    if (held_lines_.empty()) return;
    ipc::JsonRpcNotification lines;
    lines.method = "event";
    lines.written_lines = std::move(held_lines_);
    held_lines_.clear();
    held_events_.emplace_back(std::move(lines));
}

void Publication::release(bool wake_writer) {
    events_held_ = false;
    queue_held_lines();
    if (held_events_.empty()) return;
    if (!event_sender_) {
        held_events_.clear();
        return;
    }
    event_sender_->send_all(held_events_, wake_writer);
}

std::shared_ptr<const void> Publication::release_waking_later() {
    queue_held_lines();
    const bool queued = !held_events_.empty() && event_sender_;
    release(false);
    return queued ? event_sender_->wake_later() : nullptr;
}

void Publication::make_file_look_watch() {
    if (!file_look_) file_look_ = std::make_unique<FileLookWatch>();
}

void Publication::ask_file_look(std::filesystem::path file, std::uint64_t tag) {
    make_file_look_watch();
    if (file_look_->request(std::move(file))) file_look_tag_ = tag;
}

std::optional<std::pair<FileLook, std::uint64_t>> Publication::take_file_look() {
    if (!file_look_) return std::nullopt;
    std::optional<FileLook> look = file_look_->take();
    if (!look) return std::nullopt;
    return std::pair(std::move(*look), file_look_tag_);
}

bool Publication::outside_watch_due(util::MonoTime now, std::chrono::steady_clock::duration interval) {
    if (outside_watched_at_ && now - *outside_watched_at_ < interval) return false;
    outside_watched_at_ = now;
    return true;
}

}  // namespace tiberlin::core
