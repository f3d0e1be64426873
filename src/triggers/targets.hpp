#pragma once
// What a trigger mapping does when it fires: one of thirteen families, tagged
// by "family", each with its payload members beside the tag. Reading checks
// form only; ids, timecode texts and MIDI channels are judged when a target
// runs or is tested.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cue/id.hpp"
#include "cue/types/control_protocol.hpp"
#include "cue/types/flow_control.hpp"
#include "json/json.hpp"
#include "util/result.hpp"
#include "variables/actions.hpp"

namespace tiberlin::triggers {

enum class InternalCueAction { go, stop, pause, resume, restart, arm };
enum class ActorSupportAction { toggle, activate, deactivate };
// Display names (json::debug_name): "BusGain", "CueGain", "Opacity", "Pan".
enum class ContinuousParameterKind { bus_gain, cue_gain, opacity, pan };
// The families a new marker mapping can be created with: the first eight, in
// the same order. Never stored.
enum class TriggerTargetFamily { internal_cue, ma3, qlab, osc, midi, http, resolume, timecode };

struct InternalCueTarget {
    cue::CueId cue_id;
    InternalCueAction action = InternalCueAction::go;
    bool operator==(const InternalCueTarget&) const = default;
};

// The three show-control adapters send to the one destination configured for
// the adapter; `profile_id` is only kept with the target.
struct Ma3Target {
    std::string profile_id;
    std::string address;
    bool operator==(const Ma3Target&) const = default;
};
struct QlabTarget {
    std::string profile_id;
    std::string address;
    bool operator==(const QlabTarget&) const = default;
};
struct ResolumeTarget {
    std::string profile_id;
    std::string address;
    bool operator==(const ResolumeTarget&) const = default;
};

struct OscTarget {
    std::string profile_id;
    std::string address;
    std::vector<cue::OscArgument> arguments;
    bool operator==(const OscTarget&) const = default;
};

struct MidiTarget {
    std::string profile_id;
    cue::MidiMessageType message_type{};
    // Stored as given; 1..16 is checked when the target sends.
    std::uint8_t channel = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    bool operator==(const MidiTarget&) const = default;
};

struct HttpTarget {
    std::string profile_id;
    cue::HttpMethod method{};
    std::string path;
    std::string body;
    bool operator==(const HttpTarget&) const = default;
};

struct TimecodeTarget {
    // A show timecode text, parsed only when the target runs or is tested.
    std::string position;
    bool operator==(const TimecodeTarget&) const = default;
};

struct ActorSupportTarget {
    cue::CueId cue_id;
    std::string track_id;
    ActorSupportAction action = ActorSupportAction::toggle;
    bool operator==(const ActorSupportTarget&) const = default;
};

struct ContinuousParameterTarget {
    // For bus_gain, the id of an audio bus.
    std::string target_id;
    ContinuousParameterKind parameter = ContinuousParameterKind::bus_gain;
    bool operator==(const ContinuousParameterTarget&) const = default;
};

struct TriggerTarget {
    struct RuntimeVariable {
        std::string variable_id;
        variables::VariableAction action;
        bool operator==(const RuntimeVariable&) const = default;
    };
    struct RuntimeAction {
        variables::RuntimeAction action;
        bool operator==(const RuntimeAction&) const = default;
    };
    struct FlowAction {
        cue::FlowControl action;
        bool operator==(const FlowAction&) const = default;
    };

    // Alternatives in family order (the order of the reader's error list).
    using Family = std::variant<InternalCueTarget, Ma3Target, QlabTarget, OscTarget, MidiTarget, HttpTarget,
                                ResolumeTarget, TimecodeTarget, ActorSupportTarget, RuntimeVariable, RuntimeAction,
                                FlowAction, ContinuousParameterTarget>;

    Family family;

    bool operator==(const TriggerTarget&) const = default;
};

// The "family" parameter of a mapping creation: one of the eight names,
// exactly, or "Unsupported family".
Result<TriggerTargetFamily> parse_trigger_target_family(std::string_view text);

}  // namespace tiberlin::triggers

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(triggers::InternalCueAction, "InternalCueAction", "go", "stop", "pause", "resume",
                            "restart", "arm");

TIBERLIN_JSON_DESCRIBE_ENUM(triggers::ActorSupportAction, "ActorSupportAction", "toggle", "activate", "deactivate");

TIBERLIN_JSON_DESCRIBE_ENUM(triggers::ContinuousParameterKind, "ContinuousParameterKind", "bus_gain", "cue_gain",
                            "opacity", "pan");

TIBERLIN_JSON_DESCRIBE_ENUM(triggers::TriggerTargetFamily, "TriggerTargetFamily", "internal_cue", "ma3", "qlab", "osc",
                            "midi", "http", "resolume", "timecode");

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::InternalCueTarget, "InternalCueTarget", "internal_cue",
                              member("cue_id", &T::cue_id),
                              member("action", &T::action).defaulted());

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::Ma3Target, "Ma3Target", "ma3",
                              member("profile_id", &T::profile_id),
                              member("address", &T::address));

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::QlabTarget, "QlabTarget", "qlab",
                              member("profile_id", &T::profile_id),
                              member("address", &T::address));

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::OscTarget, "OscTarget", "osc",
                              member("profile_id", &T::profile_id),
                              member("address", &T::address),
                              member("arguments", &T::arguments).defaulted());

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::MidiTarget, "MidiTarget", "midi",
                              member("profile_id", &T::profile_id),
                              member("message_type", &T::message_type),
                              member("channel", &T::channel),
                              member("data1", &T::data1),
                              member("data2", &T::data2));

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::HttpTarget, "HttpTarget", "http",
                              member("profile_id", &T::profile_id),
                              member("method", &T::method),
                              member("path", &T::path),
                              member("body", &T::body).defaulted());

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::ResolumeTarget, "ResolumeTarget", "resolume",
                              member("profile_id", &T::profile_id),
                              member("address", &T::address));

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::TimecodeTarget, "TimecodeTarget", "timecode", member("position", &T::position));

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::ActorSupportTarget, "ActorSupportTarget", "actor_support",
                              member("cue_id", &T::cue_id),
                              member("track_id", &T::track_id),
                              member("action", &T::action));

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::TriggerTarget::RuntimeVariable,
                              "TriggerTarget::RuntimeVariable", "runtime_variable",
                              member("variable_id", &T::variable_id),
                              member("action", &T::action));

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::TriggerTarget::RuntimeAction, "TriggerTarget::RuntimeAction", "runtime_action",
                              member("action", &T::action));

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::TriggerTarget::FlowAction, "TriggerTarget::FlowAction", "flow_action",
                              member("action", &T::action));

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::ContinuousParameterTarget, "ContinuousParameterTarget", "continuous_parameter",
                              member("target_id", &T::target_id),
                              member("parameter", &T::parameter));

template <>
struct Describe<triggers::TriggerTarget> {
    static constexpr std::string_view name = "TriggerTarget";
    static constexpr std::string_view tag = "family";
    static constexpr auto variant = &triggers::TriggerTarget::family;
};

}  // namespace tiberlin::json

TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::triggers::TriggerTarget)

// Compiled once, in targets.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::InternalCueTarget)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::Ma3Target)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::QlabTarget)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::OscTarget)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::MidiTarget)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::HttpTarget)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::ResolumeTarget)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TimecodeTarget)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::ActorSupportTarget)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerTarget::RuntimeVariable)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerTarget::RuntimeAction)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerTarget::FlowAction)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::ContinuousParameterTarget)
