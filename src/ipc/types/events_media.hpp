#pragma once
// Media events: readiness and loading of a cue's media, audio meters, output
// configuration and the cue preview.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "audio/meter_reading.hpp"
#include "cue/id.hpp"
#include "cue/types/enums.hpp"
#include "json/describe.hpp"

namespace tiberlin::ipc::events {

struct CueReadinessChanged {
    cue::CueId cue_id;
    cue::MediaReadiness readiness = cue::MediaReadiness::unloaded;

    bool operator==(const CueReadinessChanged&) const = default;
};

struct AudioMetersUpdated {
    std::map<std::string, audio::MeterReading> meters;

    bool operator==(const AudioMetersUpdated&) const = default;
};

struct OutputConfigured {
    std::string adapter;

    bool operator==(const OutputConfigured&) const = default;
};

struct CuePreviewStarted {
    cue::CueId cue_id;

    bool operator==(const CuePreviewStarted&) const = default;
};

struct CuePreviewPaused {
    cue::CueId cue_id;

    bool operator==(const CuePreviewPaused&) const = default;
};

struct CuePreviewResumed {
    cue::CueId cue_id;

    bool operator==(const CuePreviewResumed&) const = default;
};

struct CuePreviewStopped {
    cue::CueId cue_id;

    bool operator==(const CuePreviewStopped&) const = default;
};

struct CuePreviewFadeOutStarted {
    cue::CueId cue_id;
    std::uint64_t fade_out_ms = 0;

    bool operator==(const CuePreviewFadeOutStarted&) const = default;
};

struct CuePreviewSeeked {
    cue::CueId cue_id;
    std::uint64_t position_ms = 0;

    bool operator==(const CuePreviewSeeked&) const = default;
};

struct CueMediaLoaded {
    cue::CueId cue_id;

    bool operator==(const CueMediaLoaded&) const = default;
};

struct CueMediaError {
    cue::CueId cue_id;
    std::string message;

    bool operator==(const CueMediaError&) const = default;
};

struct CueMediaReady {
    cue::CueId cue_id;

    bool operator==(const CueMediaReady&) const = default;
};

}  // namespace tiberlin::ipc::events

namespace tiberlin::json {

template <>
struct Describe<ipc::events::CueReadinessChanged> {
    using T = ipc::events::CueReadinessChanged;
    static constexpr std::string_view name = "Event::CueReadinessChanged";
    static constexpr std::string_view tag_value = "cue_readiness_changed";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id), member("readiness", &T::readiness)); }
};

template <>
struct Describe<ipc::events::AudioMetersUpdated> {
    using T = ipc::events::AudioMetersUpdated;
    static constexpr std::string_view name = "Event::AudioMetersUpdated";
    static constexpr std::string_view tag_value = "audio_meters_updated";
    template <class = void>
    static auto members() { return json::members(member("meters", &T::meters)); }
};

template <>
struct Describe<ipc::events::OutputConfigured> {
    using T = ipc::events::OutputConfigured;
    static constexpr std::string_view name = "Event::OutputConfigured";
    static constexpr std::string_view tag_value = "output_configured";
    template <class = void>
    static auto members() { return json::members(member("adapter", &T::adapter)); }
};

template <>
struct Describe<ipc::events::CuePreviewStarted> {
    using T = ipc::events::CuePreviewStarted;
    static constexpr std::string_view name = "Event::CuePreviewStarted";
    static constexpr std::string_view tag_value = "cue_preview_started";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CuePreviewPaused> {
    using T = ipc::events::CuePreviewPaused;
    static constexpr std::string_view name = "Event::CuePreviewPaused";
    static constexpr std::string_view tag_value = "cue_preview_paused";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CuePreviewResumed> {
    using T = ipc::events::CuePreviewResumed;
    static constexpr std::string_view name = "Event::CuePreviewResumed";
    static constexpr std::string_view tag_value = "cue_preview_resumed";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CuePreviewStopped> {
    using T = ipc::events::CuePreviewStopped;
    static constexpr std::string_view name = "Event::CuePreviewStopped";
    static constexpr std::string_view tag_value = "cue_preview_stopped";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CuePreviewFadeOutStarted> {
    using T = ipc::events::CuePreviewFadeOutStarted;
    static constexpr std::string_view name = "Event::CuePreviewFadeOutStarted";
    static constexpr std::string_view tag_value = "cue_preview_fade_out_started";
    template <class = void>
    static auto members() {
        return json::members(member("cue_id", &T::cue_id), member("fade_out_ms", &T::fade_out_ms));
    }
};

template <>
struct Describe<ipc::events::CuePreviewSeeked> {
    using T = ipc::events::CuePreviewSeeked;
    static constexpr std::string_view name = "Event::CuePreviewSeeked";
    static constexpr std::string_view tag_value = "cue_preview_seeked";
    template <class = void>
    static auto members() {
        return json::members(member("cue_id", &T::cue_id), member("position_ms", &T::position_ms));
    }
};

template <>
struct Describe<ipc::events::CueMediaLoaded> {
    using T = ipc::events::CueMediaLoaded;
    static constexpr std::string_view name = "Event::CueMediaLoaded";
    static constexpr std::string_view tag_value = "cue_media_loaded";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::CueMediaError> {
    using T = ipc::events::CueMediaError;
    static constexpr std::string_view name = "Event::CueMediaError";
    static constexpr std::string_view tag_value = "cue_media_error";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id), member("message", &T::message)); }
};

template <>
struct Describe<ipc::events::CueMediaReady> {
    using T = ipc::events::CueMediaReady;
    static constexpr std::string_view name = "Event::CueMediaReady";
    static constexpr std::string_view tag_value = "cue_media_ready";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

}  // namespace tiberlin::json

// Compiled once, in events_media.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueReadinessChanged)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::AudioMetersUpdated)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::OutputConfigured)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CuePreviewStarted)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CuePreviewPaused)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CuePreviewResumed)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CuePreviewStopped)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CuePreviewFadeOutStarted)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CuePreviewSeeked)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueMediaLoaded)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueMediaError)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueMediaReady)
