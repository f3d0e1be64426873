/*
 * Routes OSC packets to the default sender or to a named profile, each side behind its own mutex.
 * After the default sender changes or sends, a copy of its status is shared under a third mutex,
 * so status readers don't wait for resolving or sending. Where both are needed,
 * default_sender_mutex_ is taken before status_mutex_. Show snapshots go out through the default
 * sender one bundle at a time.
 */
#include "outputs/osc/sender.hpp"

#include <fmt/format.h>

#include <utility>

#include "json/json.hpp"
#include "outputs/osc/cue_send.hpp"
#include "outputs/osc/feed_bundle.hpp"
#include "util/unicode.hpp"

namespace tiberlin::outputs::osc {

OscSender::OscSender(OscOutputConfig config) : default_sender_(OscProfileSender::make(std::move(config))) {
    // Nothing else can use the object yet; the lock meets share_status()'s precondition.
    std::lock_guard lock(default_sender_mutex_);
    share_status();
}

void OscSender::share_status() {
    const auto& s = default_sender_;
    // Built before status_mutex_ is taken, so that readers wait only for a move.
    OscSenderStatus status{s.config.enabled, fmt::format("{}:{}", s.config.host, s.config.port),
                           s.counters.packets_sent, s.counters.last_send_ms, s.counters.last_error};
    std::lock_guard lock(status_mutex_);
    status_ = std::move(status);
    status_stamp_.touch();
}

Result<void> OscSender::reconfigure(OscOutputConfig config) {
    std::lock_guard lock(default_sender_mutex_);
    // Both checks come before the first change, so a refusal leaves the running sender as it was.
    if (auto valid = check_sender_settings(config.host, config.port); !valid) return valid;
    auto target = resolve_target(config.host, config.port);
    if (!target) return fail(std::move(target.error()));

    auto& sender = default_sender_;
    // Must precede the config assignment, because rebind() compares against the settings still
    // stored.
    sender.rebind(config, target->family());
    sender.config = config;
    sender.target = *target;
    sender.counters.last_error.reset();
    share_status();
    return {};
}

OscSenderStatus OscSender::status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

OscOutputConfig OscSender::settings() const {
    std::lock_guard lock(default_sender_mutex_);
    return default_sender_.config;
}

Result<void> OscSender::send_packet_via(OscProfileSender& sender, const OscPacket& packet) {
    // Being disabled is reported to the caller but leaves the counters and last_error alone.
    if (!sender.config.enabled) return fail("OSC output disabled");
    return sender.send_packet(packet);
}

Result<void> OscSender::send_to_profile(const std::optional<std::string>& profile_id, std::string_view address,
                                        const std::vector<cue::OscArgument>& arguments) {
    // Built before any lock is taken, which keeps the locked part short.
    const OscPacket packet(osc_message(address, arguments));

    if (!profile_id || profile_id->empty() || *profile_id == "default") {
        std::lock_guard lock(default_sender_mutex_);
        Result<void> sent = send_packet_via(default_sender_, packet);
        // Shared after a failure too, so the status shows the new error.
        share_status();
        return sent;
    }
    std::lock_guard lock(profiles_mutex_);
    const auto found = profiles_.find(*profile_id);
    if (found == profiles_.end()) return fail(fmt::format("OSC output profile '{}' not found", *profile_id));
    return send_packet_via(found->second, packet);
}

// Builds a complete new map beside the live one. An early return drops it with the sockets opened
// so far, and profiles_ stays untouched.
Result<void> OscSender::reconfigure_profiles(const std::vector<cue::OscTargetProfile>& profiles) {
    std::map<std::string, OscProfileSender, std::less<>> built;
    for (const auto& profile : profiles) {
        // Trimming serves the emptiness test alone; the id is stored as given, so " a" and "a" are
        // two profiles.
        if (util::trim_white_space(profile.id).empty()) return fail("OSC output profile id cannot be empty");
        if (profile.id == "default") {
            return fail(fmt::format("OSC output profile id '{}' is reserved for the legacy/default sender", "default"));
        }
        if (util::trim_white_space(profile.host).empty()) {
            return fail(fmt::format("OSC output profile '{}' host cannot be empty", profile.id));
        }
        if (profile.port == 0) return fail(fmt::format("OSC output profile '{}' port cannot be 0", profile.id));
        if (util::trim_white_space(profile.name).empty() || built.contains(profile.id)) {
            return fail("OSC targets need nonempty names and unique IDs");
        }
        // Profiles have no switch of their own: they are made enabled, and therefore must end up
        // with a socket.
        auto sender = OscProfileSender::make(OscOutputConfig{profile.host, profile.port, true});
        // Tested before the socket, since a failed resolve also leaves no socket and its message
        // is more precise.
        if (sender.counters.last_error) return fail(std::move(*sender.counters.last_error));
        if (!sender.socket) return fail(fmt::format("Cannot open OSC socket for '{}'", profile.name));
        built.emplace(profile.id, std::move(sender));
    }
    // The old senders land in `built` and close their sockets after the lock is released.
    std::lock_guard lock(profiles_mutex_);
    profiles_.swap(built);
    return {};
}

void OscSender::on_snapshot(const showfeed::ShowFeedSnapshot& snapshot) {
    if (!follows_show()) return;
    // The bundles of a large show take milliseconds to build, and the engine
    // asks for this sender's status while it holds its lock: build them
    // without the sender's mutex and take it only per packet sent.
    std::vector<OscBundle> bundles = feed_bundles(snapshot);
    for (auto& bundle : bundles) {
        // Locked per bundle, so a reconfigure can get in between two packets and the rest goes to
        // the new target.
        std::lock_guard lock(default_sender_mutex_);
        // Switched off meanwhile: the rest of this snapshot is not sent.
        if (!default_sender_.config.enabled) return;
        // A failure stays in last_error; the next snapshot tries again.
        (void)default_sender_.send_packet(OscPacket(std::move(bundle)));
        // Shared after each packet, so the counters advance while a long snapshot is still going
        // out.
        share_status();
    }
}

// Reads the shared copy, not the sender, so a change of the enabled flag shows here only after
// share_status().
bool OscSender::follows_show() const {
    std::lock_guard lock(status_mutex_);
    return status_.enabled;
}

json::Value OscSender::status_value() const { return json::to_value(status()); }

}  // namespace tiberlin::outputs::osc

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::osc::OscSenderStatus)
