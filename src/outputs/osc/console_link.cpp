#include "outputs/osc/console_link.hpp"

#include <fmt/format.h>

#include <utility>

#include "diagnostics/logging.hpp"
#include "outputs/osc/osc_codec.hpp"

namespace tiberlin::outputs::osc {

ConsoleLink::ConsoleLink(std::string_view output_name, const diagnostics::Log& log, const OscOutputConfig& config)
    : name_(output_name), log_(&log), enabled_(config.enabled) {
    if (auto target = resolve_target(config.host, config.port)) {
        destination_ = *target;
        if (config.enabled) socket_ = UdpSenderSocket::bind_for(target->family(), name_, *log_);
    } else {
        counters_.last_error = std::move(target.error());
    }
}

Result<void> ConsoleLink::reconfigure(const OscOutputConfig& current, const OscOutputConfig& next) {
    if (auto valid = check_sender_settings(next.host, next.port); !valid) return valid;
    // Resolved like every other OSC host: a name that does not resolve is
    // refused rather than silently aimed at this machine.
    auto target = resolve_target(next.host, next.port);
    if (!target) return fail(std::move(target.error()));
    {
        std::lock_guard lock(link_mutex_);
        apply_socket_rule(socket_, current, next, target->family(), name_, *log_);
        destination_ = *target;
        enabled_ = next.enabled;
    }
    std::lock_guard lock(counters_mutex_);
    counters_.last_error.reset();
    return {};
}

Result<void> ConsoleLink::send(const OscPacket& packet) {
    std::lock_guard lock(link_mutex_);
    const auto record = [this](std::string text) {
        std::lock_guard counters(counters_mutex_);
        return counters_.record_failure(std::move(text));
    };
    // A send that lost the race with a switch-off (the sender's settings read
    // before it) is dropped: an output switched off shows no error for it.
    if (!enabled_) return fail(fmt::format("{} output disabled", name_));
    // A socket is only ever bound for a resolved destination.
    if (!socket_ || !destination_) return record(fmt::format("{} socket not available", name_));
    auto bytes = encode_packet(packet);
    if (!bytes) {
        log_->debug("{} OSC encode error: {}", name_, bytes.error());
        return record(fmt::format("encode: {}", bytes.error()));
    }
    if (auto sent = socket_->send_to(*destination_, *bytes); !sent) {
        log_->debug("{} OSC send error: {}", name_, sent.error());
        return record(fmt::format("send: {}", sent.error()));
    }
    std::lock_guard counters(counters_mutex_);
    counters_.record_success();
    return {};
}

Result<void> ConsoleLink::trigger_gate(bool poisoned, bool enabled) const {
    if (poisoned) {
        const std::string text =
            fmt::format("{} config lock poisoned: an earlier update failed while holding it", name_);
        log_->error("{}", text);
        return fail(text);
    }
    if (!enabled) return fail(fmt::format("{} output disabled", name_));
    return {};
}

bool ConsoleLink::has_socket() const {
    std::lock_guard lock(link_mutex_);
    return socket_.has_value();
}

OscSendCounters ConsoleLink::counters() const {
    std::lock_guard lock(counters_mutex_);
    return counters_;
}

}  // namespace tiberlin::outputs::osc
