#pragma once
// The per-cue rows of the engine state: the runtime row every started,
// waiting or held cue gets, and the self-contained timing report of each cue
// timer for timeline displays. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/enums.hpp"
#include "json/describe.hpp"

namespace tiberlin::core {

struct CueRuntimeState {
    cue::CueId cue_id;
    cue::CueStatus status = cue::CueStatus::idle;
    std::uint64_t elapsed_ms = 0;    // in the current phase, pauses left out
    std::uint64_t remaining_ms = 0;  // of the current phase
    float current_volume = 0.0f;
    std::uint64_t playhead_ms = 0;
    std::vector<std::string> fired_marker_ids;
    std::optional<cue::CueId> waiting_for_cue_id;  // a Call cue's target
};

inline constexpr std::string_view kEngineTimebase = "engine_ms";

// Times marked engine ms count from the engine's start.
struct CueTimingSnapshot {
    cue::CueId cue_id;
    std::string instance_id;
    cue::CueStatus status = cue::CueStatus::idle;
    CuePhase phase = CuePhase::idle;
    std::optional<std::uint64_t> scheduled_start_ms;  // engine ms
    std::optional<std::uint64_t> actual_start_ms;     // engine ms
    std::optional<std::uint64_t> completed_at_ms;     // engine ms
    std::optional<std::uint64_t> paused_at_ms;        // engine ms
    std::uint64_t total_paused_ms = 0;
    std::uint64_t playhead_ms = 0;
    std::optional<std::uint64_t> media_duration_ms;
    std::uint64_t authored_duration_ms = 0;
    std::optional<std::uint64_t> effective_lifetime_ms;
    bool looped = false;
    std::uint32_t loop_iteration = 0;
    float playback_rate = 1.0f;
    std::optional<std::string> completion_source;
    std::optional<std::uint64_t> latency_ms;
    std::string timebase{kEngineTimebase};
    std::optional<std::uint64_t> sampled_at_ms;  // engine ms
};

}  // namespace tiberlin::core

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(core::CueRuntimeState, "CueRuntimeState",
                       member("cue_id", &T::cue_id),
                       member("status", &T::status),
                       member("elapsed_ms", &T::elapsed_ms),
                       member("remaining_ms", &T::remaining_ms),
                       member("current_volume", &T::current_volume),
                       member("playhead_ms", &T::playhead_ms),
                       member("fired_marker_ids", &T::fired_marker_ids),
                       member("waiting_for_cue_id", &T::waiting_for_cue_id).omit_when_none());

TIBERLIN_JSON_DESCRIBE(core::CueTimingSnapshot, "CueTimingSnapshot",
                       member("cue_id", &T::cue_id),
                       member("instance_id", &T::instance_id),
                       member("status", &T::status),
                       member("phase", &T::phase),
                       member("scheduled_start_ms", &T::scheduled_start_ms).omit_when_none(),
                       member("actual_start_ms", &T::actual_start_ms).omit_when_none(),
                       member("completed_at_ms", &T::completed_at_ms).omit_when_none(),
                       member("paused_at_ms", &T::paused_at_ms).omit_when_none(),
                       member("total_paused_ms", &T::total_paused_ms),
                       member("playhead_ms", &T::playhead_ms),
                       member("media_duration_ms", &T::media_duration_ms).omit_when_none(),
                       member("authored_duration_ms", &T::authored_duration_ms),
                       member("effective_lifetime_ms", &T::effective_lifetime_ms).omit_when_none(),
                       member("looped", &T::looped),
                       member("loop_iteration", &T::loop_iteration),
                       member("playback_rate", &T::playback_rate),
                       member("completion_source", &T::completion_source).omit_when_none(),
                       member("latency_ms", &T::latency_ms).omit_when_none(),
                       member("timebase", &T::timebase),
                       member("sampled_at_ms", &T::sampled_at_ms).omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in cue_rows.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::core::CueRuntimeState)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::core::CueTimingSnapshot)
