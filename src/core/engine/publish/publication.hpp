#pragma once
// What the engine publishes: the state snapshot the front end reads, the
// link that carries events to it, and the show feed for outside viewers.
// The snapshot is a one-way projection of the components: the engine's
// synchronisation writes it, the server reads it, and no logic reads it
// back to decide anything (it asks the components).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/publish/file_look_watch.hpp"
#include "core/state/engine_state.hpp"
#include "ipc/types/json_rpc.hpp"
#include "outputs/control_outputs.hpp"
#include "showfeed/publisher.hpp"
#include "util/change_stamp.hpp"
#include "util/channel.hpp"
#include "util/mono_time.hpp"

namespace tiberlin::ipc {
struct Event;
}

namespace tiberlin::core {

struct PublicationTestView;
struct StateSynchronisation;

// How this build plays the sound of video cues, as the state shows it.
inline constexpr std::string_view kVideoAudioPath = "ffmpeg";
inline constexpr bool kMediaFfmpegEnabled = true;

class Publication {
public:
    // The snapshot starts out `starting`, with this build's version and stamp.
    Publication();

    // ---- The snapshot -----------------------------------------------------

    // As the front end last saw it.
    const EngineState& state() const { return state_; }

    // The large sections are taken again only when their source moved on
    // since the last take.
    void take_cue_list(const cue::CueList& cue_list);
    void take_cue_rows(const Shared<cue::CueTreeRows>& rows, std::uint64_t stamp);
    // The show's buses, copied only when their stamp moved.
    void take_audio_buses(const std::vector<audio::AudioBus>& buses, std::uint64_t stamp);
    void take_variable_changes(const variables::VariableAuditLog& log);
    void take_runtime_actions(const variables::RuntimeActionAuditLog& log);
    void take_flow_decisions(const variables::FlowDecisionLog& log);
    // The control senders' statuses, each built again only when its sender's
    // status stamp moved since the last take (a replaced sender brings a
    // stamp of its own); none for a sender this engine lacks.
    void take_sender_statuses(const OutputSender* osc, const OutputSender* websocket, const OutputSender* ma3,
                              const OutputSender* qlab, const OutputSender* resolume);
    // The ring's window of runtime events; the ring's storage the window it
    // replaces shared, when no longer the same, goes with the replaced
    // sections below: a block of records that left the ring is then the
    // ring's alone again, for its next records.
    void take_runtime_events(runtime_events::RuntimeEventWindow window);
    // The cue list and rows sections replaced since the last call, for the
    // holder of the engine lock to let go once it has released the lock: a
    // section a reply wrote holds its whole text (megabytes for a large
    // show), and freeing that is no work for the lock.
    std::vector<std::shared_ptr<const void>> take_replaced() { return std::exchange(replaced_, {}); }

    // ---- The engine's lifecycle -------------------------------------------
    // Set here alone: no synchronisation writes the engine's status.

    // The engine serves requests.
    void engine_ready() { state_.engine_status = EngineStatus::ready; }
    // The engine shuts down; it stays so whatever runs afterwards.
    void engine_shutting_down() { state_.engine_status = EngineStatus::shutting_down; }

    // ---- Events -----------------------------------------------------------

    // Events go to the front end through this sender from now on.
    void send_events_to(util::Sender<ipc::OutgoingMessage> sender) { event_sender_ = std::move(sender); }
    // Nothing raised from here on reaches the front end.
    void stop_sending_events() { event_sender_.reset(); }
    bool sends_events() const { return event_sender_.has_value(); }
    // Sent at once, or kept while events are held; dropped with no link.
    void raise(ipc::JsonRpcNotification notification);
    // The same for an event: while events are held, those never folded
    // (ipc::coalescing_source) are written as lines of one text, queued as
    // one item where the first of them was raised, so a GO's events cross
    // to the writer as one message.
    void raise(const ipc::Event& event);
    // Events raised from here on wait for the release, oldest first, and
    // go out together in one hand-over to the writer: the events of one GO
    // and its reply then cross to the front end in one write, not one
    // wake-up each. The engine lock holds them for as long as it is held.
    // Without `wake_writer` they are queued in order but the writer is left
    // asleep until the caller's next message (a request's reply) wakes it.
    void hold() { events_held_ = true; }
    void release(bool wake_writer);
    // The same, the writer left asleep: woken when the last copy of what
    // this returns goes (none when nothing was queued); a holder of the
    // engine lock lets it go after the lock.
    std::shared_ptr<const void> release_waking_later();

    // ---- Show feed --------------------------------------------------------

