// The machine's MIDI through RtMidi: ALSA sequencer on Linux, CoreMIDI on
// macOS.
//
// RtMidi reports errors by printing to standard error and throwing. Standard
// error carries our log, so every RtMidi object gets an error callback at
// once (which stops both), and on Linux the sequencer device is probed before
// RtMidi is asked for a client: without it RtMidi and ALSA would print their
// complaints on every attempt, and the trigger input retries twice a second.

#include <fcntl.h>
#include <fmt/format.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/midi/midi_system.hpp"

namespace tiberlin::platform::midi {

namespace {

#if defined(__APPLE__)
constexpr RtMidi::Api kApi = RtMidi::MACOSX_CORE;
#else
constexpr RtMidi::Api kApi = RtMidi::LINUX_ALSA;
constexpr const char* kSequencerDevice = "/dev/snd/seq";
#endif

// How often the setup watch compares the port lists.
constexpr auto kSetupPollInterval = std::chrono::milliseconds(500);

// Collects what RtMidi reports through its error callback. RtMidi's input
// thread can report too, hence the lock.
class ErrorSink {
public:
    static void callback(RtMidiError::Type type, const std::string& text, void* user) {
        auto* sink = static_cast<ErrorSink*>(user);
        std::lock_guard lock(sink->mutex_);
        if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) {
            sink->warning_ = text;
        } else {
            sink->error_ = text;
        }
    }

