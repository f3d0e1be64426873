#include "runtime_events/runtime_event_builder.hpp"

#include <fmt/format.h>

#include <utility>

namespace tiberlin::runtime_events {

RuntimeEventBuilder cue_event(RuntimeEventType type, RuntimeEventSource source, const cue::CueId& cue_id,
                              std::optional<std::string> detail, RuntimeEventResult result) {
    RuntimeEventBuilder builder(type, source, result);
    builder.cue_id(cue_id);
    if (detail) builder.detail(std::move(*detail));
    return builder;
}

RuntimeEvent RuntimeEventBuilder::build(std::string_view session_id, std::uint64_t sequence, std::uint64_t engine_tick,
                                        std::uint64_t timestamp_ms) const& {
    return RuntimeEventBuilder(*this).build(session_id, sequence, engine_tick, timestamp_ms);
}

RuntimeEvent RuntimeEventBuilder::build(std::string_view session_id, std::uint64_t sequence, std::uint64_t engine_tick,
                                        std::uint64_t timestamp_ms) && {
    RuntimeEvent event;
    event.id = fmt::format("{}-{}-{}", session_id, sequence, timestamp_ms);
    event.timestamp_ms = timestamp_ms;
    event.event_schema_version = std::string(kEventSchemaVersion);
    event.show_id = std::move(show_id_);
    event.cue_id = std::move(cue_id_);
    event.variable_id = std::move(variable_id_);
    event.correlation_id = std::move(correlation_id_);
    event.parent_event_id = std::move(parent_event_id_);
    event.event_type = event_type_.value_or(RuntimeEventType::error);
    event.source = source_;
    event.result = result_;
    event.sequence = sequence;
    event.engine_tick = engine_tick;
    event.detail = std::move(detail_);
    return event;
}

}  // namespace tiberlin::runtime_events
