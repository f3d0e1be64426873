#include "outputs/resolume/sender.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "diagnostics/logging.hpp"
#include "json/json.hpp"
#include "outputs/osc/cue_send.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "outputs/resolume/mapping.hpp"

namespace tiberlin::outputs::resolume {

namespace {

const diagnostics::Log& resolume_log() {
    static const diagnostics::Log instance = diagnostics::logger("tiberlin::outputs::resolume::sender");
    return instance;
}

osc::OscOutputConfig resolume_link_settings(const ResolumeConfig& config) {
    return osc::OscOutputConfig{config.host, config.port, config.enabled};
}

}  // namespace

ResolumeSender::ResolumeSender(ResolumeConfig config) {
    if (auto target = osc::resolve_target(config.host, config.port)) {
        link_.destination = *target;
        link_.socket = try_bind(config.enabled, target->family());
    } else {
        counters_.last_error = std::move(target.error());
    }
    *settings_.lock() = std::move(config);
}

ResolumeSender::~ResolumeSender() = default;

std::optional<osc::UdpSenderSocket> ResolumeSender::try_bind(bool enabled, int family) {
    if (!enabled) return std::nullopt;
    return osc::UdpSenderSocket::bind_for(family, "Resolume", resolume_log());
}

Result<void> ResolumeSender::reconfigure(ResolumeConfig config) {
    if (auto valid = osc::check_sender_settings(config.host, config.port); !valid) return valid;
    // Resolved by name like the other OSC hosts: a name that does not resolve
    // is refused rather than silently aimed at this machine.
    auto target = osc::resolve_target(config.host, config.port);
    if (!target) return fail(std::move(target.error()));

    const ResolumeConfig current = settings();
    {
        std::lock_guard lock(link_mutex_);
        osc::apply_socket_rule(link_.socket, resolume_link_settings(current), resolume_link_settings(config),
                               target->family(), "Resolume", resolume_log());
        link_.destination = *target;
    }
    *settings_.lock() = std::move(config);
    std::lock_guard lock(counters_mutex_);
    counters_.last_error.reset();
    return {};
}

Result<void> ResolumeSender::send_packet(const osc::OscPacket& packet) {
    std::lock_guard lock(link_mutex_);
    const auto record = [this](std::string text) {
        std::lock_guard counters(counters_mutex_);
        return counters_.record_failure(std::move(text));
    };
    if (!link_.socket) return record("Resolume socket not available");
    if (!link_.destination) return fail("Resolume destination unavailable");
    auto bytes = osc::encode_packet(packet);
    if (!bytes) {
        resolume_log().debug("Resolume OSC encode error: {}", bytes.error());
        return record(fmt::format("encode: {}", bytes.error()));
    }
    if (auto sent = link_.socket->send_to(*link_.destination, *bytes); !sent) {
        resolume_log().debug("Resolume OSC send error: {}", sent.error());
        return record(fmt::format("send: {}", sent.error()));
    }
    std::lock_guard counters(counters_mutex_);
    counters_.record_success();
    return {};
}

void ResolumeSender::send_transport(std::string_view event) {
    {
        const auto config = settings_.lock();
        if (!config->enabled || !config->send_transport) return;
    }
    (void)send_packet(osc::OscMessage{fmt::format("/lumatrel/resolume/transport/{}", event),
                                      {osc::OscType::of_int(1)}});
    {
        std::lock_guard lock(transport_mutex_);
        last_transport_event_ = std::string(event);
    }
    resolume_log().debug("Resolume transport event: {}", event);
}

Result<void> ResolumeSender::send_trigger_message(std::string_view address,
                                                  const std::vector<cue::OscArgument>& arguments) {
    bool enabled = false;
    {
        auto guard = settings_.lock();
        if (guard.was_poisoned()) {
            const std::string text = "Resolume config lock poisoned: an earlier update failed while holding it";
            resolume_log().error("{}", text);
            return fail(text);
        }
        enabled = guard->enabled;
    }
    if (!enabled) return fail("Resolume output disabled");
    osc::OscMessage message;
    message.address = std::string(address);
    message.arguments.reserve(arguments.size());
    for (const auto& argument : arguments) message.arguments.push_back(osc::to_osc_type(argument));
    return send_packet(message);
}

void ResolumeSender::on_snapshot(const showfeed::ShowFeedSnapshot& snapshot) {
    if (!settings().enabled) return;
    (void)send_packet(mapping::snapshot_to_bundle(snapshot));

    std::lock_guard lock(follow_mutex_);
    for (const auto event : transport_events(follow_.previous ? &*follow_.previous : nullptr, snapshot, false))
        send_transport(event);
    const auto* cue = current_cue(snapshot);
    send_semantic_triggers(cue);
    send_intensity(cue);
    follow_.previous = snapshot;
}

// Called with follow_mutex_ held.
void ResolumeSender::send_semantic_triggers(const showfeed::ShowFeedCue* cue) {
    SemanticState next = semantic_state_of(cue);
    if (next == follow_.semantic) return;
    if (cue != nullptr) {
        const ResolumeConfig config = settings();
        if (config.enabled && config.send_semantics && config.send_layer_controls) {
            for (const auto& packet : mapping::semantic_triggers(*cue)) (void)send_packet(packet);
            resolume_log().debug("Resolume semantic triggers for cue {}", cue->id.str());
        }
    }
    follow_.semantic = std::move(next);
}

// Called with follow_mutex_ held. The comparison is in 32-bit floats.
void ResolumeSender::send_intensity(const showfeed::ShowFeedCue* cue) {
    if (cue == nullptr) return;
    const float level = cue->intensity_level;
    if (!(std::fabs(level - follow_.last_intensity) > 0.02f)) return;
    const ResolumeConfig config = settings();
    if (!config.enabled || !config.send_intensity || !config.send_layer_controls) return;
    for (const auto& message : mapping::intensity_output(level)) (void)send_packet(message);
    follow_.last_intensity = level;
    resolume_log().debug("Resolume intensity: {}", level);
}

ResolumeSenderStatus ResolumeSender::status() const {
    ResolumeSenderStatus out;
    const ResolumeConfig config = settings();
    out.enabled = config.enabled;
    out.host = config.host;
    out.port = config.port;
    {
        std::lock_guard lock(counters_mutex_);
        out.packets_sent = counters_.packets_sent;
        out.last_send_ms = counters_.last_send_ms;
        out.last_error = counters_.last_error;
    }
    {
        std::lock_guard lock(follow_mutex_);
        out.last_semantic_event = follow_.semantic.cue_id;
        out.last_intensity_value = follow_.last_intensity;
    }
    std::lock_guard lock(transport_mutex_);
    out.last_transport_event = last_transport_event_;
    return out;
}

ResolumeConfig ResolumeSender::settings() const {
    // Reading a copy is safe even after a failed update: the fields are plain values.
    return *settings_.lock();
}

json::Value ResolumeSender::status_value() const { return json::to_value(status()); }

}  // namespace tiberlin::outputs::resolume

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::resolume::ResolumeConfig)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::resolume::ResolumeSenderStatus)
