#include "ipc/types/event.hpp"

#include <tuple>

#include "json/json.hpp"
#include "json/number_text.hpp"
#include "json/sorted_json_writer.hpp"
#include "json/writer.hpp"

namespace tiberlin::ipc {

Event::Event() = default;
Event::Event(const Event&) = default;
Event::Event(Event&&) noexcept = default;
Event& Event::operator=(const Event&) = default;
Event& Event::operator=(Event&&) noexcept = default;
Event::~Event() = default;
bool Event::operator==(const Event&) const = default;

JsonRpcNotification event_notification(const Event& event) {
    JsonRpcNotification n;
    n.method = "event";
    json::SortedJsonWriter::Lease writer;
    json::Codec<Event>::write(*writer, event);
    n.params_json = writer->take();
    n.coalescing_source = coalescing_source(event);
    return n;
}

namespace {

std::string source_text(std::string_view kind, std::string_view kind_class, std::string_view address) {
    std::string text;
    text.reserve(kind.size() + kind_class.size() + address.size() + 2);
    text.append(kind).push_back(kCoalescingSeparator);
    text.append(kind_class).push_back(kCoalescingSeparator);
    text.append(address);
    return text;
}

std::optional<std::string> runtime_coalescing_source(const runtime_events::RuntimeEvent& record) {
    using runtime_events::RuntimeEventType;
    switch (record.event_type) {
        case RuntimeEventType::trigger_ignored:
        case RuntimeEventType::control_event_normalized:
        case RuntimeEventType::control_event_ignored:
            return source_text(json::Describe<events::RuntimeEvent>::tag_value, json::spelling(record.event_type), "");
        default:
            break;
    }
    return std::nullopt;
}

// One member of the record being written: its plain name, then its value.
void begin_member(std::string& out, bool& first, std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(name);
    out.append("\":");
}

void text_member(std::string& out, bool& first, std::string_view name, std::string_view value) {
    begin_member(out, first, name);
    json::write_escaped(out, value);
}

// Left out when absent, as the record's description says.
void optional_member(std::string& out, bool& first, std::string_view name, const std::optional<std::string>& value) {
    if (value) text_member(out, first, name, *value);
}

void number_member(std::string& out, bool& first, std::string_view name, std::uint64_t value) {
    begin_member(out, first, name);
    json::append_u64(out, value);
}

}  // namespace

std::optional<std::string> coalescing_source(const Event& event) {
    if (const auto* monitor = std::get_if<events::TriggerMonitor>(&event.kind)) {
        return source_text(json::Describe<events::TriggerMonitor>::tag_value, json::spelling(monitor->entry.protocol),
                           monitor->entry.source_address.value_or(""));
    }
    if (const auto* inbox = std::get_if<events::TriggerInboxReceived>(&event.kind)) {
        return source_text(json::Describe<events::TriggerInboxReceived>::tag_value, inbox->family,
                           inbox->source_address.value_or(""));
    }
    if (const auto* runtime = std::get_if<events::RuntimeEvent>(&event.kind)) {
        return runtime_coalescing_source(runtime->event);
    }
    return std::nullopt;
}

JsonRpcNotification runtime_event_notification(const runtime_events::RuntimeEvent& record) {
    // A member added to the record must be added here too, in its place.
    static_assert(std::tuple_size_v<json::detail::MembersOf<runtime_events::RuntimeEvent>> == 14);
    std::string out;
    // Room for a record of usual size: one allocation.
    out.reserve(384);
    out.append("{\"event\":{");
    // The members in ascending name order, as every event is written.
    bool first = true;
    optional_member(out, first, "correlation_id", record.correlation_id);
    optional_member(out, first, "cue_id", record.cue_id);
    optional_member(out, first, "detail", record.detail);
    number_member(out, first, "engine_tick", record.engine_tick);
    text_member(out, first, "event_schema_version", record.event_schema_version);
    text_member(out, first, "event_type", json::spelling(record.event_type));
    text_member(out, first, "id", record.id);
    optional_member(out, first, "parent_event_id", record.parent_event_id);
    text_member(out, first, "result", json::spelling(record.result));
    number_member(out, first, "sequence", record.sequence);
    optional_member(out, first, "show_id", record.show_id);
    text_member(out, first, "source", json::spelling(record.source));
    number_member(out, first, "timestamp_ms", record.timestamp_ms);
    optional_member(out, first, "variable_id", record.variable_id);
    out.append("},\"type\":");
    json::write_escaped(out, json::Describe<events::RuntimeEvent>::tag_value);
    out.push_back('}');

    JsonRpcNotification n;
    n.method = "event";
    n.params_json = std::move(out);
    n.coalescing_source = runtime_coalescing_source(record);
    return n;
}

}  // namespace tiberlin::ipc

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::RuntimeEvent)
TIBERLIN_JSON_INSTANTIATE_TAGGED_WRITER(tiberlin::ipc::Event)
