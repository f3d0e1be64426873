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
#include "ipc/types/events_cue.hpp"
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

using CuePreviewStarted = CueEvent<struct CuePreviewStartedTag>;
using CuePreviewPaused = CueEvent<struct CuePreviewPausedTag>;
using CuePreviewResumed = CueEvent<struct CuePreviewResumedTag>;
using CuePreviewStopped = CueEvent<struct CuePreviewStoppedTag>;

using CuePreviewFadeOutStarted = CueFadeOutEvent<struct CuePreviewFadeOutStartedTag>;

struct CuePreviewSeeked {
    cue::CueId cue_id;
    std::uint64_t position_ms = 0;

    bool operator==(const CuePreviewSeeked&) const = default;
};

using CueMediaLoaded = CueEvent<struct CueMediaLoadedTag>;

using CueMediaError = CueMessageEvent<struct CueMediaErrorTag>;

using CueMediaReady = CueEvent<struct CueMediaReadyTag>;

}  // namespace tiberlin::ipc::events

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueReadinessChanged, "Event::CueReadinessChanged", "cue_readiness_changed",
                              member("cue_id", &T::cue_id),
                              member("readiness", &T::readiness));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::AudioMetersUpdated, "Event::AudioMetersUpdated", "audio_meters_updated",
                              member("meters", &T::meters));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::OutputConfigured, "Event::OutputConfigured", "output_configured",
                              member("adapter", &T::adapter));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CuePreviewStarted, "Event::CuePreviewStarted", "cue_preview_started",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CuePreviewPaused, "Event::CuePreviewPaused", "cue_preview_paused",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CuePreviewResumed, "Event::CuePreviewResumed", "cue_preview_resumed",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CuePreviewStopped, "Event::CuePreviewStopped", "cue_preview_stopped",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CuePreviewFadeOutStarted,
                              "Event::CuePreviewFadeOutStarted", "cue_preview_fade_out_started",
                              member("cue_id", &T::cue_id),
                              member("fade_out_ms", &T::fade_out_ms));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CuePreviewSeeked, "Event::CuePreviewSeeked", "cue_preview_seeked",
                              member("cue_id", &T::cue_id),
                              member("position_ms", &T::position_ms));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueMediaLoaded, "Event::CueMediaLoaded", "cue_media_loaded",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueMediaError, "Event::CueMediaError", "cue_media_error",
                              member("cue_id", &T::cue_id),
                              member("message", &T::message));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueMediaReady, "Event::CueMediaReady", "cue_media_ready",
                              member("cue_id", &T::cue_id));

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
