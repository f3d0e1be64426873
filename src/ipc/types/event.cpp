#include "ipc/types/event.hpp"

#include "json/json.hpp"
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

std::optional<JsonRpcNotification> append_event_line(std::string& out, const Event& event,
                                                     std::size_t max_params_bytes) {
    json::SortedJsonWriter::Lease writer;
    json::Codec<Event>::write(*writer, event);
    if (writer->text().size() >= max_params_bytes) {
        JsonRpcNotification n;
        n.method = "event";
        n.params_json = writer->take();
        n.coalescing_source = coalescing_source(event);
        return n;
    }
    // The envelope as to_line writes a notification's.
    out.append("{\"jsonrpc\":");
    json::write_escaped(out, kJsonRpcVersion);
    out.append(",\"method\":\"event\",\"params\":");
    out.append(writer->text());
    out.push_back('}');
    return std::nullopt;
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

}  // namespace

std::optional<std::string> coalescing_source(const Event& event) {
    using runtime_events::RuntimeEventType;
    if (const auto* monitor = std::get_if<events::TriggerMonitor>(&event.kind)) {
        return source_text(json::Describe<events::TriggerMonitor>::tag_value, json::spelling(monitor->entry.protocol),
                           monitor->entry.source_address.value_or(""));
    }
    if (const auto* inbox = std::get_if<events::TriggerInboxReceived>(&event.kind)) {
        return source_text(json::Describe<events::TriggerInboxReceived>::tag_value, inbox->family,
                           inbox->source_address.value_or(""));
    }
    if (const auto* runtime = std::get_if<events::RuntimeEvent>(&event.kind)) {
        switch (runtime->event->event_type) {
            case RuntimeEventType::trigger_ignored:
            case RuntimeEventType::control_event_normalized:
            case RuntimeEventType::control_event_ignored:
                return source_text(json::Describe<events::RuntimeEvent>::tag_value,
                                   json::spelling(runtime->event->event_type), "");
            default:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace tiberlin::ipc

TIBERLIN_JSON_INSTANTIATE_WRITER(tiberlin::ipc::events::RuntimeEvent)
TIBERLIN_JSON_INSTANTIATE_TAGGED_WRITER(tiberlin::ipc::Event)
