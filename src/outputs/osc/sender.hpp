#pragma once
// The general OSC output: the default sender (switched and aimed by the
// front end; the OSC show feed goes out through it) and one sender per named
// OSC target profile of the project, which trigger targets address by id.
//
// Shared between the engine and the show-feed publisher; every member sits
// behind its own mutex. The status has one of its own, taken last and only
// for a copy: the engine reads it under its lock while the publisher may be
// sending a large show feed.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "cue/types/target_profiles.hpp"
#include "outputs/control_outputs.hpp"
#include "outputs/osc/profile.hpp"
#include "showfeed/publisher.hpp"
#include "util/change_stamp.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::osc {

struct OscSenderTestView;

struct OscSenderStatus {
    bool enabled = false;
    std::string target;  // "{host}:{port}", the host as stored, IPv6 without brackets
    std::uint64_t packets_sent = 0;
    std::optional<std::uint64_t> last_send_ms;
    std::optional<std::string> last_error;
    bool operator==(const OscSenderStatus&) const = default;
};

class OscSender final : public showfeed::SnapshotSubscriber, public core::OutputSender {
public:
    explicit OscSender(OscOutputConfig config);
    OscSender(const OscSender&) = delete;
    OscSender& operator=(const OscSender&) = delete;

    // Replaces the default sender's settings; refused settings and a host
    // that does not resolve change nothing. Counters carry over.
    Result<void> reconfigure(OscOutputConfig config);
    OscSenderStatus status() const;
    // The default sender's stored settings, for configure operations that
    // fill what the caller left out.
    OscOutputConfig settings() const;

    // No id, "" or "default": the default sender; else the profile with
    // exactly that id.
    Result<void> send_to_profile(const std::optional<std::string>& profile_id, std::string_view address,
                                 const std::vector<cue::OscArgument>& arguments);
    // Replaces the whole profile map, or nothing when one profile fails.
    Result<void> reconfigure_profiles(const std::vector<cue::OscTargetProfile>& profiles);

    // The OSC show feed through the default sender (nothing while it is off).
    void on_snapshot(const showfeed::ShowFeedSnapshot& snapshot) override;
    bool follows_show() const override;
    json::Value status_value() const override;
    std::uint64_t status_stamp() const override { return status_stamp_.value(); }

private:
    friend struct OscSenderTestView;

    static Result<void> send_packet_via(OscProfileSender& sender, const OscPacket& packet);
    // Copies the default sender's status for readers; default_sender_mutex_ held.
    void share_status();

    mutable std::mutex profiles_mutex_;
    std::map<std::string, OscProfileSender, std::less<>> profiles_;
    mutable std::mutex default_sender_mutex_;
    OscProfileSender default_sender_;
    mutable std::mutex status_mutex_;
    OscSenderStatus status_;
    util::SharedChangeStamp status_stamp_;  // touched with every copy shared
};

}  // namespace tiberlin::outputs::osc

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(outputs::osc::OscSenderStatus, "OscSenderStatus",
                       member("enabled", &T::enabled),
                       member("target", &T::target),
                       member("packets_sent", &T::packets_sent),
                       member("last_send_ms", &T::last_send_ms),
                       member("last_error", &T::last_error));

}  // namespace tiberlin::json

// Compiled once, in sender.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::outputs::osc::OscSenderStatus)
