#pragma once
// What the console senders (grandMA3, Resolume, QLab) share around their
// link: the settings record behind its lock, its reconfiguration, packets
// and trigger messages through the link, the link's part of the status, the
// status stamp, and the transport events of the consoles that follow the
// show. Each sender adds what it sends of the show and its own status record.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "outputs/control_outputs.hpp"
#include "outputs/osc/console_link.hpp"
#include "outputs/osc/osc_packet.hpp"
#include "outputs/osc/sender_machinery.hpp"
#include "util/change_stamp.hpp"
#include "util/poison_mutex.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::osc {

// `Config` holds at least `host`, `port` and `enabled`.
template <class Config>
class ConsoleSender : public core::OutputSender {
public:
    ConsoleSender(const ConsoleSender&) = delete;
    ConsoleSender& operator=(const ConsoleSender&) = delete;

    // Refused settings and a host that does not resolve change nothing; what
    // the sender follows of the show survives.
    Result<void> reconfigure(Config config) {
        if (auto changed = link_.reconfigure(link_settings(settings()), link_settings(config)); !changed)
            return changed;
        *settings_.lock() = std::move(config);
        status_changed();
        return {};
    }
    // A send always moves the counters, a refused trigger message leaves
    // them: either way the stamp moves, which costs one status build.
    Result<void> send_packet(const OscPacket& packet) {
        Result<void> sent = link_.send(packet);
        status_changed();
        return sent;
    }
    Result<void> send_trigger_message(std::string_view address, const std::vector<cue::OscArgument>& arguments) {
        Result<void> sent = link_.send_trigger_message(settings_, address, arguments);
        status_changed();
        return sent;
    }
    Config settings() const {
        // Reading a copy is safe even after a failed update: the fields are plain values.
        return *settings_.lock();
    }
    std::uint64_t status_stamp() const final { return status_stamp_.value(); }

protected:
    // Never fails: a host that does not resolve leaves no destination and
    // its resolver text as the last error.
    ConsoleSender(std::string_view output_name, const diagnostics::Log& log, Config config)
        : link_(output_name, log, link_settings(config)) {
        *settings_.lock() = std::move(config);
    }
    ~ConsoleSender() override = default;

    // After every change of what the status shows; the sender calls it for
    // its own part (what it follows of the show).
    void status_changed() { status_stamp_.touch(); }

    // The stored host, port and switch, the counters, and (for a record that
    // shows it) whether the sender is enabled and holds a socket.
    template <class Status>
    void fill_link_status(Status& out) const {
        const Config config = settings();
        out.enabled = config.enabled;
        out.host = config.host;
        out.port = config.port;
        if constexpr (requires { out.connected; }) out.connected = config.enabled && link_.has_socket();
        OscSendCounters counters = link_.counters();
        out.packets_sent = counters.packets_sent;
        out.last_send_ms = counters.last_send_ms;
        out.last_error = std::move(counters.last_error);
    }

    // A transport event as the one message `address` with the int 1, while
    // the sender is enabled and sends transport. The event is remembered even
    // when its datagram failed. False when it was not sent.
    bool send_transport_message(const std::string& address, std::string_view event) {
        {
            const auto config = settings_.lock();
            if (!config->enabled || !config->send_transport) return false;
        }
        (void)send_packet(OscMessage{address, {OscType::of_int(1)}});
        {
            std::lock_guard lock(transport_mutex_);
            last_transport_event_ = std::string(event);
        }
        status_changed();
        return true;
    }
    std::optional<std::string> last_transport_event() const {
        std::lock_guard lock(transport_mutex_);
        return last_transport_event_;
    }

    mutable util::PoisonMutex<Config> settings_;

private:
    static OscOutputConfig link_settings(const Config& config) {
        return OscOutputConfig{config.host, config.port, config.enabled};
    }

    ConsoleLink link_;
    mutable std::mutex transport_mutex_;
    std::optional<std::string> last_transport_event_;
    util::SharedChangeStamp status_stamp_;
};

}  // namespace tiberlin::outputs::osc
