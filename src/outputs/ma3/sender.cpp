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

osc::OscOutputConfig ma3_link_settings(const Ma3Config& config) {
    return osc::OscOutputConfig{config.host, config.port, config.enabled};
}

}  // namespace

Ma3Sender::Ma3Sender(Ma3Config config) : link_("MA3", ma3_log(), ma3_link_settings(config)) {
    *settings_.lock() = std::move(config);
}

Ma3Sender::~Ma3Sender() = default;

Result<void> Ma3Sender::reconfigure(Ma3Config config) {
    if (auto changed = link_.reconfigure(ma3_link_settings(settings()), ma3_link_settings(config)); !changed)
        return changed;
    *settings_.lock() = std::move(config);
    return {};
}

Result<void> Ma3Sender::send_packet(const osc::OscPacket& packet) { return link_.send(packet); }

void Ma3Sender::send_transport(std::string_view event) {
    {
        const auto config = settings_.lock();
        if (!config->enabled || !config->send_transport) return;
    }
    (void)send_packet(osc::OscMessage{fmt::format("/lumatrel/transport/{}", event), {osc::OscType::of_int(1)}});
    {
        std::lock_guard lock(transport_mutex_);
        last_transport_event_ = std::string(event);
    }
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

Result<void> Ma3Sender::send_trigger_message(std::string_view address, const std::vector<cue::OscArgument>& arguments) {
    return link_.send_trigger_message(settings_, address, arguments);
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
    }
    follow_.previous = snapshot;
}

Ma3SenderStatus Ma3Sender::status() const {
    Ma3SenderStatus out;
    const Ma3Config config = settings();
    out.enabled = config.enabled;
    out.host = config.host;
    out.port = config.port;
    out.connected = config.enabled && link_.has_socket();
    {
        osc::OscSendCounters counters = link_.counters();
        out.packets_sent = counters.packets_sent;
        out.last_send_ms = counters.last_send_ms;
        out.last_error = std::move(counters.last_error);
    }
    {
        std::lock_guard lock(follow_mutex_);
        out.last_semantic_event = follow_.semantic.cue_id;
    }
    std::lock_guard lock(transport_mutex_);
    out.last_transport_event = last_transport_event_;
    return out;
}

Ma3Config Ma3Sender::settings() const {
    // Reading a copy is safe even after a failed update: the fields are plain values.
    return *settings_.lock();
}

json::Value Ma3Sender::status_value() const { return json::to_value(status()); }

}  // namespace tiberlin::outputs::ma3

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::ma3::Ma3SenderStatus)
