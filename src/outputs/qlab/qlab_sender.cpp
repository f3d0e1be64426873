#include "outputs/qlab/qlab_sender.hpp"

#include <fmt/format.h>

#include <utility>

#include "diagnostics/logging.hpp"
#include "json/json.hpp"
#include "outputs/osc/cue_send.hpp"
#include "outputs/osc/osc_codec.hpp"

namespace tiberlin::outputs::qlab {

namespace {
const diagnostics::Log& qlab_log() {
    static const diagnostics::Log instance = diagnostics::logger("tiberlin::outputs::qlab::sender");
    return instance;
}
}  // namespace

QlabSender::QlabSender() : QlabSender(osc::OscOutputConfig{"127.0.0.1", 53000, false}) {}

QlabSender::QlabSender(osc::OscOutputConfig config) {
    // Construction never fails: a host that does not resolve leaves no
    // destination, and sends say so.
    if (auto target = osc::resolve_target(config.host, config.port)) {
        link_.destination = *target;
        link_.socket = try_bind(config.enabled, target->family());
    } else {
        counters_.last_error = std::move(target.error());
    }
    *settings_.lock() = std::move(config);
}

QlabSender::~QlabSender() = default;

std::optional<osc::UdpSenderSocket> QlabSender::try_bind(bool enabled, int family) {
    if (!enabled) return std::nullopt;
    return osc::UdpSenderSocket::bind_for(family, "QLab", qlab_log());
}

Result<void> QlabSender::reconfigure(osc::OscOutputConfig config) {
    if (auto valid = osc::check_sender_settings(config.host, config.port); !valid) return valid;
    // Resolved like every other OSC host: a name that does not resolve is
    // refused rather than silently aimed at this machine.
    auto target = osc::resolve_target(config.host, config.port);
    if (!target) return fail(std::move(target.error()));

    const osc::OscOutputConfig current = settings();
    {
        std::lock_guard lock(link_mutex_);
        osc::apply_socket_rule(link_.socket, current, config, target->family(), "QLab", qlab_log());
        link_.destination = *target;
    }
    *settings_.lock() = std::move(config);
    std::lock_guard lock(counters_mutex_);
    counters_.last_error.reset();
    return {};
}

Result<void> QlabSender::record_error(std::string text) {
    std::lock_guard lock(counters_mutex_);
    return counters_.record_failure(std::move(text));
}

Result<void> QlabSender::send_trigger_message(std::string_view address,
                                              const std::vector<cue::OscArgument>& arguments) {
    bool enabled = false;
    {
        auto guard = settings_.lock();
        if (guard.was_poisoned()) {
            const std::string text = "QLab config lock poisoned: an earlier update failed while holding it";
            qlab_log().error("{}", text);
            return fail(text);
        }
        enabled = guard->enabled;
    }
    if (!enabled) return fail("QLab output disabled");

    osc::OscMessage message;
    message.address = std::string(address);
    message.arguments.reserve(arguments.size());
    for (const auto& argument : arguments) message.arguments.push_back(osc::to_osc_type(argument));

    std::lock_guard lock(link_mutex_);
    if (!link_.socket) return record_error("QLab socket not available");
    if (!link_.destination) return record_error("QLab destination unavailable");
    auto bytes = osc::encode_message(message);
    if (!bytes) {
        qlab_log().debug("QLab OSC encode error: {}", bytes.error());
        return record_error(fmt::format("encode: {}", bytes.error()));
    }
    if (auto sent = link_.socket->send_to(*link_.destination, *bytes); !sent) {
        qlab_log().debug("QLab OSC send error: {}", sent.error());
        return record_error(fmt::format("send: {}", sent.error()));
    }
    std::lock_guard counters(counters_mutex_);
    counters_.record_success();
    return {};
}

QlabSenderStatus QlabSender::status() const {
    QlabSenderStatus out;
    const osc::OscOutputConfig config = settings();
    out.enabled = config.enabled;
    out.host = config.host;
    out.port = config.port;
    {
        std::lock_guard lock(link_mutex_);
        out.connected = config.enabled && link_.socket.has_value();
    }
    std::lock_guard lock(counters_mutex_);
    out.packets_sent = counters_.packets_sent;
    out.last_send_ms = counters_.last_send_ms;
    out.last_error = counters_.last_error;
    return out;
}

osc::OscOutputConfig QlabSender::settings() const {
    // Reading a copy is safe even after a failed update: the fields are plain values.
    return *settings_.lock();
}

json::Value QlabSender::status_value() const { return json::to_value(status()); }

}  // namespace tiberlin::outputs::qlab

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::qlab::QlabSenderStatus)
