#pragma once
// The OSC trigger listener: a UDP socket bound to an IP address literal, one
// thread that receives datagrams (at most 4096 bytes each; a stop wakes it
// at once), and every OSC message of a decoded
// packet handed to the candidate sink as one candidate. Nested bundles are
// taken apart in order; time tags are ignored.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "inputs/candidate_sink.hpp"
#include "triggers/trigger_input_config.hpp"
#include "util/result.hpp"

namespace tiberlin::util {
class Wakeup;
}
namespace tiberlin::outputs::osc {
struct OscPacket;
struct OscType;
}  // namespace tiberlin::outputs::osc

namespace tiberlin::inputs {

inline constexpr std::size_t kOscReceiveBuffer = 4096;

class OscInputListener {
public:
    // Binds and starts receiving, or says why it cannot: "OSC input bind
    // address invalid: {}", "OSC input bind failed: {}", ...
    static Result<std::unique_ptr<OscInputListener>> start(const triggers::OscInputConfig& config, CandidateSink sink);

    // Stops the thread (woken from its wait) and closes the socket.
    ~OscInputListener();
    // Asks the thread to stop without waiting for it: it ends as this goes.
    // Until then a start on the same port takes its socket over.
    void cancel();
    OscInputListener(const OscInputListener&) = delete;
    OscInputListener& operator=(const OscInputListener&) = delete;

    const std::string& bound_address() const { return bound_address_; }
    std::uint16_t bound_port() const { return bound_port_; }
    const std::optional<std::string>& profile_id() const { return profile_id_; }

private:
    OscInputListener() = default;

    std::string bound_address_;
    std::uint16_t bound_port_ = 0;
    std::optional<std::string> profile_id_;
    std::shared_ptr<std::atomic<bool>> running_;
    // Shared with the thread, which may still poll it as the listener goes.
    std::shared_ptr<util::Wakeup> stop_wake_;
    std::thread thread_;
    int fd_ = -1;  // the thread's socket
    std::shared_ptr<const void> port_kept_;
};

// One candidate per message of `packet`, in order, to `emit`. `source` is
// the sender as "address:port", `bind_address` the configured text.
void handle_packet(const outputs::osc::OscPacket& packet, std::string_view source, std::string_view bind_address,
                   const std::optional<std::string>& profile_id, const util::Clock& clock,
                   const std::function<void(triggers::TriggerInboxCandidate)>& emit);

// The short text of one argument: "1", "0.500", "a", "blob(16)", "true", ...
std::string arg_summary(const outputs::osc::OscType& argument);

}  // namespace tiberlin::inputs
