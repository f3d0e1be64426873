#pragma once
// One trigger rule: an input source, a target, and the settings that shape
// how it fires. Mappings live on timeline markers and in the project's
// control mappings; they are plain values, copied whole wherever kept.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "json/json.hpp"
#include "triggers/control_mode.hpp"
#include "triggers/targets.hpp"

namespace tiberlin::triggers {

// What firing does while the target is still active.
enum class RetriggerPolicy { allow, ignore_while_active, restart, queue_once };
// "Allow", "Ignore while active", "Restart", "Queue once": as the trigger
// monitor and preflight show it.
std::string_view retrigger_policy_label(RetriggerPolicy policy);
// How a controller's LED follows the target.
enum class FeedbackMode { none, automatic };

// Maps a control value from a source range onto a target range. Bounds out of
// order or not a number are stored as read; they are refused before `apply`
// is reached.
struct ContinuousTransform {
    double source_min = 0;
    double source_max = 0;
    double target_min = 0;
    double target_max = 0;
    bool invert = false;

    // Equal source bounds give target_min (target_max when inverted);
    // values outside the source range give the ends of the target range.
    double apply(double value) const;

    bool operator==(const ContinuousTransform&) const = default;
};

// The input a mapping listens for, tagged by "family".
struct TriggerSource {
    struct Osc {
        std::string profile_id;
        std::string address;
        std::vector<cue::OscArgument> arguments;
        bool operator==(const Osc&) const = default;
    };
    struct Midi {
        std::string profile_id;
        cue::MidiMessageType message_type{};
        // 1..16 as the MIDI input reports it; the record keeps any byte.
        std::uint8_t channel = 0;
        std::uint8_t data1 = 0;
        std::uint8_t data2 = 0;
        bool operator==(const Midi&) const = default;
    };
    struct Http {
        std::string profile_id;
        cue::HttpMethod method{};
        std::string path;
        std::string body;
        bool operator==(const Http&) const = default;
    };

    std::variant<Osc, Midi, Http> family;

    bool operator==(const TriggerSource&) const = default;
};

struct TriggerMapping {
    std::string id;
    // A mapping read without `enabled` is disabled.
    bool enabled = false;
    std::optional<TriggerTarget> target;
    std::optional<TriggerSource> source;
    RetriggerPolicy retrigger_policy = RetriggerPolicy::allow;
    ControlMode control_mode = ControlMode::momentary;
    std::optional<ContinuousTransform> continuous_transform;
    bool feedback_enabled = false;
    FeedbackMode feedback_mode = FeedbackMode::none;
    std::optional<std::string> logical_control_id;
    // A non-zero delay is refused at dispatch, not honoured.
    std::uint64_t delay_ms = 0;
    std::string notes;

    bool operator==(const TriggerMapping&) const = default;
};

}  // namespace tiberlin::triggers

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(triggers::RetriggerPolicy, "RetriggerPolicy", "allow", "ignore_while_active", "restart",
                            "queue_once");

TIBERLIN_JSON_DESCRIBE_ENUM(triggers::FeedbackMode, "FeedbackMode", "none", "automatic");

TIBERLIN_JSON_DESCRIBE(triggers::ContinuousTransform, "ContinuousTransform",
                       member("source_min", &T::source_min),
                       member("source_max", &T::source_max),
                       member("target_min", &T::target_min),
                       member("target_max", &T::target_max),
                       member("invert", &T::invert).defaulted());

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::TriggerSource::Osc, "TriggerSource::Osc", "osc",
                              member("profile_id", &T::profile_id),
                              member("address", &T::address),
                              member("arguments", &T::arguments).defaulted());

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::TriggerSource::Midi, "TriggerSource::Midi", "midi",
                              member("profile_id", &T::profile_id),
                              member("message_type", &T::message_type),
                              member("channel", &T::channel),
                              member("data1", &T::data1),
                              member("data2", &T::data2));

TIBERLIN_JSON_DESCRIBE_TAGGED(triggers::TriggerSource::Http, "TriggerSource::Http", "http",
                              member("profile_id", &T::profile_id),
                              member("method", &T::method),
                              member("path", &T::path),
                              member("body", &T::body).defaulted());
template <>
struct Describe<triggers::TriggerSource> {
    static constexpr std::string_view name = "TriggerSource";
    static constexpr std::string_view tag = "family";
    static constexpr auto variant = &triggers::TriggerSource::family;
};

TIBERLIN_JSON_DESCRIBE(triggers::TriggerMapping, "TriggerMapping",
                       member("id", &T::id),
                       member("enabled", &T::enabled).defaulted(),
                       member("target", &T::target).defaulted(),
                       member("source", &T::source).defaulted().omit_when_none(),
                       member("retrigger_policy", &T::retrigger_policy).defaulted(),
                       member("control_mode", &T::control_mode).defaulted(),
                       member("continuous_transform", &T::continuous_transform).defaulted().omit_when_none(),
                       member("feedback_enabled", &T::feedback_enabled).defaulted(),
                       member("feedback_mode", &T::feedback_mode).defaulted(),
                       member("logical_control_id", &T::logical_control_id).defaulted().omit_when_none(),
                       member("delay_ms", &T::delay_ms).defaulted(),
                       member("notes", &T::notes).defaulted());

}  // namespace tiberlin::json

TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::triggers::TriggerSource)

// Compiled once, in mapping.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::ContinuousTransform)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerSource::Osc)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerSource::Midi)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerSource::Http)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerMapping)
