#pragma once
// Engine and cue lifecycle events: readiness of the engine, the phases of a
// cue run, stops, PANIC and take-next.

#include <cstdint>
#include <string>
#include <string_view>

#include "cue/id.hpp"
#include "json/describe.hpp"

namespace tiberlin::ipc::events {

struct EngineReady {
    bool operator==(const EngineReady&) const = default;
};

struct CueListUpdated {
    bool operator==(const CueListUpdated&) const = default;
};

struct CueArmed {
    cue::CueId cue_id;

    bool operator==(const CueArmed&) const = default;
};

struct CuePreWaitStarted {
    cue::CueId cue_id;

    bool operator==(const CuePreWaitStarted&) const = default;
};

struct CueStarted {
    cue::CueId cue_id;

    bool operator==(const CueStarted&) const = default;
};

struct CuePostWaitStarted {
    cue::CueId cue_id;

    bool operator==(const CuePostWaitStarted&) const = default;
};

struct CueCompleted {
    cue::CueId cue_id;

    bool operator==(const CueCompleted&) const = default;
};

struct CueStopped {
    cue::CueId cue_id;

    bool operator==(const CueStopped&) const = default;
};

struct CuePaused {
    cue::CueId cue_id;

    bool operator==(const CuePaused&) const = default;
};

struct CueResumed {
    cue::CueId cue_id;

    bool operator==(const CueResumed&) const = default;
};

struct CueRestarted {
    cue::CueId cue_id;

    bool operator==(const CueRestarted&) const = default;
};

struct CueTimingUpdated {
    bool operator==(const CueTimingUpdated&) const = default;
};

struct CuePlaybackError {
    cue::CueId cue_id;
    std::string message;

    bool operator==(const CuePlaybackError&) const = default;
};

struct EnginePanic {
    bool operator==(const EnginePanic&) const = default;
};

struct PanicRecovered {
    bool operator==(const PanicRecovered&) const = default;
};

struct CueFadeOutStarted {
    cue::CueId cue_id;
    std::uint64_t fade_out_ms = 0;

    bool operator==(const CueFadeOutStarted&) const = default;
};

struct CueTakeNextCompleted {
    cue::CueId cue_id;

    bool operator==(const CueTakeNextCompleted&) const = default;
};

}  // namespace tiberlin::ipc::events

namespace tiberlin::json {

template <>
struct Describe<ipc::events::EngineReady> {
    static constexpr std::string_view name = "Event::EngineReady";
    static constexpr std::string_view tag_value = "engine_ready";
    template <class = void>
    static auto members() { return json::members(); }
};

template <>
struct Describe<ipc::events::CueListUpdated> {
    static constexpr std::string_view name = "Event::CueListUpdated";
    static constexpr std::string_view tag_value = "cue_list_updated";
    template <class = void>
    static auto members() { return json::members(); }
};

template <>
struct Describe<ipc::events::CueArmed> {
    using T = ipc::events::CueArmed;
    static constexpr std::string_view name = "Event::CueArmed";
    static constexpr std::string_view tag_value = "cue_armed";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CuePreWaitStarted> {
    using T = ipc::events::CuePreWaitStarted;
    static constexpr std::string_view name = "Event::CuePreWaitStarted";
    static constexpr std::string_view tag_value = "cue_pre_wait_started";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CueStarted> {
    using T = ipc::events::CueStarted;
    static constexpr std::string_view name = "Event::CueStarted";
    static constexpr std::string_view tag_value = "cue_started";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CuePostWaitStarted> {
    using T = ipc::events::CuePostWaitStarted;
    static constexpr std::string_view name = "Event::CuePostWaitStarted";
    static constexpr std::string_view tag_value = "cue_post_wait_started";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CueCompleted> {
    using T = ipc::events::CueCompleted;
    static constexpr std::string_view name = "Event::CueCompleted";
    static constexpr std::string_view tag_value = "cue_completed";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CueStopped> {
    using T = ipc::events::CueStopped;
    static constexpr std::string_view name = "Event::CueStopped";
    static constexpr std::string_view tag_value = "cue_stopped";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CuePaused> {
    using T = ipc::events::CuePaused;
    static constexpr std::string_view name = "Event::CuePaused";
    static constexpr std::string_view tag_value = "cue_paused";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CueResumed> {
    using T = ipc::events::CueResumed;
    static constexpr std::string_view name = "Event::CueResumed";
    static constexpr std::string_view tag_value = "cue_resumed";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CueRestarted> {
    using T = ipc::events::CueRestarted;
    static constexpr std::string_view name = "Event::CueRestarted";
    static constexpr std::string_view tag_value = "cue_restarted";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CueTimingUpdated> {
    static constexpr std::string_view name = "Event::CueTimingUpdated";
    static constexpr std::string_view tag_value = "cue_timing_updated";
    template <class = void>
    static auto members() { return json::members(); }
};

template <>
struct Describe<ipc::events::CuePlaybackError> {
    using T = ipc::events::CuePlaybackError;
    static constexpr std::string_view name = "Event::CuePlaybackError";
    static constexpr std::string_view tag_value = "cue_playback_error";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id), member("message", &T::message)); }
};

template <>
struct Describe<ipc::events::EnginePanic> {
    static constexpr std::string_view name = "Event::EnginePanic";
    static constexpr std::string_view tag_value = "engine_panic";
    template <class = void>
    static auto members() { return json::members(); }
};

template <>
struct Describe<ipc::events::PanicRecovered> {
    static constexpr std::string_view name = "Event::PanicRecovered";
    static constexpr std::string_view tag_value = "panic_recovered";
    template <class = void>
    static auto members() { return json::members(); }
};

template <>
struct Describe<ipc::events::CueFadeOutStarted> {
    using T = ipc::events::CueFadeOutStarted;
    static constexpr std::string_view name = "Event::CueFadeOutStarted";
    static constexpr std::string_view tag_value = "cue_fade_out_started";
    template <class = void>
    static auto members() {
        return json::members(member("cue_id", &T::cue_id), member("fade_out_ms", &T::fade_out_ms));
    }
};

template <>
struct Describe<ipc::events::CueTakeNextCompleted> {
    using T = ipc::events::CueTakeNextCompleted;
    static constexpr std::string_view name = "Event::CueTakeNextCompleted";
    static constexpr std::string_view tag_value = "cue_take_next_completed";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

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
