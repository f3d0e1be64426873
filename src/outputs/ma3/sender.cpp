#include "outputs/ma3/sender.hpp"

#include <fmt/format.h>

#include <utility>

#include "diagnostics/logging.hpp"
#include "json/json.hpp"
#include "outputs/resolume/follow_rules.hpp"

namespace tiberlin::outputs::ma3 {

namespace {

const diagnostics::Log& ma3_log() {
    static const diagnostics::Log instance = diagnostics::logger("tiberlin::outputs::ma3::sender");
    return instance;
}

}  // namespace

Ma3Sender::Ma3Sender(Ma3Config config) : ConsoleSender("MA3", ma3_log(), std::move(config)) {}

void Ma3Sender::send_transport(std::string_view event) {
    if (send_transport_message(fmt::format("/lumatrel/transport/{}", event), event))
        ma3_log().debug("MA3 transport event: {}", event);
}

void Ma3Sender::send_semantic(std::string_view event, std::string_view cue_id) {
    {
        const auto config = settings_.lock();
        if (!config->enabled || !config->send_semantics) return;
    }
    (void)send_packet(mapping::semantic_event(event, cue_id));
    ma3_log().debug("MA3 semantic event: {} for {}", event, cue_id);
}

void Ma3Sender::on_snapshot(const showfeed::ShowFeedSnapshot& snapshot) {
    if (!settings().enabled) return;
    (void)send_packet(mapping::snapshot_to_bundle(snapshot));

    std::lock_guard lock(follow_mutex_);
    for (const auto event : resolume::transport_events(follow_.previous ? &*follow_.previous : nullptr, snapshot, true))
        send_transport(event);

    mapping::SemanticState next = mapping::semantic_state_of(resolume::current_cue(snapshot));
    if (!mapping::unchanged(follow_.semantic, next)) {
        for (const auto& event : mapping::semantic_events(follow_.semantic, next))
            send_semantic(event.name, event.cue_id);
        follow_.semantic = std::move(next);
        status_changed();
    }
    follow_.previous = snapshot;
}

Ma3SenderStatus Ma3Sender::status() const {
    Ma3SenderStatus out;
    fill_link_status(out);
    {
        std::lock_guard lock(follow_mutex_);
        out.last_semantic_event = follow_.semantic.cue_id;
    }
    out.last_transport_event = last_transport_event();
    return out;
}

json::Value Ma3Sender::status_value() const { return json::to_value(status()); }

}  // namespace tiberlin::outputs::ma3

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::ma3::Ma3SenderStatus)
