#include "ipc/types/event.hpp"

#include "json/json.hpp"
#include "json/sorted_json_writer.hpp"

namespace tiberlin::ipc {

Event::Event() = default;
Event::Event(const Event&) = default;
Event::Event(Event&&) noexcept = default;
Event& Event::operator=(const Event&) = default;
Event& Event::operator=(Event&&) noexcept = default;
Event::~Event() = default;
bool Event::operator==(const Event&) const = default;

json::Value event_to_value(const Event& event) { return json::to_value(event); }

std::string_view event_type(const Event& event) {
    return std::visit([](const auto& kind) { return json::Describe<std::remove_cvref_t<decltype(kind)>>::tag_value; },
                      event.kind);
}

JsonRpcNotification event_notification(const Event& event) {
    JsonRpcNotification n;
    n.method = "event";
    json::SortedJsonWriter::Lease writer;
    json::Codec<Event>::write(*writer, event);
    n.params_json = writer->take();
    return n;
}

}  // namespace tiberlin::ipc

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::RuntimeEvent)
TIBERLIN_JSON_INSTANTIATE_TAGGED_WRITER(tiberlin::ipc::Event)