    // True when a feed follows the show now: with none, no snapshot is
    // worth taking.
    bool show_feed_followed() const { return show_feed_.anyone_follows(); }
    // Held by every holder of the engine lock (Engine::hold_wakes).
    std::shared_ptr<const void> hold_show_feed_wakes() { return show_feed_.hold_wakes(); }
    void post_show_feed(showfeed::ShowFeedSource source, bool to_every_feed = false) {
        show_feed_.post(std::move(source), to_every_feed);
    }
    // The feed takes every snapshot from now on, after those subscribed
    // before it.
    void follow_show_feed(std::shared_ptr<showfeed::SnapshotSubscriber> subscriber) {
        show_feed_.subscribers.push_back(std::move(subscriber));
    }

    // ---- Outside watch ----------------------------------------------------

    // True, and counted as a look, when the last look is at least `interval`
    // before `now` (or there was none).
    bool outside_watch_due(util::MonoTime now, std::chrono::steady_clock::duration interval);
    // Makes the file watch. Made before any tick, so that a hold of the
    // engine's wakes always covers it: made by the first ask under a hold,
    // its thread would look at once, beside the tick.
    void make_file_look_watch();
    // Asks the file watch (made here when it was not) to look whether
    // `file` exists; `tag` comes back with its answer. None while a look is
    // under way or its answer has not been taken.
    void ask_file_look(std::filesystem::path file, std::uint64_t tag);
    // The finished look's answer with the tag it was asked with, once.
    std::optional<std::pair<FileLook, std::uint64_t>> take_file_look();
    // Held by every holder of the engine lock (Engine::hold_wakes).
    std::shared_ptr<const void> hold_file_look_wakes() { return file_look_ ? file_look_->hold_wakes() : nullptr; }

private:
    friend struct PublicationTestView;
    // The synchronisation (publish/state_sync.cpp) writes the projection
    // through it; nothing else does.
    friend struct StateSynchronisation;

    // The held lines become the next held item.
    void queue_held_lines();

    EngineState state_;
    std::optional<util::Sender<ipc::OutgoingMessage>> event_sender_;
    // Events raised while they are held, oldest first; the lines of the
    // events raised since the last item queued there come after them.
    bool events_held_ = false;
    std::vector<ipc::OutgoingMessage> held_events_;
    std::string held_lines_;
    showfeed::ShowFeedPublisher show_feed_;
    // What the published large sections were taken from.
    std::optional<std::uint64_t> cue_list_version_;
    // The cue list and its rows were left as published by a refresh that
    // would have had to build the rows; the next synchronisation or reply
    // takes them.
    bool cue_sections_left_ = false;
    // The change stamps the published audio bindings were resolved from:
    // the buses, the device list and the bindings as set.
    struct AudioBindingSources {
        std::uint64_t buses = 0;
        std::uint64_t devices = 0;
        std::uint64_t bindings = 0;
        bool operator==(const AudioBindingSources&) const = default;
    };
    std::optional<AudioBindingSources> audio_binding_sources_;
    std::uint64_t cue_rows_stamp_ = util::ChangeStamp::kNone;
    std::uint64_t audio_buses_stamp_ = util::ChangeStamp::kNone;
    std::uint64_t variable_audit_stamp_ = util::ChangeStamp::kNone;
    std::uint64_t runtime_action_audit_stamp_ = util::ChangeStamp::kNone;
    std::uint64_t flow_decision_stamp_ = util::ChangeStamp::kNone;
    struct SenderStatusStamps {
        std::uint64_t osc = util::ChangeStamp::kNone;
        std::uint64_t websocket = util::ChangeStamp::kNone;
        std::uint64_t ma3 = util::ChangeStamp::kNone;
        std::uint64_t qlab = util::ChangeStamp::kNone;
        std::uint64_t resolume = util::ChangeStamp::kNone;
    };
    SenderStatusStamps sender_status_stamps_;
    // Replaced sections until take_replaced; beyond a few (a holder that
    // never takes them) they are let go at once.
    static constexpr std::size_t kReplacedKept = 16;
    std::vector<std::shared_ptr<const void>> replaced_;
    template <class T>
    void let_go_later(Shared<T> gone);
    void keep_replaced(std::shared_ptr<const void> gone);
    // When the outside watch last looked.
    std::optional<util::MonoTime> outside_watched_at_;
    // Looks at files on a thread of their own, and the tag of the one asked.
    std::unique_ptr<FileLookWatch> file_look_;
    std::uint64_t file_look_tag_ = 0;
};

}  // namespace tiberlin::core
