/*
 * Sets up the shared console sender under QLab's name and log, and turns the state of the link
 * into a status record and then into JSON.
 */
#include "outputs/qlab/qlab_sender.hpp"

#include <utility>

#include "diagnostics/logging.hpp"
#include "json/json.hpp"

namespace tiberlin::outputs::qlab {

namespace {
// Built on the first call and kept until the program ends, so the returned reference stays valid.
const diagnostics::Log& qlab_log() {
    static const diagnostics::Log instance = diagnostics::logger("tiberlin::outputs::qlab::sender");
    return instance;
}
}  // namespace

QlabSender::QlabSender(osc::OscOutputConfig config) : ConsoleSender("QLab", qlab_log(), std::move(config)) {}

QlabSenderStatus QlabSender::status() const {
    QlabSenderStatus out;
    fill_link_status(out);
    return out;
}

json::Value QlabSender::status_value() const { return json::to_value(status()); }

}  // namespace tiberlin::outputs::qlab

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::qlab::QlabSenderStatus)
