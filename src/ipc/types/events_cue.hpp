#pragma once
// Engine and cue lifecycle events: readiness of the engine, the phases of a
// cue run, stops, PANIC and take-next.

#include <cstdint>
#include <string>
#include <string_view>

#include "cue/id.hpp"
#include "json/describe.hpp"

namespace tiberlin::ipc::events {

// The events that say only which cue: one shape, each kind a type of its own
// through its tag, so that the event variant tells them apart.
template <class Tag>
struct CueEvent {
    cue::CueId cue_id;

    bool operator==(const CueEvent&) const = default;
};

// The same for the events that carry nothing but their kind.
template <class Tag>
struct BareEvent {
    bool operator==(const BareEvent&) const = default;
};

// And for those that say which cue and why.
template <class Tag>
struct CueReasonEvent {
    cue::CueId cue_id;
    std::string reason;

    bool operator==(const CueReasonEvent&) const = default;
};

// Which cue and what went wrong with it.
template <class Tag>
struct CueMessageEvent {
    cue::CueId cue_id;
    std::string message;

    bool operator==(const CueMessageEvent&) const = default;
};

// Which cue began to fade out, over how long.
template <class Tag>
struct CueFadeOutEvent {
    cue::CueId cue_id;
    std::uint64_t fade_out_ms = 0;

    bool operator==(const CueFadeOutEvent&) const = default;
};

using EngineReady = BareEvent<struct EngineReadyTag>;
using CueListUpdated = BareEvent<struct CueListUpdatedTag>;
using CueArmed = CueEvent<struct CueArmedTag>;
using CuePreWaitStarted = CueEvent<struct CuePreWaitStartedTag>;
using CueStarted = CueEvent<struct CueStartedTag>;
using CuePostWaitStarted = CueEvent<struct CuePostWaitStartedTag>;
using CueCompleted = CueEvent<struct CueCompletedTag>;
using CueStopped = CueEvent<struct CueStoppedTag>;
using CuePaused = CueEvent<struct CuePausedTag>;
using CueResumed = CueEvent<struct CueResumedTag>;
using CueRestarted = CueEvent<struct CueRestartedTag>;
using CueTimingUpdated = BareEvent<struct CueTimingUpdatedTag>;

using CuePlaybackError = CueMessageEvent<struct CuePlaybackErrorTag>;

using EnginePanic = BareEvent<struct EnginePanicTag>;
using PanicRecovered = BareEvent<struct PanicRecoveredTag>;

using CueFadeOutStarted = CueFadeOutEvent<struct CueFadeOutStartedTag>;

using CueTakeNextCompleted = CueEvent<struct CueTakeNextCompletedTag>;

}  // namespace tiberlin::ipc::events

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::EngineReady, "Event::EngineReady", "engine_ready");
TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueListUpdated, "Event::CueListUpdated", "cue_list_updated");
TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueArmed, "Event::CueArmed", "cue_armed", member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CuePreWaitStarted, "Event::CuePreWaitStarted", "cue_pre_wait_started",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueStarted, "Event::CueStarted", "cue_started",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CuePostWaitStarted, "Event::CuePostWaitStarted", "cue_post_wait_started",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueCompleted, "Event::CueCompleted", "cue_completed",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueStopped, "Event::CueStopped", "cue_stopped",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CuePaused, "Event::CuePaused", "cue_paused", member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueResumed, "Event::CueResumed", "cue_resumed",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueRestarted, "Event::CueRestarted", "cue_restarted",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueTimingUpdated, "Event::CueTimingUpdated", "cue_timing_updated");

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CuePlaybackError, "Event::CuePlaybackError", "cue_playback_error",
                              member("cue_id", &T::cue_id),
                              member("message", &T::message));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::EnginePanic, "Event::EnginePanic", "engine_panic");
TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::PanicRecovered, "Event::PanicRecovered", "panic_recovered");

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueFadeOutStarted, "Event::CueFadeOutStarted", "cue_fade_out_started",
                              member("cue_id", &T::cue_id),
                              member("fade_out_ms", &T::fade_out_ms));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueTakeNextCompleted,
                              "Event::CueTakeNextCompleted", "cue_take_next_completed",
                              member("cue_id", &T::cue_id));

}  // namespace tiberlin::json

// Compiled once, in events_cue.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::EngineReady)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueListUpdated)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueArmed)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CuePreWaitStarted)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueStarted)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CuePostWaitStarted)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueCompleted)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueStopped)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CuePaused)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueResumed)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueRestarted)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueTimingUpdated)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CuePlaybackError)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::EnginePanic)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::PanicRecovered)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueFadeOutStarted)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueTakeNextCompleted)
