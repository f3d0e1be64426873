#pragma once
// The engine-to-front-end notification: one of 62 kinds of event, written as
// one object whose member "type" names the kind, beside the kind's own
// members. Every member is always written, an empty optional as null. This is
// the front end's event contract; events are published, never read back.
//
// One translation unit (event.cpp) holds the writer of all 62 kinds, so that
// other units do not instantiate it again.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "ipc/types/events_analysis.hpp"
#include "ipc/types/events_cue.hpp"
#include "ipc/types/events_flow.hpp"
#include "ipc/types/events_media.hpp"
#include "ipc/types/events_timecode_triggers.hpp"
#include "ipc/types/json_rpc.hpp"
#include "json/describe.hpp"
#include "runtime_events/runtime_event.hpp"

namespace tiberlin::ipc {

namespace events {

// A runtime event record, as the front end receives it once when it is raised.
// It shares the record the runtime event ring keeps, so raising one copies
// nothing; a record given by value is shared from then on.
struct RuntimeEvent {
    std::shared_ptr<const runtime_events::RuntimeEvent> event;

    explicit RuntimeEvent(std::shared_ptr<const runtime_events::RuntimeEvent> record) : event(std::move(record)) {}
    explicit RuntimeEvent(runtime_events::RuntimeEvent record)
        : event(std::make_shared<const runtime_events::RuntimeEvent>(std::move(record))) {}

    // Equal records, shared or not.
    bool operator==(const RuntimeEvent& other) const { return *event == *other.event; }
};

}  // namespace events

// In the declared order of the event contract.
using EventKind = std::variant<
    events::EngineReady, events::CueListUpdated, events::CueArmed, events::CuePreWaitStarted, events::CueStarted,
    events::CuePostWaitStarted, events::CueCompleted, events::CueStopped, events::CuePaused, events::CueResumed,
    events::CueRestarted, events::CueTimingUpdated, events::CuePlaybackError, events::EnginePanic,
    events::PanicRecovered, events::CueFadeOutStarted, events::CueTakeNextCompleted, events::WaveformReady,
    events::WaveformError, events::CueReadinessChanged, events::AudioMetersUpdated, events::OutputConfigured,
    events::CueAutoContinued, events::CueAutoFollowed, events::CueAutoFlowBlocked, events::CueWaitEntered,
    events::CueWaitReleased, events::JumpPerformed, events::GroupRestarted, events::ShowRestarted,
    events::StopRequested, events::MarkerTriggered, events::CallTargetLaunched, events::TimecodeUpdated,
    events::TimecodeTriggerFired, events::TimecodeTriggerSkipped, events::TimecodeTriggerFailed,
    events::TimecodeTriggerEnableBlocked, events::TriggerMappingDispatched, events::TriggerMonitor,
    events::TriggerInboxReceived, events::TriggerInboxLearnCaptured, events::CuePreviewStarted,
    events::CuePreviewPaused, events::CuePreviewResumed, events::CuePreviewStopped, events::CuePreviewFadeOutStarted,
    events::CuePreviewSeeked, events::CueMediaLoaded, events::CueMediaError, events::CueMediaReady,
    events::BeatGridAnalysisStarted, events::BeatGridAnalysisComplete, events::BeatGridAnalysisFailed,
    events::BeatGridAnalysisCancelled, events::FirstBeatAnalysisStarted, events::FirstBeatAnalysisComplete,
    events::FirstBeatAnalysisFailed, events::FirstBeatAnalysisCancelled, events::AudioAnalysisProgress,
    events::AudioAnalysisComplete, events::RuntimeEvent>;

template <class K, class V>
inline constexpr bool is_event_kind_v = false;
template <class K, class... Kinds>
inline constexpr bool is_event_kind_v<K, std::variant<Kinds...>> = (std::is_same_v<K, Kinds> || ...);

struct Event {
    EventKind kind;

    // Any kind converts to an event: emit_event(events::CueStarted{id}). The
    // kind is named directly, which spares the variant's converting overload
    // resolution over all 62 alternatives in every unit that raises events.
    template <class K>
    requires is_event_kind_v<std::remove_cvref_t<K>, EventKind> Event(K&& k)
        : kind(std::in_place_type<std::remove_cvref_t<K>>, std::forward<K>(k)) {}

    bool operator==(const Event&) const;

    // Defined once in event.cpp: the variant of 62 kinds is costly to
    // copy, move and destroy in every unit that raises an event.
    Event();
    Event(const Event&);
    Event(Event&&) noexcept;
    Event& operator=(const Event&);
    Event& operator=(Event&&) noexcept;
    ~Event();
};

// The notification that carries the event: method "event", the event as params.
JsonRpcNotification event_notification(const Event& event);

// The event's line, as to_line(event_notification(event)) puts it, appended
// to `out`: none, and the event's notification instead, when its params come
// to `max_params_bytes` or more (better queued and written on its own). The
// events of one step go out as the lines of one text, so each is written
// once, straight into its place.
std::optional<JsonRpcNotification> append_event_line(std::string& out, const Event& event,
                                                     std::size_t max_params_bytes);

// While the front end is behind, the events of one input after another may
// reach it folded: per source, the last event with the count it stands for
// (ipc/server/outgoing_queue.hpp). These are the only ones, each with its
// source:
//   - trigger_monitor: the input's protocol and sender address;
//   - trigger_inbox_received: the input's family and sender address;
//   - runtime_event of type trigger_ignored, control_event_normalized or
//     control_event_ignored (an input decoded, or one that ran nothing): the
//     event type.
// Replies and every other event (transport, cue, state, errors, a learned
// control, an input that ran its mapping) always go out one by one.
// The source is "kind", "class" and "address" joined by
// kCoalescingSeparator (the address may be empty); none for any other event.
inline constexpr char kCoalescingSeparator = '\x1f';
std::optional<std::string> coalescing_source(const Event& event);

}  // namespace tiberlin::ipc

namespace tiberlin::json {

// The shared record is written as the record itself.
template <>
struct Codec<std::shared_ptr<const runtime_events::RuntimeEvent>> {
    static void write(Writer& w, const std::shared_ptr<const runtime_events::RuntimeEvent>& record) {
        Codec<runtime_events::RuntimeEvent>::write(w, *record);
    }
};

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::RuntimeEvent, "Event::RuntimeEvent", "runtime_event",
                              member("event", &T::event));

template <>
struct Describe<ipc::Event> {
    static constexpr std::string_view name = "Event";
    static constexpr std::string_view tag = "type";
    static constexpr auto variant = &ipc::Event::kind;
};

}  // namespace tiberlin::json

// Compiled once, in event.cpp.
TIBERLIN_JSON_WRITER_COMPILED_APART(tiberlin::ipc::events::RuntimeEvent)
TIBERLIN_JSON_TAGGED_WRITER_COMPILED_APART(tiberlin::ipc::Event)
