#include "outputs/qlab/qlab_sender.hpp"

#include <utility>

#include "diagnostics/logging.hpp"
#include "json/json.hpp"

namespace tiberlin::outputs::qlab {

namespace {
const diagnostics::Log& qlab_log() {
    static const diagnostics::Log instance = diagnostics::logger("tiberlin::outputs::qlab::sender");
    return instance;
}
}  // namespace

QlabSender::QlabSender() : QlabSender(osc::OscOutputConfig{"127.0.0.1", 53000, false}) {}

QlabSender::QlabSender(osc::OscOutputConfig config) : link_("QLab", qlab_log(), config) {
    *settings_.lock() = std::move(config);
}

QlabSender::~QlabSender() = default;

Result<void> QlabSender::reconfigure(osc::OscOutputConfig config) {
    if (auto changed = link_.reconfigure(settings(), config); !changed) return changed;
    *settings_.lock() = std::move(config);
    return {};
}

Result<void> QlabSender::send_trigger_message(std::string_view address,
                                              const std::vector<cue::OscArgument>& arguments) {
    return link_.send_trigger_message(settings_, address, arguments);
}

QlabSenderStatus QlabSender::status() const {
    QlabSenderStatus out;
    const osc::OscOutputConfig config = settings();
    out.enabled = config.enabled;
    out.host = config.host;
    out.port = config.port;
    out.connected = config.enabled && link_.has_socket();
    osc::OscSendCounters counters = link_.counters();
    out.packets_sent = counters.packets_sent;
    out.last_send_ms = counters.last_send_ms;
    out.last_error = std::move(counters.last_error);
    return out;
}

osc::OscOutputConfig QlabSender::settings() const {
    // Reading a copy is safe even after a failed update: the fields are plain values.
    return *settings_.lock();
}

json::Value QlabSender::status_value() const { return json::to_value(status()); }

}  // namespace tiberlin::outputs::qlab

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::qlab::QlabSenderStatus)
