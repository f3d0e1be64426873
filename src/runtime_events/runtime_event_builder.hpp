#pragma once
// How a raising part of the engine describes a runtime event: type, source
// and result, plus the optional texts it knows. The engine completes it with
// the session, sequence, tick and time and builds the record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cue/id.hpp"
#include "runtime_events/runtime_event.hpp"

namespace tiberlin::runtime_events {

class RuntimeEventBuilder {
public:
    // Without a type the record is built as an "error" event.
    RuntimeEventBuilder(std::optional<RuntimeEventType> type, RuntimeEventSource source, RuntimeEventResult result)
        : event_type_(type), source_(source), result_(result) {}

    RuntimeEventBuilder& show_id(std::string id) {
        show_id_ = std::move(id);
        return *this;
    }
    RuntimeEventBuilder& cue_id(std::string id) {
        cue_id_ = std::move(id);
        return *this;
    }
    RuntimeEventBuilder& cue_id(const cue::CueId& id) { return cue_id(id.text); }
    RuntimeEventBuilder& variable_id(std::string id) {
        variable_id_ = std::move(id);
        return *this;
    }
    RuntimeEventBuilder& correlation_id(std::string_view id) {
        correlation_id_ = std::string(id);
        return *this;
    }
    RuntimeEventBuilder& parent_event_id(std::string id) {
        parent_event_id_ = std::move(id);
        return *this;
    }
    RuntimeEventBuilder& detail(std::string text) {
        detail_ = std::move(text);
        return *this;
    }

    const std::optional<std::string>& cue_id() const { return cue_id_; }

    // The record with id "{session_id}-{sequence}-{timestamp_ms}".
    RuntimeEvent build(std::string_view session_id, std::uint64_t sequence, std::uint64_t engine_tick,
                       std::uint64_t timestamp_ms) const&;
    // The same, its texts moved into the record instead of copied.
    RuntimeEvent build(std::string_view session_id, std::uint64_t sequence, std::uint64_t engine_tick,
                       std::uint64_t timestamp_ms) &&;

private:
    std::optional<std::string> show_id_;
    std::optional<std::string> cue_id_;
    std::optional<std::string> variable_id_;
    std::optional<std::string> correlation_id_;
    std::optional<std::string> parent_event_id_;
    std::optional<std::string> detail_;
    std::optional<RuntimeEventType> event_type_;
    RuntimeEventSource source_;
    RuntimeEventResult result_;
};

// An event about one cue, with its detail when given: the shape most of the
// engine's events take.
RuntimeEventBuilder cue_event(RuntimeEventType type, RuntimeEventSource source, const cue::CueId& cue_id,
                              std::optional<std::string> detail = std::nullopt,
                              RuntimeEventResult result = RuntimeEventResult::success);

}  // namespace tiberlin::runtime_events
