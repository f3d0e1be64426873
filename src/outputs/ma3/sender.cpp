#include "outputs/ma3/sender.hpp"

#include <fmt/format.h>

#include <utility>

#include "diagnostics/logging.hpp"
#include "json/json.hpp"
#include "outputs/osc/cue_send.hpp"
#include "outputs/osc/osc_codec.hpp"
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

Ma3Sender::Ma3Sender(Ma3Config config) {
    if (auto target = osc::resolve_target(config.host, config.port)) {
        link_.destination = *target;
        link_.socket = try_bind(config.enabled, target->family());
    } else {
        counters_.last_error = std::move(target.error());
    }
    *settings_.lock() = std::move(config);
}

Ma3Sender::~Ma3Sender() = default;

std::optional<osc::UdpSenderSocket> Ma3Sender::try_bind(bool enabled, int family) {
    if (!enabled) return std::nullopt;
    return osc::UdpSenderSocket::bind_for(family, "MA3", ma3_log());
}

Result<void> Ma3Sender::reconfigure(Ma3Config config) {
    if (auto valid = osc::check_sender_settings(config.host, config.port); !valid) return valid;
    auto target = osc::resolve_target(config.host, config.port);
    if (!target) return fail(std::move(target.error()));

    const Ma3Config current = settings();
    {
        std::lock_guard lock(link_mutex_);
        osc::apply_socket_rule(link_.socket, ma3_link_settings(current), ma3_link_settings(config),
                               target->family(), "MA3", ma3_log());
        link_.destination = *target;
    }
    *settings_.lock() = std::move(config);
    std::lock_guard lock(counters_mutex_);
    counters_.last_error.reset();
    return {};
}

Result<void> Ma3Sender::send_packet(const osc::OscPacket& packet) {
    std::lock_guard lock(link_mutex_);
    const auto record = [this](std::string text) {
        std::lock_guard counters(counters_mutex_);
        return counters_.record_failure(std::move(text));
    };
    if (!link_.socket) return record("MA3 socket not available");
    if (!link_.destination) return fail("MA3 destination unavailable");
    auto bytes = osc::encode_packet(packet);
    if (!bytes) {
        ma3_log().debug("MA3 OSC encode error: {}", bytes.error());
        return record(fmt::format("encode: {}", bytes.error()));
    }
    if (auto sent = link_.socket->send_to(*link_.destination, *bytes); !sent) {
        ma3_log().debug("MA3 OSC send error: {}", sent.error());
        return record(fmt::format("send: {}", sent.error()));
    }
    std::lock_guard counters(counters_mutex_);
    counters_.record_success();
    return {};
}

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

Result<void> Ma3Sender::send_trigger_message(std::string_view address,
                                             const std::vector<cue::OscArgument>& arguments) {
    bool enabled = false;
    {
        auto guard = settings_.lock();
        if (guard.was_poisoned()) {
            const std::string text = "MA3 config lock poisoned: an earlier update failed while holding it";
            ma3_log().error("{}", text);
            return fail(text);
        }
        enabled = guard->enabled;
    }
    if (!enabled) return fail("MA3 output disabled");
    osc::OscMessage message;
    message.address = std::string(address);
    message.arguments.reserve(arguments.size());
    for (const auto& argument : arguments) message.arguments.push_back(osc::to_osc_type(argument));
    return send_packet(message);
}

void Ma3Sender::on_snapshot(const showfeed::ShowFeedSnapshot& snapshot) {
    if (!settings().enabled) return;
    (void)send_packet(mapping::snapshot_to_bundle(snapshot));

    std::lock_guard lock(follow_mutex_);
    for (const auto event :
         resolume::transport_events(follow_.previous ? &*follow_.previous : nullptr, snapshot, true))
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
    {
        std::lock_guard lock(link_mutex_);
        out.connected = config.enabled && link_.socket.has_value();
    }
    {
        std::lock_guard lock(counters_mutex_);
        out.packets_sent = counters_.packets_sent;
        out.last_send_ms = counters_.last_send_ms;
        out.last_error = counters_.last_error;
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
