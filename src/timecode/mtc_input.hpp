#pragma once
// MTC input from a MIDI port: a replaceable backend that lists the MIDI
// inputs and starts a listener thread on one of them, whose callback gets
// every packet received. The engine owns one backend and at most one
// listener; a listener is cancelled with the engine lock held and joined
// after, so a callback must give up on the lock once the listener's running
// flag is clear (see MtcInputCallback).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace tiberlin::platform::midi {
class MidiSystem;
}

namespace tiberlin::timecode {

inline constexpr std::string_view kMtcInputClientName = "Lumatrel MTC Input";
inline constexpr std::string_view kMtcInputConnectionName = "lumatrel-mtc-in";

struct MtcInputPortInfo {
    std::string id;
    std::string name;
    bool operator==(const MtcInputPortInfo&) const = default;
};

struct MtcInputMessage {
    std::vector<std::uint8_t> bytes;  // one received MIDI packet
};
struct MtcInputDisconnected {};
struct MtcInputFailure {
    std::string text;
};
using MtcInputEvent = std::variant<MtcInputMessage, MtcInputDisconnected, MtcInputFailure>;

// Called from a thread of the MIDI system with one event and the listener's
// running flag; once the flag is clear the event must be dropped, and any
// wait the callback does must end (the listener is being stopped, perhaps
// by a holder of the lock the callback waits for).
using MtcInputCallback = std::function<void(MtcInputEvent event, const std::atomic<bool>& running)>;

// The texts of the listener's failures.
namespace mtc_input_error {
std::string init(std::string_view text);
std::string port_not_found(std::string_view port);
std::string connect(std::string_view text);
inline constexpr std::string_view kNoDevice = "Select an MTC input device before enabling monitoring.";
inline constexpr std::string_view kNoStatus = "MTC input listener did not report status in time";
}  // namespace mtc_input_error

class MtcInputListenerHandle {
public:
    virtual ~MtcInputListenerHandle() = default;
    // The name of the connected port, if known.
    virtual std::optional<std::string> bound_device() const = 0;
    // Clears the running flag and returns at once: a callback that looks at
    // the flag after this drops its event. The thread ends on its own;
    // stop() or the handle's going waits for it.
    virtual void cancel() = 0;
    // Ends the listener and waits for its thread; no callback runs on the
    // engine's behalf once it returned.
    virtual void stop() = 0;
    // Whether the listener is still meant to run.
    virtual bool is_connected() const = 0;
};

class MtcInputBackend {
public:
    virtual ~MtcInputBackend() = default;
    virtual Result<std::vector<MtcInputPortInfo>> list_ports() = 0;
    virtual Result<std::unique_ptr<MtcInputListenerHandle>> start_listener(const std::string& port_name,
                                                                           MtcInputCallback callback) = 0;
};

// A listener start that may wait on the MIDI system, taken out of the
// engine to run without its lock; `selection` tells whether the engine still
// wants it when it is done.
struct MtcInputStart {
    std::shared_ptr<MtcInputBackend> backend;
    std::string device_id;
    MtcInputCallback callback;
    std::uint64_t selection = 0;

    Result<std::unique_ptr<MtcInputListenerHandle>> run() const { return backend->start_listener(device_id, callback); }
};

// The backend over the MIDI layer: one input client per use, the first
// port whose name matches exactly, a listener thread that holds the
// connection while its running flag is set.
class MidixMtcInputBackend final : public MtcInputBackend {
public:
    // `midi` may be none (a build or machine without MIDI): listing and
    // starting then fail with the init error.
    explicit MidixMtcInputBackend(std::shared_ptr<platform::midi::MidiSystem> midi,
                                 std::chrono::milliseconds status_timeout = std::chrono::seconds(2));

    Result<std::vector<MtcInputPortInfo>> list_ports() override;
    Result<std::unique_ptr<MtcInputListenerHandle>> start_listener(const std::string& port_name,
                                                                   MtcInputCallback callback) override;

private:
    std::shared_ptr<platform::midi::MidiSystem> midi_;
    std::chrono::milliseconds status_timeout_;
};

}  // namespace tiberlin::timecode
