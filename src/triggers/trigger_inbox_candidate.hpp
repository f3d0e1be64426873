#pragma once
// One observed external input, offered for matching, for learn mode and to
// the front end's inbox. Written only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/describe.hpp"
#include "triggers/trigger_input_protocol.hpp"

namespace tiberlin::triggers {

// How risky it is to act on an unmapped input.
enum class TriggerInboxRisk : std::uint8_t { safe, low, medium, high };

struct TriggerInboxCandidate {
    std::string candidate_id;  // equal for inputs that address the same control
    std::string received_at;   // RFC 3339 UTC text
    TriggerInputProtocol protocol = TriggerInputProtocol::osc;
    std::string display_name;
    std::optional<std::string> source_address;
    std::optional<std::string> profile_id;
    std::optional<std::string> source_detail;
    std::optional<std::uint8_t> channel;
    std::optional<std::string> note;
    std::optional<std::string> message_type;
    std::optional<std::string> control_name;
    std::optional<std::string> value_kind;
    std::optional<std::string> logical_control_id;
    std::optional<std::string> value_summary;
    std::optional<std::string> payload_summary;
    std::string proposed_action = "go";
    std::optional<std::string> proposed_target_cue_id;
    std::optional<std::string> proposed_target_cue_name;
    TriggerInboxRisk risk = TriggerInboxRisk::low;
    std::string reason;
    // The number the input carries for a fader without a controller profile
    // (an OSC message's first numeric argument, a webhook's `value`), held
    // to 0..1; none when it carries none. Not written.
    std::optional<double> input_value;
    bool operator==(const TriggerInboxCandidate&) const = default;
};

}  // namespace tiberlin::triggers

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(triggers::TriggerInboxRisk, "TriggerInboxRisk", "safe", "low", "medium", "high");

TIBERLIN_JSON_DESCRIBE(triggers::TriggerInboxCandidate, "TriggerInboxCandidate",
                       member("candidate_id", &T::candidate_id),
                       member("received_at", &T::received_at),
                       member("protocol", &T::protocol),
                       member("display_name", &T::display_name),
                       member("source_address", &T::source_address),
                       member("profile_id", &T::profile_id).omit_when_none(),
                       member("source_detail", &T::source_detail),
                       member("channel", &T::channel),
                       member("note", &T::note),
                       member("message_type", &T::message_type).omit_when_none(),
                       member("control_name", &T::control_name).omit_when_none(),
                       member("value_kind", &T::value_kind).omit_when_none(),
                       member("logical_control_id", &T::logical_control_id).omit_when_none(),
                       member("value_summary", &T::value_summary),
                       member("payload_summary", &T::payload_summary),
                       member("proposed_action", &T::proposed_action),
                       member("proposed_target_cue_id", &T::proposed_target_cue_id),
                       member("proposed_target_cue_name", &T::proposed_target_cue_name),
                       member("risk", &T::risk),
                       member("reason", &T::reason));

}  // namespace tiberlin::json

// Compiled once, in trigger_inbox_candidate.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerInboxCandidate)
