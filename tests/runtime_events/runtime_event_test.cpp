// Building runtime event records and their written form.

#include "runtime_events/runtime_event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "json/json.hpp"
#include "runtime_events/runtime_event_builder.hpp"

namespace tiberlin::runtime_events {
namespace {

TEST(RuntimeEventBuilder, BuildsTheIdentityAndCopiesWhatWasSet) {
    const auto event =
        RuntimeEventBuilder(RuntimeEventType::flow_jump, RuntimeEventSource::cue, RuntimeEventResult::blocked)
            .show_id("Show")
            .cue_id(cue::CueId("c1"))
            .variable_id("v1")
            .correlation_id(std::string_view("corr"))
            .parent_event_id("S-11-3400")
            .detail("blocked: self-jump")
            .build("S", 12, 7, 3456);
    EXPECT_EQ(event.id, "S-12-3456");
    EXPECT_EQ(event.event_schema_version, "0.2.0");
    EXPECT_EQ(event.timestamp_ms, 3456u);
    EXPECT_EQ(event.sequence, 12u);
    EXPECT_EQ(event.engine_tick, 7u);
    EXPECT_EQ(event.event_type, RuntimeEventType::flow_jump);
    EXPECT_EQ(event.source, RuntimeEventSource::cue);
    EXPECT_EQ(event.result, RuntimeEventResult::blocked);
    EXPECT_EQ(event.show_id, "Show");
    EXPECT_EQ(event.cue_id, "c1");
    EXPECT_EQ(event.variable_id, "v1");
    EXPECT_EQ(event.correlation_id, "corr");
    EXPECT_EQ(event.parent_event_id, "S-11-3400");
    EXPECT_EQ(event.detail, "blocked: self-jump");

    // The two correlation id setters have the same effect.
    const std::string text = "corr";
    auto from_text =
        RuntimeEventBuilder(RuntimeEventType::warning, RuntimeEventSource::engine, RuntimeEventResult::success)
            .correlation_id(text)
            .build("S", 1, 1, 0);
    EXPECT_EQ(from_text.correlation_id, "corr");
}

TEST(RuntimeEventBuilder, BuildingAKeptBuilderLeavesItsTextsAndMovingItBuildsTheSameRecord) {
    RuntimeEventBuilder builder(RuntimeEventType::cue_started, RuntimeEventSource::operator_,
                                RuntimeEventResult::success);
    builder.show_id("A show name longer than the short-string room")
        .cue_id(cue::CueId("cue-0123456789-abcdefghij"))
        .variable_id("variable-0123456789")
        .correlation_id(std::string_view("correlation-0123456789"))
        .parent_event_id("S-11-3400-parent-event")
        .detail("a detail longer than the short-string room");
    const RuntimeEvent copied = builder.build("S", 3, 4, 5);
    EXPECT_EQ(builder.build("S", 3, 4, 5), copied);
    EXPECT_EQ(builder.cue_id(), "cue-0123456789-abcdefghij");
    EXPECT_EQ(std::move(builder).build("S", 3, 4, 5), copied);
}

TEST(RuntimeEventBuilder, WithoutATypeBuildsAnErrorEvent) {
    const auto event =
        RuntimeEventBuilder(std::nullopt, RuntimeEventSource::engine, RuntimeEventResult::failed).build("S", 1, 1, 0);
    EXPECT_EQ(event.event_type, RuntimeEventType::error);
    EXPECT_EQ(json::spelling(event.event_type), "error");
}

TEST(RuntimeEventWriting, AbsentOptionalTextsAreLeftOut) {
    const auto event =
        RuntimeEventBuilder(RuntimeEventType::show_completed, RuntimeEventSource::engine, RuntimeEventResult::success)
            .build("9f0c", 18446744073709551615u, 1, 0);
    EXPECT_EQ(json::dump(json::to_value(event)),
              R"({"engine_tick":1,"event_schema_version":"0.2.0","event_type":"show_completed",)"
              R"("id":"9f0c-18446744073709551615-0","result":"success","sequence":18446744073709551615,)"
              R"("source":"engine","timestamp_ms":0})");
    // An empty text is a value, not an absence.
    const auto with_show =
        RuntimeEventBuilder(RuntimeEventType::show_started, RuntimeEventSource::operator_, RuntimeEventResult::success)
            .show_id("")
            .build("S", 2, 2, 5);
    const auto value = json::to_value(with_show);
    ASSERT_NE(value.find("show_id"), nullptr);
    EXPECT_EQ(json::dump(*value.find("show_id")), R"("")");
    EXPECT_EQ(json::dump(*value.find("source")), R"("operator")");
}

TEST(RuntimeEventEnumerations, HoldTheContractTablesInOrder) {
    EXPECT_EQ(json::variant_count<RuntimeEventType>(), 61u);
    EXPECT_EQ(json::variant_count<RuntimeEventSource>(), 7u);
    EXPECT_EQ(json::variant_count<RuntimeEventResult>(), 5u);

    // Positions from the contract table (1-based there), spot-checked across
    // every group so that a slip in the order shows.
    const std::pair<std::size_t, std::string_view> types[] = {
        {1, "show_started"},
        {7, "cue_started"},
        {14, "cue_condition_false"},
        {15, "variable_changed"},
        {18, "flow_continue"},
        {24, "flow_stop_show"},
        {25, "panic_entered"},
        {29, "trigger_received"},
        {33, "video_next_prepare_requested"},
        {44, "video_next_cleared"},
        {45, "transport_command"},
        {47, "audio_binding_changed"},
        {50, "endpoint_connected"},
        {52, "control_event_normalized"},
        {56, "feedback_queued"},
        {59, "continuous_event_coalesced"},
        {60, "warning"},
        {61, "error"},
    };
    for (const auto& [position, text] : types) {
        EXPECT_EQ(json::spelling(static_cast<RuntimeEventType>(position - 1)), text) << position;
    }
    EXPECT_EQ(json::spelling(RuntimeEventSource::engine), "engine");
    EXPECT_EQ(json::spelling(RuntimeEventSource::operator_), "operator");
    EXPECT_EQ(json::spelling(RuntimeEventSource::external_trigger), "external_trigger");
    EXPECT_EQ(json::spelling(RuntimeEventSource::scheduler), "scheduler");
    EXPECT_EQ(json::spelling(RuntimeEventResult::success), "success");
    EXPECT_EQ(json::spelling(RuntimeEventResult::deferred), "deferred");
}

}  // namespace
}  // namespace tiberlin::runtime_events
