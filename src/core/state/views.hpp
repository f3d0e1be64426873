#pragma once
// Small views of the engine state: the condition one waiting cue waits for,
// the newest flow decision, the target of the last jump to a marker, the
// health of each OSC, MIDI and HTTP cue, and the runtime rows of actor voice
// tracks. Written only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cue/id.hpp"
#include "cue/types/enums.hpp"
#include "json/describe.hpp"

namespace tiberlin::core {

struct CurrentWaitConditionView {
    cue::CueId cue_id;
    std::string kind;     // "start condition", "continue condition", "wait until condition"
    std::string summary;  // the condition's debug text, or "condition"
};

struct FlowDecisionView {
    std::string cue_id;
    std::string decision;
    std::string result;
    std::optional<std::string> target;
    bool operator==(const FlowDecisionView&) const = default;
};

struct JumpTargetView {
    cue::CueId cue_id;
    std::string label;  // the target cue's name, or its id when it is gone
    bool operator==(const JumpTargetView&) const = default;
};

// `warning` belongs to the vocabulary; the health rows never produce it.
enum class ExternalCueHealthSeverity : std::uint8_t { ok, warning, error };

struct ExternalCueHealthEntry {
    cue::CueId cue_id;
    std::string cue_type;  // "osc", "midi" or "http"
    ExternalCueHealthSeverity severity = ExternalCueHealthSeverity::ok;
    std::string message;
    std::optional<std::string> last_result;  // "success: {}" / "failure: {}"
    bool operator==(const ExternalCueHealthEntry&) const = default;
};

struct ActorVoiceTrackRuntime {
    cue::CueId cue_id;
    std::string track_id;
    std::string instance_id;
    cue::CueStatus status = cue::CueStatus::idle;
    std::uint64_t playhead_ms = 0;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t remaining_ms = 0;
    float current_volume = 0.0f;
    std::optional<std::string> error_message;
};

}  // namespace tiberlin::core

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(core::CurrentWaitConditionView, "CurrentWaitConditionView",
                       member("cue_id", &T::cue_id),
                       member("kind", &T::kind),
                       member("summary", &T::summary));

TIBERLIN_JSON_DESCRIBE(core::FlowDecisionView, "FlowDecisionView",
                       member("cue_id", &T::cue_id),
                       member("decision", &T::decision),
                       member("result", &T::result),
                       member("target", &T::target).omit_when_none());

TIBERLIN_JSON_DESCRIBE(core::JumpTargetView, "JumpTargetView",
                       member("cue_id", &T::cue_id),
                       member("label", &T::label));

TIBERLIN_JSON_DESCRIBE_ENUM(core::ExternalCueHealthSeverity, "ExternalCueHealthSeverity", "ok", "warning", "error");

TIBERLIN_JSON_DESCRIBE(core::ExternalCueHealthEntry, "ExternalCueHealthEntry",
                       member("cue_id", &T::cue_id),
                       member("cue_type", &T::cue_type),
                       member("severity", &T::severity),
                       member("message", &T::message),
                       member("last_result", &T::last_result));

TIBERLIN_JSON_DESCRIBE(core::ActorVoiceTrackRuntime, "ActorVoiceTrackRuntime",
                       member("cue_id", &T::cue_id),
                       member("track_id", &T::track_id),
                       member("instance_id", &T::instance_id),
                       member("status", &T::status),
                       member("playhead_ms", &T::playhead_ms),
                       member("elapsed_ms", &T::elapsed_ms),
                       member("remaining_ms", &T::remaining_ms),
                       member("current_volume", &T::current_volume),
                       member("error_message", &T::error_message).omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in views.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::core::CurrentWaitConditionView)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::core::FlowDecisionView)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::core::JumpTargetView)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::core::ExternalCueHealthEntry)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::core::ActorVoiceTrackRuntime)