    // The error raised since the last call, if any (warnings do not count).
    std::optional<std::string> take_error() {
        std::lock_guard lock(mutex_);
        return std::exchange(error_, std::nullopt);
    }
    std::optional<std::string> take_warning() {
        std::lock_guard lock(mutex_);
        return std::exchange(warning_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<std::string> error_;
    std::optional<std::string> warning_;
};

Result<void> sequencer_available() {
#if defined(__APPLE__)
    return {};
#else
    const int fd = ::open(kSequencerDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(
            fmt::format("ALSA sequencer unavailable: {}: {}", kSequencerDevice, std::system_category().message(errno)));
    }
    ::close(fd);
    return {};
#endif
}

// One RtMidi object with its error sink, kept together so that the sink
// outlives every report RtMidi can make into it.
template <class Rt>
struct Handle {
    std::unique_ptr<ErrorSink> sink;
    std::unique_ptr<Rt> rt;  // declared last: destroyed before the sink it reports into
};

template <class Rt>
Result<Handle<Rt>> make_handle(std::string_view client_name) {
    if (auto available = sequencer_available(); !available) return fail(std::move(available.error()));
    Handle<Rt> handle;
    try {
        handle.sink = std::make_unique<ErrorSink>();
        handle.rt = std::make_unique<Rt>(kApi, std::string(client_name));
        handle.rt->setErrorCallback(&ErrorSink::callback, handle.sink.get());
    } catch (const RtMidiError& error) {
        return fail(error.getMessage());
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return handle;
}

template <class Rt>
std::size_t count_ports(Handle<Rt>& handle) {
    if (!handle.rt) return 0;
    try {
        const unsigned count = handle.rt->getPortCount();
        (void)handle.sink->take_error();
        return count;
    } catch (const std::exception&) {
        return 0;
    }
}

template <class Rt>
Result<std::string> read_port_name(Handle<Rt>& handle, std::size_t index) {
    if (!handle.rt) return fail("MIDI client is already connected");
    if (index >= count_ports(handle)) return fail(fmt::format("MIDI port {} does not exist", index));
    try {
        std::string name = handle.rt->getPortName(static_cast<unsigned>(index));
        auto warning = handle.sink->take_warning();
        auto error = handle.sink->take_error();
        if (error) return fail(std::move(*error));
        if (name.empty()) return fail(warning.value_or(fmt::format("MIDI port {} has no readable name", index)));
        return name;
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

template <class Rt>
Result<void> open_port(Handle<Rt>& handle, std::size_t index, std::string_view connection_name) {
    if (!handle.rt) return fail("MIDI client is already connected");
    try {
        handle.rt->openPort(static_cast<unsigned>(index), std::string(connection_name));
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    if (auto error = handle.sink->take_error()) return fail(std::move(*error));
    if (!handle.rt->isPortOpen()) return fail(fmt::format("MIDI port {} could not be opened", index));
    return {};
}

class RtOutputConnection final : public MidiOutputConnection {
public:
    explicit RtOutputConnection(Handle<RtMidiOut> handle) : handle_(std::move(handle)) {}
    ~RtOutputConnection() override {
        try {
            handle_.rt->closePort();
        } catch (...) {
        }
    }

    Result<void> send(std::span<const std::uint8_t> bytes) override {
        try {
            handle_.rt->sendMessage(bytes.data(), bytes.size());
        } catch (const std::exception& error) {
            return fail(error.what());
        }
        if (auto error = handle_.sink->take_error()) return fail(std::move(*error));
        return {};
    }

private:
    Handle<RtMidiOut> handle_;
};

class RtOutputClient final : public MidiOutputClient {
public:
    explicit RtOutputClient(Handle<RtMidiOut> handle) : handle_(std::move(handle)) {}

    std::size_t port_count() override { return count_ports(handle_); }
    Result<std::string> port_name_bytes(std::size_t index) override { return read_port_name(handle_, index); }

    Result<std::unique_ptr<MidiOutputConnection>> connect(std::size_t index,
                                                          std::string_view connection_name) override {
        if (auto opened = open_port(handle_, index, connection_name); !opened) return fail(std::move(opened.error()));
        return std::unique_ptr<MidiOutputConnection>(std::make_unique<RtOutputConnection>(std::move(handle_)));
    }

private:
    Handle<RtMidiOut> handle_;
};

// What RtMidi's input thread calls into; lives as long as the connection.
struct InputTarget {
    MidiInputCallback callback;

    static void trampoline(double /*delta*/, std::vector<unsigned char>* message, void* user) {
        if (message == nullptr || message->empty()) return;
        try {
            static_cast<InputTarget*>(user)->callback(std::span<const std::uint8_t>(*message));
        } catch (...) {
            // An exception must not unwind into RtMidi's thread.
        }
    }
};

class RtInputConnection final : public MidiInputConnection {
public:
    RtInputConnection(Handle<RtMidiIn> handle, std::unique_ptr<InputTarget> target)
        : target_(std::move(target)), handle_(std::move(handle)) {}
    ~RtInputConnection() override {
        try {
            handle_.rt->closePort();  // joins RtMidi's input thread
            handle_.rt->cancelCallback();
        } catch (...) {
        }
    }

private:
    std::unique_ptr<InputTarget> target_;  // destroyed after the handle
    Handle<RtMidiIn> handle_;
};

class RtInputClient final : public MidiInputClient {
public:
    explicit RtInputClient(Handle<RtMidiIn> handle) : handle_(std::move(handle)) {}

    std::size_t port_count() override { return count_ports(handle_); }
    Result<std::string> port_name_bytes(std::size_t index) override { return read_port_name(handle_, index); }

    Result<std::unique_ptr<MidiInputConnection>> connect(std::size_t index, std::string_view connection_name,
                                                         MidiInputCallback callback) override {
        if (!handle_.rt) return fail("MIDI client is already connected");
        auto target = std::make_unique<InputTarget>(InputTarget{std::move(callback)});
        try {
            handle_.rt->ignoreTypes(false, false, false);
            handle_.rt->setCallback(&InputTarget::trampoline, target.get());
        } catch (const std::exception& error) {
            return fail(error.what());
        }
        if (auto opened = open_port(handle_, index, connection_name); !opened) {
            try {
                handle_.rt->cancelCallback();
            } catch (...) {
            }
            return fail(std::move(opened.error()));
        }
        return std::unique_ptr<MidiInputConnection>(
            std::make_unique<RtInputConnection>(std::move(handle_), std::move(target)));
    }

private:
    Handle<RtMidiIn> handle_;
};

// RtMidi has no setup notifications: compare the port lists periodically and
// report a change as "setup changed".
class RtSetupWatch final : public MidiSetupWatch {
public:
    RtSetupWatch(Handle<RtMidiIn> in, Handle<RtMidiOut> out, MidiSetupCallback on_change)
        : in_(std::move(in)), out_(std::move(out)), on_change_(std::move(on_change)) {
        last_ = snapshot();
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~RtSetupWatch() override {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::vector<std::string> snapshot() {
        std::vector<std::string> names;
        for (std::size_t i = 0, n = count_ports(in_); i < n; ++i) {
            names.push_back("in:" + read_port_name(in_, i).value_or(""));
        }
        for (std::size_t i = 0, n = count_ports(out_); i < n; ++i) {
            names.push_back("out:" + read_port_name(out_, i).value_or(""));
        }
        return names;
    }

    void run(std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                (void)wake.wait_for(lock, stop, kSetupPollInterval, [] { return false; });
                if (stop.stop_requested()) return;
            }
            auto now = snapshot();
            if (now == last_) continue;
            last_ = std::move(now);
            try {
                on_change_(kMidiSetupChanged);
            } catch (...) {
            }
        }
    }

    Handle<RtMidiIn> in_;
    Handle<RtMidiOut> out_;
    MidiSetupCallback on_change_;
    std::vector<std::string> last_;
    std::jthread thread_;  // last: stopped before the rest goes
};

class RtMidiSystem final : public MidiSystem {
public:
    Result<std::unique_ptr<MidiOutputClient>> create_output_client(std::string_view client_name) override {
        auto handle = make_handle<RtMidiOut>(client_name);
        if (!handle) return fail(std::move(handle.error()));
        return std::unique_ptr<MidiOutputClient>(std::make_unique<RtOutputClient>(std::move(*handle)));
    }

    Result<std::unique_ptr<MidiInputClient>> create_input_client(std::string_view client_name) override {
        auto handle = make_handle<RtMidiIn>(client_name);
        if (!handle) return fail(std::move(handle.error()));
        return std::unique_ptr<MidiInputClient>(std::make_unique<RtInputClient>(std::move(*handle)));
    }

    Result<std::unique_ptr<MidiSetupWatch>> watch_setup(std::string_view client_name,
                                                        MidiSetupCallback on_change) override {
        auto in = make_handle<RtMidiIn>(client_name);
        if (!in) return fail(std::move(in.error()));
        auto out = make_handle<RtMidiOut>(client_name);
        if (!out) return fail(std::move(out.error()));
        try {
            return std::unique_ptr<MidiSetupWatch>(
                std::make_unique<RtSetupWatch>(std::move(*in), std::move(*out), std::move(on_change)));
        } catch (const std::system_error& error) {
            return fail(fmt::format("MIDI setup watch thread could not start: {}", error.what()));
        }
    }
};

}  // namespace

std::shared_ptr<MidiSystem> system_midi() {
    static const std::shared_ptr<MidiSystem> system = std::make_shared<RtMidiSystem>();
    return system;
}

}  // namespace tiberlin::platform::midi
