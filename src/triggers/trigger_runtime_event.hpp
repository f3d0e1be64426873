#pragma once
// The monitor record of one processed external trigger: what arrived, which
// mappings matched and how it ended. Written only (the trigger monitor
// event).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"
#include "triggers/trigger_input_protocol.hpp"

namespace tiberlin::triggers {

// `queue_overflow` belongs to the vocabulary; no path produces it.
enum class TriggerEventResult : std::uint8_t {
    accepted,
    rejected,
    ignored,
    rate_limited,
    queue_overflow,
    unmatched,
    queued
};

struct TriggerRuntimeEvent {
    std::string event_id;
    std::string correlation_id;
    std::uint64_t timestamp_ms = 0;  // when the input was queued, since the Unix epoch
    TriggerInputProtocol protocol = TriggerInputProtocol::osc;
    std::optional<std::string> profile_id;
    std::optional<std::string> source_address;
    std::string address;  // the candidate's display name
    std::optional<std::uint8_t> channel;
    std::optional<std::uint8_t> data1;
    std::optional<std::string> value_summary;
    std::optional<std::string> payload_summary;
    std::vector<std::string> matched_mapping_ids;
    TriggerEventResult result = TriggerEventResult::accepted;
    std::optional<std::string> reason;
    std::optional<std::string> target_label;
    std::optional<std::string> retrigger_policy;
    std::optional<std::uint32_t> pending_count;

    bool operator==(const TriggerRuntimeEvent&) const = default;
};

}  // namespace tiberlin::triggers

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(triggers::TriggerEventResult, "TriggerEventResult", "accepted", "rejected", "ignored",
                            "rate_limited", "queue_overflow", "unmatched", "queued");

TIBERLIN_JSON_DESCRIBE(triggers::TriggerRuntimeEvent, "TriggerRuntimeEvent",
                       member("event_id", &T::event_id),
                       member("correlation_id", &T::correlation_id),
                       member("timestamp_ms", &T::timestamp_ms),
                       member("protocol", &T::protocol),
                       member("profile_id", &T::profile_id).omit_when_none(),
                       member("source_address", &T::source_address).omit_when_none(),
                       member("address", &T::address),
                       member("channel", &T::channel).omit_when_none(),
                       member("data1", &T::data1).omit_when_none(),
                       member("value_summary", &T::value_summary).omit_when_none(),
                       member("payload_summary", &T::payload_summary).omit_when_none(),
                       member("matched_mapping_ids", &T::matched_mapping_ids),
                       member("result", &T::result),
                       member("reason", &T::reason).omit_when_none(),
                       member("target_label", &T::target_label).omit_when_none(),
                       member("retrigger_policy", &T::retrigger_policy).omit_when_none(),
                       member("pending_count", &T::pending_count).omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in trigger_runtime_event.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::TriggerRuntimeEvent)
