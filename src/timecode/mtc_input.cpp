#include "timecode/mtc_input.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "diagnostics/logging.hpp"
#include "platform/midi/midi_system.hpp"
#include "util/joiner.hpp"

namespace tiberlin::timecode {

namespace mtc_input_error {
std::string init(std::string_view text) { return fmt::format("MTC input init error: {}", text); }
std::string port_not_found(std::string_view port) { return fmt::format("MTC input port '{}' not found", port); }
std::string connect(std::string_view text) { return fmt::format("MTC input connect error: {}", text); }
}  // namespace mtc_input_error

namespace {

constexpr std::string_view kMtcInputLogTarget = "tiberlin::timecode::mtc_input";
using namespace std::chrono_literals;
// What a port whose name cannot be read is listed as, before its place.
constexpr std::string_view kUnnamedPort = "port-";

// What the listener thread, its handle and the MIDI system's receive
// function share. The running flag is set while the listener should run;
// clearing it stops deliveries at once and wakes the thread.
struct MtcListenerShared {
    std::atomic<bool> running{true};
    std::mutex mutex;
    std::condition_variable wake;
    MtcInputCallback callback;

    // The first report of the thread: the bound label or the failure.
    std::optional<Result<std::string>> status;
    bool ended = false;

    void report(Result<std::string> result) {
        std::lock_guard lock(mutex);
        if (!status) status = std::move(result);
        wake.notify_all();
    }
    void stop() {
        {
            std::lock_guard lock(mutex);
            running.store(false);
        }
        wake.notify_all();
    }
};

class MidixListenerHandle final : public MtcInputListenerHandle {
public:
    MidixListenerHandle(std::optional<std::string> bound, std::shared_ptr<MtcListenerShared> shared, std::thread thread)
        : bound_(std::move(bound)), shared_(std::move(shared)), thread_(std::move(thread)) {}
    ~MidixListenerHandle() override { stop(); }
    MidixListenerHandle(const MidixListenerHandle&) = delete;
    MidixListenerHandle& operator=(const MidixListenerHandle&) = delete;

    std::optional<std::string> bound_device() const override { return bound_; }
    void cancel() override { shared_->stop(); }
    void stop() override {
        shared_->stop();
        if (thread_.joinable()) thread_.join();
    }
    bool is_connected() const override { return shared_->running.load(); }

private:
    std::optional<std::string> bound_;
    std::shared_ptr<MtcListenerShared> shared_;
    std::thread thread_;
};

// The listener thread: connects, reports, holds the connection while the
// running flag is set, then closes it. Failures are reported as the status
// so that the selection shows the real reason.
Result<void> listen_for_mtc(const std::string& port_name, const std::shared_ptr<MtcListenerShared>& shared,
                    const std::shared_ptr<platform::midi::MidiSystem>& midi) {
    auto failed = [&shared](std::string text) -> Result<void> {
        shared->report(fail(text));
        return fail(std::move(text));
    };
    if (!midi) return failed(mtc_input_error::init("no MIDI system"));
    auto client = midi->create_input_client(kMtcInputClientName);
    if (!client) return failed(mtc_input_error::init(client.error()));
    const std::size_t count = (*client)->port_count();
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < count && !index; ++i) {
        if ((*client)->listed_port_name(i, kUnnamedPort) == port_name) index = i;
    }
    if (!index) {
        shared->report(fail(mtc_input_error::port_not_found(port_name)));
        return {};
    }
    // The receive function holds the shared state only; a packet after the
    // stop is dropped before it reaches the callback.
    auto receive = [shared](std::span<const std::uint8_t> bytes) {
        if (!shared->running.load()) return;
        shared->callback(MtcInputMessage{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}, shared->running);
    };
    auto connection = (*client)->connect(*index, kMtcInputConnectionName, std::move(receive));
    if (!connection) return failed(mtc_input_error::connect(connection.error()));
    shared->report(port_name);
    {
        std::unique_lock lock(shared->mutex);
        while (shared->running.load()) shared->wake.wait_for(lock, 100ms);
    }
    connection->reset();
    return {};
}

void run_midix_listener(std::string port_name, std::shared_ptr<MtcListenerShared> shared,
                        std::shared_ptr<platform::midi::MidiSystem> midi) {
    Result<void> ended;
    try {
        ended = listen_for_mtc(port_name, shared, midi);
    } catch (const std::exception& e) {
        ended = fail(mtc_input_error::connect(e.what()));
        shared->report(fail(ended.error()));
    }
    if (!ended) diagnostics::logger(kMtcInputLogTarget)->warn("MTC input listener error: {}", ended.error());
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->wake.notify_all();
}

}  // namespace

MidixMtcInputBackend::MidixMtcInputBackend(std::shared_ptr<platform::midi::MidiSystem> midi,
                                           std::chrono::milliseconds status_timeout)
    : midi_(std::move(midi)), status_timeout_(status_timeout) {}

Result<std::vector<MtcInputPortInfo>> MidixMtcInputBackend::list_ports() {
    if (!midi_) return fail(mtc_input_error::init("no MIDI system"));
    auto client = midi_->create_input_client(kMtcInputClientName);
    if (!client) return fail(mtc_input_error::init(client.error()));
    std::vector<MtcInputPortInfo> ports;
    const std::size_t count = (*client)->port_count();
    for (std::size_t i = 0; i < count; ++i) {
        std::string label = (*client)->listed_port_name(i, kUnnamedPort);
        ports.push_back(MtcInputPortInfo{label, label});
    }
    return ports;
}

Result<std::unique_ptr<MtcInputListenerHandle>> MidixMtcInputBackend::start_listener(const std::string& port_name,
                                                                                       MtcInputCallback callback) {
    if (port_name.empty()) return fail(std::string(mtc_input_error::kNoDevice));
    auto shared = std::make_shared<MtcListenerShared>();
    shared->callback = std::move(callback);
    std::thread thread;
    try {
        thread = std::thread(run_midix_listener, port_name, shared, midi_);
    } catch (const std::exception& e) {
        return fail(mtc_input_error::connect(e.what()));
    }

    std::optional<Result<std::string>> status;
    {
        std::unique_lock lock(shared->mutex);
        shared->wake.wait_for(lock, status_timeout_, [&] { return shared->status || shared->ended; });
        status = shared->status;
    }
    if (!status) {
        // A late listener must never deliver: it finds its flag clear, closes
        // whatever it opened and ends on its own; the process joins it.
        shared->stop();
        util::adopt_late_thread(std::move(thread));
        return fail(mtc_input_error::connect(mtc_input_error::kNoStatus));
    }
    if (!*status) {
        shared->stop();
        thread.join();
        return fail(std::move(status->error()));
    }
    return std::unique_ptr<MtcInputListenerHandle>(
        std::make_unique<MidixListenerHandle>(std::move(**status), std::move(shared), std::move(thread)));
}

}  // namespace tiberlin::timecode
