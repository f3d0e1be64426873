// The machine's MIDI through RtMidi: on Linux the ALSA sequencer and the
// JACK server, each where it is running, CoreMIDI on macOS.
//
// RtMidi reports errors by printing to standard error and throwing. Standard
// error carries our log, so every RtMidi object gets an error callback at
// once (which stops both), and each API is probed before RtMidi is asked for
// a client (the sequencer device, a JACK client of our own with libjack
// silenced): RtMidi's constructors print their complaints before a callback
// can be set, and the trigger input retries twice a second. An API that is
// missing is logged once, and again when it comes back.
//
// A client lists the ports of every available API in turn, ALSA's under
// their own names and JACK's with "JACK: " in front. JACK's are read
// through the process's one kept JACK client (platform/jack_server): a
// JACK client of RtMidi's is made only to connect a port.

#include <fcntl.h>
#include <fmt/format.h>
#if !defined(__APPLE__)
#include <jack/jack.h>
#endif
#include <pthread.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "diagnostics/logging.hpp"
#include "platform/jack_server.hpp"
#include "platform/midi/midi_arrivals.hpp"
#include "platform/midi/midi_ring.hpp"
#include "platform/midi/midi_system.hpp"
#include "util/doorbell.hpp"

namespace tiberlin::platform::midi {

namespace {

constexpr std::string_view kJackLabel = "JACK";

// One MIDI API: the text its ports' names begin with (none: as RtMidi
// names them).
struct MidiApi {
    RtMidi::Api api;
    std::string_view label;
    std::string_view display;  // in the log
};

#if defined(__APPLE__)
constexpr std::array kMidiApis{MidiApi{RtMidi::MACOSX_CORE, "", "CoreMIDI"}};
#else
constexpr std::array kMidiApis{MidiApi{RtMidi::LINUX_ALSA, "", "ALSA"}, MidiApi{RtMidi::UNIX_JACK, kJackLabel, "JACK"}};
constexpr const char* kSequencerDevice = "/dev/snd/seq";
#endif

constexpr std::string_view kLogTarget = "tiberlin::platform::midi";
// How long a new JACK output connection may take to reach the server's graph.
// A loaded server takes its time, and a message sent before the connection
// is there is lost; a live server shows it within a cycle or two.
constexpr auto kJackConnectionWait = std::chrono::milliseconds(1000);

// A JACK client refused by a running server is asked for this many times in
// all, the pause doubling from the first (about 150 ms at most).
constexpr int kJackClientAttempts = 4;
constexpr auto kJackClientRetryPause = std::chrono::milliseconds(20);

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

Result<void> probe_api(RtMidi::Api api) {
#if !defined(__APPLE__)
    if (api == RtMidi::UNIX_JACK) {
        // A loaded server turns a client away now and then although it
        // runs (its socket answers): it is asked again, briefly.
        auto pause = kJackClientRetryPause;
        for (int attempt = 1; !jack_server_running(); ++attempt) {
            if (!jack_answering()) return fail("JACK server not answering");
            if (attempt >= kJackClientAttempts || JackServerMark::current().empty())
                return fail("JACK server not running");
            std::this_thread::sleep_for(pause);
            pause *= 2;
        }
        return {};
    }
#endif
    (void)api;
    return sequencer_available();
}

bool compiled(RtMidi::Api api) {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// Whether the API can be used now; a change from what was last seen is
// logged, so that a machine without it says so once, not at every retry.
Result<void> api_available(std::size_t slot) {
    static std::array<std::atomic<int>, kMidiApis.size()> seen{};  // 0 unknown, 1 present, 2 missing
    const MidiApi& api = kMidiApis[slot];
    Result<void> available = compiled(api.api)
                                 ? probe_api(api.api)
                                 : Result<void>(fail(fmt::format("RtMidi was built without {}", api.display)));
    const int now = available ? 1 : 2;
    const int before = seen[slot].exchange(now);
    if (before != now) {
        if (!available) {
            diagnostics::logger(kLogTarget)->info("MIDI through {} unavailable: {}", api.display, available.error());
        } else if (before == 2) {
            diagnostics::logger(kLogTarget)->info("MIDI through {} available", api.display);
        }
    }
    return available;
}

// One RtMidi object with its error sink, kept together so that the sink
// outlives every report RtMidi can make into it. A JACK object remembers
// the server it joined: once that server is gone the object is kept for
// good instead of destroyed, as RtMidi's destructor closes its JACK client
// and libjack crashes closing a client whose server died.
template <class Rt>
struct Handle {
    Handle() = default;
    Handle(Handle&& other) noexcept = default;
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            release();
            sink = std::move(other.sink);
            rt = std::move(other.rt);
            joined = std::move(other.joined);
            no_client = other.no_client;
        }
        return *this;
    }
    ~Handle() { release(); }

    // Whether the JACK server this object (or entry) joined is gone.
    bool server_gone() const { return joined && !joined->still_running(); }

    // Keeps the object and its sink for good, never destroyed.
    void abandon() {
        drop_forever(std::move(rt));
        drop_forever(std::move(sink));
    }

    std::unique_ptr<ErrorSink> sink;
    std::unique_ptr<Rt> rt;                // destroyed before the sink it reports into
    std::optional<JackServerMark> joined;  // JACK's objects only
    // A JACK object whose client the server turned away: RtMidi would open
    // one again, unbounded, at every use, so it is made again or given up.
    bool no_client = false;

private:
    void release() {
        if (rt && server_gone()) abandon();
        if (rt && joined) {
            // Closing a JACK client waits on its server, which may not
            // answer: the call is bounded, and a call given up on keeps the
            // objects on its thread. One never started (JACK already known
            // not to answer, or given up before its turn) keeps them for
            // good, as does a server that went while the call waited.
            auto held = std::make_shared<Held>(std::move(rt), std::move(sink), *joined);
            if (!call_jack_bounded([held] {
                    held->started.store(true, std::memory_order_release);
                    if (!held->joined.still_running()) {
                        drop_forever(std::move(held->rt));
                        drop_forever(std::move(held->sink));
                        return;
                    }
                    held->rt.reset();
                    held->sink.reset();
                }) &&
                !held->started.load(std::memory_order_acquire)) {
                drop_forever(std::move(held->rt));
                drop_forever(std::move(held->sink));
            }
            return;
        }
        rt.reset();
        sink.reset();
    }

    struct Held {
        Held(std::unique_ptr<Rt> r, std::unique_ptr<ErrorSink> s, JackServerMark j)
            : rt(std::move(r)), sink(std::move(s)), joined(std::move(j)) {}
        std::unique_ptr<Rt> rt;
        std::unique_ptr<ErrorSink> sink;
        JackServerMark joined;
        std::atomic<bool> started{false};
    };
};

// Forgets an input's callback without asking libjack (a plain field in
// RtMidi), so that what the callback reaches can go while the object stays.
template <class Rt>
void forget_callback(Handle<Rt>& handle) {
    if constexpr (std::is_same_v<Rt, RtMidiIn>) {
        if (!handle.rt) return;
        try {
            handle.rt->cancelCallback();
        } catch (...) {
        }
    }
}

// Runs `use` on a JACK object under the JACK bound (other APIs' objects at
// once): RtMidi opens its client, registers, connects and closes its ports
// with calls that wait on the server. The object goes with the call and
// comes back when it returns in time; none when given up. A call given up
// on keeps the object on its thread; if it ever returns, JACK still counts
// as not answering there, so the object is kept for good rather than
// closed, and `keep` (what RtMidi's threads may reach through it: an
// input's callback target) with it, as its threads may run on.
template <class Rt, class Use>
auto with_jack_bound(Handle<Rt>& handle, Use use, std::shared_ptr<void> keep = {})
    -> std::optional<std::invoke_result_t<Use&, Handle<Rt>&>> {
    using Outcome = std::invoke_result_t<Use&, Handle<Rt>&>;
    if (!handle.joined) return use(handle);
    struct Lent {
        std::mutex mutex;
        Handle<Rt> handle;
        std::shared_ptr<void> keep;
        std::optional<Outcome> outcome;
        bool started = false;
        bool given_up = false;

        void keep_for_good() {
            handle.abandon();
            if (keep) drop_forever(std::make_unique<std::shared_ptr<void>>(std::move(keep)));
        }
    };
    auto lent = std::make_shared<Lent>();
    lent->handle = std::move(handle);
    lent->keep = std::move(keep);
    (void)call_jack_bounded([lent, use = std::move(use)]() mutable {
        {
            std::lock_guard lock(lent->mutex);
            if (lent->given_up) return;  // too late to start
            lent->started = true;
        }
        Outcome outcome = use(lent->handle);
        std::unique_lock lock(lent->mutex);
        if (!lent->given_up) {
            lent->outcome.emplace(std::move(outcome));
            return;
        }
        lent->keep_for_good();
    });
    std::lock_guard lock(lent->mutex);
    // A call that returned between the give-up and here is used all the same.
    if (!lent->outcome) {
        lent->given_up = true;
        // Never started (JACK already known not to answer): nothing is
        // inside the object, which is kept for good with the rest of that
        // server's.
        if (!lent->started) lent->keep_for_good();
        return std::nullopt;
    }
    handle = std::move(lent->handle);
    return std::move(*lent->outcome);
}

constexpr std::string_view kJackNotAnswering = "JACK server not answering";

template <class Rt>
Result<void> construct(Handle<Rt>& handle, RtMidi::Api api, const std::string& client_name) {
    try {
        handle.sink = std::make_unique<ErrorSink>();
        handle.rt = std::make_unique<Rt>(api, client_name);
        handle.rt->setErrorCallback(&ErrorSink::callback, handle.sink.get());
    } catch (const RtMidiError& error) {
        return fail(error.getMessage());
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return {};
}

// Whether a JACK object's client joined the server. RtMidi only warns when
// the server turns its client away, and asks again (warning again) on each
// use; a port count is such a use.
template <class Rt>
bool jack_client_joined(Handle<Rt>& handle) {
    try {
        (void)handle.rt->getPortCount();
    } catch (const std::exception&) {
        return false;
    }
    (void)handle.sink->take_error();
    return !handle.sink->take_warning();
}

// One object; a JACK one made under the JACK bound, with whether its client
// joined.
template <class Rt>
Result<Handle<Rt>> make_handle_once(RtMidi::Api api, std::string_view client_name) {
    Handle<Rt> handle;
#if !defined(__APPLE__)
    // Taken before the client joins: a server started in between counts as
    // gone, which keeps a client too many, never closes one too many.
    if (api == RtMidi::UNIX_JACK) handle.joined = JackServerMark::current();
#endif
    auto made = with_jack_bound(handle, [api, name = std::string(client_name)](Handle<Rt>& h) -> Result<void> {
        auto constructed = construct(h, api, name);
        if (constructed && h.joined) h.no_client = !jack_client_joined(h);
        return constructed;
    });
    if (!made) return fail(std::string(kJackNotAnswering));
    if (!*made) return fail(std::move(made->error()));
    return handle;
}

// A loaded JACK server turns a client away now and then although it is
// running: such a client is asked for again a few times, briefly, before
// the object is handed out without its client (it then lists no port).
template <class Rt>
Result<Handle<Rt>> make_handle(RtMidi::Api api, std::string_view client_name) {
    auto handle = make_handle_once<Rt>(api, client_name);
#if !defined(__APPLE__)
    if (api != RtMidi::UNIX_JACK) return handle;
    auto pause = kJackClientRetryPause;
    for (int attempt = 1; handle && handle->no_client && attempt < kJackClientAttempts; ++attempt) {
        std::this_thread::sleep_for(pause);
        pause *= 2;
        if (!handle->joined || !handle->joined->still_running()) break;  // gone, not busy
        handle = make_handle_once<Rt>(api, client_name);
    }
#endif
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

// The name of a port known to exist.
template <class Rt>
Result<std::string> port_name_at(Handle<Rt>& handle, std::size_t index) {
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

// `keep`: what RtMidi's threads may reach through the object (see
// with_jack_bound).
template <class Rt>
Result<void> open_port(Handle<Rt>& handle, std::size_t index, std::string_view connection_name,
                       std::shared_ptr<void> keep = {}) {
    if (!handle.rt) return fail("MIDI client is already connected");
    auto opened = with_jack_bound(
        handle,
        [port = static_cast<unsigned>(index), name = std::string(connection_name)](Handle<Rt>& h) {
            try {
                h.rt->openPort(port, name);
            } catch (const std::exception& error) {
                return Result<void>(fail(error.what()));
            }
            if (auto error = h.sink->take_error()) return Result<void>(fail(std::move(*error)));
            return Result<void>{};
        },
        std::move(keep));
    if (!opened) return fail(std::string(kJackNotAnswering));
    if (!*opened) return std::move(*opened);
    if (!handle.rt->isPortOpen()) return fail(fmt::format("MIDI port {} could not be opened", index));
    return {};
}

// Closes a connection's port (an input's callback forgotten after it); a
// JACK port is unregistered under the JACK bound. Objects of a server that
// went away are kept instead, their callback forgotten.
template <class Rt>
void close_connection(Handle<Rt>& handle, std::shared_ptr<void> keep = {}) {
    if (handle.server_gone()) {
        // No cycle runs without the server, and RtMidi forgets the
        // callback without asking libjack: what the callback reaches goes
        // as always (the engine's event sender, say, must end).
        forget_callback(handle);
        handle.abandon();
        return;
    }
    (void)with_jack_bound(
        handle,
        [](Handle<Rt>& h) {
            // Asked again in the call's turn: the server may have gone
            // meanwhile (the object is then kept when it goes).
            if (!h.server_gone()) {
                try {
                    h.rt->closePort();  // joins RtMidi's ALSA input thread
                } catch (...) {
                }
            }
            forget_callback(h);
            return true;
        },
        std::move(keep));
}

// One client's entries, one per available API, in the APIs' order, with
// the label of each. A JACK entry holds no RtMidi object until it connects
// a port: RtMidi would open a JACK client of its own just to list, and
// closing one can leave libjack's process-wide lock held for good (see
// jack_lister). Its ports are read through the kept lister instead, with
// the same libjack call RtMidi makes, so they are numbered as RtMidi will.
template <class Rt>
struct ApiHandle {
    std::string_view label;
    Handle<Rt> handle;                    // a JACK entry's: only the server it joined
    std::vector<std::string> jack_ports;  // a JACK entry's, as last counted
};

template <class Rt>
using ApiHandles = std::vector<ApiHandle<Rt>>;

template <class Rt>
Result<Handle<Rt>> make_entry(RtMidi::Api api, std::string_view client_name) {
#if !defined(__APPLE__)
    if (api == RtMidi::UNIX_JACK) {
        Handle<Rt> entry;
        entry.joined = JackServerMark::current();
        return entry;
    }
#endif
    return make_handle<Rt>(api, client_name);
}

// The ports an entry lists now; a JACK entry's names are kept for the reads
// of their names that follow.
template <class Rt>
std::size_t count_ports(ApiHandle<Rt>& entry) {
    if (entry.label != kJackLabel) return count_ports(entry.handle);
    entry.jack_ports.clear();
#if !defined(__APPLE__)
    // An input reads the server's MIDI sources, an output its destinations.
    constexpr unsigned long kDirection = std::is_same_v<Rt, RtMidiIn> ? JackPortIsOutput : JackPortIsInput;
    jack_client_t* lister = jack_lister();
    const char** ports =
        lister != nullptr ? jack_get_ports(lister, nullptr, JACK_DEFAULT_MIDI_TYPE, kDirection) : nullptr;
    if (ports != nullptr) {
        for (const char** port = ports; *port != nullptr; ++port) entry.jack_ports.emplace_back(*port);
        jack_free(static_cast<void*>(ports));
    }
#endif
    return entry.jack_ports.size();
}

// The name of a port just counted.
template <class Rt>
Result<std::string> port_name_at(ApiHandle<Rt>& entry, std::size_t index) {
    if (entry.label != kJackLabel) return port_name_at(entry.handle, index);
    return entry.jack_ports.at(index);
}

// A client on every API that is available now; the reasons of all when none
// is.
template <class Rt>
Result<ApiHandles<Rt>> make_handles(std::string_view client_name) {
    ApiHandles<Rt> handles;
    std::string reasons;
    for (std::size_t slot = 0; slot < kMidiApis.size(); ++slot) {
        auto available = api_available(slot);
        auto handle = available ? make_entry<Rt>(kMidiApis[slot].api, client_name)
                                : Result<Handle<Rt>>(fail(std::move(available.error())));
        if (!handle) {
            if (!reasons.empty()) reasons += "; ";
            reasons += handle.error();
            continue;
        }
        handles.push_back(ApiHandle<Rt>{kMidiApis[slot].label, std::move(*handle), {}});
    }
    if (handles.empty()) return fail(std::move(reasons));
    return handles;
}

// Adds a client on every API that is missing from `handles` and is
// available now, in the APIs' order; whether any was added.
template <class Rt>
bool add_returned_apis(ApiHandles<Rt>& handles, std::string_view client_name) {
    bool added = false;
    for (std::size_t slot = 0; slot < kMidiApis.size(); ++slot) {
        const MidiApi& api = kMidiApis[slot];
        const auto of_api = [&api](const ApiHandle<Rt>& handle) { return handle.label == api.label; };
        if (std::any_of(handles.begin(), handles.end(), of_api)) continue;
        if (!api_available(slot)) continue;
        auto handle = make_entry<Rt>(api.api, client_name);
        if (!handle) continue;
        // Before the first handle of a later API.
        auto at = std::find_if(handles.begin(), handles.end(), [&](const ApiHandle<Rt>& other) {
            for (std::size_t later = slot + 1; later < kMidiApis.size(); ++later) {
                if (other.label == kMidiApis[later].label) return true;
            }
            return false;
        });
        handles.insert(at, ApiHandle<Rt>{api.label, std::move(*handle), {}});
        added = true;
    }
    return added;
}

// Which API's object holds the client's port `index`, and its index there.
template <class Rt>
std::optional<std::pair<ApiHandle<Rt>*, std::size_t>> locate(ApiHandles<Rt>& handles, std::size_t index) {
    for (auto& handle : handles) {
        const std::size_t count = count_ports(handle);
        if (index < count) return std::make_pair(&handle, index);
        index -= count;
    }
    return std::nullopt;
}

template <class Rt>
std::size_t count_all(ApiHandles<Rt>& handles) {
    std::size_t count = 0;
    for (auto& handle : handles) count += count_ports(handle);
    return count;
}

template <class Rt>
Result<std::string> read_any_port_name(ApiHandles<Rt>& handles, std::size_t index) {
    if (handles.empty()) return fail("MIDI client is already connected");
    auto found = locate(handles, index);
    if (!found) return fail(fmt::format("MIDI port {} does not exist", index));
    auto name = port_name_at(*found->first, found->second);
    if (!name || found->first->label.empty()) return name;
    return fmt::format("{}: {}", found->first->label, *name);
}

// Hands over the object that holds port `index` (a JACK one made now),
// with the port's index in that object; the client is spent either way.
template <class Rt>
Result<std::pair<Handle<Rt>, std::size_t>> take_port(ApiHandles<Rt>& handles, std::size_t index,
                                                     std::string_view client_name) {
    if (handles.empty()) return fail("MIDI client is already connected");
    auto found = locate(handles, index);
    if (!found) {
        handles.clear();
        return fail(fmt::format("MIDI port {} does not exist", index));
    }
    std::pair<Handle<Rt>, std::size_t> taken{std::move(found->first->handle), found->second};
    const bool jack = found->first->label == kJackLabel;
    handles.clear();
    if (jack) {
        auto made = make_handle<Rt>(RtMidi::UNIX_JACK, client_name);
        if (!made) return fail(std::move(made.error()));
        if (made->no_client) return fail("JACK server turned the MIDI client away");
        taken.first = std::move(*made);
    }
    return taken;
}

class RtOutputConnection final : public MidiOutputConnection {
public:
    explicit RtOutputConnection(Handle<RtMidiOut> handle) : handle_(std::move(handle)) {}
    ~RtOutputConnection() override { close_connection(handle_); }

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

// Held while a JACK output connection is made and waited for (see connect).
std::mutex jack_output_connects;

class RtOutputClient final : public MidiOutputClient {
public:
    RtOutputClient(ApiHandles<RtMidiOut> handles, std::string_view client_name)
        : handles_(std::move(handles)), client_name_(client_name) {}

    std::size_t port_count() override { return count_all(handles_); }
    Result<std::string> port_name_bytes(std::size_t index) override { return read_any_port_name(handles_, index); }

    Result<std::unique_ptr<MidiOutputConnection>> connect(std::size_t index,
                                                          std::string_view connection_name) override {
        // A JACK connection reaches the server's graph a cycle or more after
        // it is made: the first message, sent at once, would be lost.
        // The watch counts the destination's connections, so two of ours
        // made at once (a send ahead of the sender's thread opening the same
        // port) would each take the other's for its own: one at a time.
        std::unique_lock<std::mutex> one_at_a_time;
        std::optional<JackConnectionWatch> watch;
        if (auto found = locate(handles_, index); found && found->first->label == kJackLabel) {
            if (auto name = port_name_at(*found->first, found->second)) {
                one_at_a_time = std::unique_lock(jack_output_connects);
                watch.emplace(*name);
            }
        }
        auto taken = take_port(handles_, index, client_name_);
        if (!taken) return fail(std::move(taken.error()));
        auto& [handle, port] = *taken;
        if (auto opened = open_port(handle, port, connection_name); !opened) return fail(std::move(opened.error()));
        if (watch) watch->wait_for_new(kJackConnectionWait);
        return std::unique_ptr<MidiOutputConnection>(std::make_unique<RtOutputConnection>(std::move(handle)));
    }

private:
    ApiHandles<RtMidiOut> handles_;
    std::string client_name_;
};

// How long the delivery thread waits for the next message before it
// counts a run of dropped messages as over and logs it; idle, it sleeps
// until a message or its stop rings.
constexpr auto kDropBurstEnd = std::chrono::milliseconds(250);
constexpr auto kDeliveryIdle = std::chrono::hours(1);

// What RtMidi's input thread calls into; lives as long as the connection,
// and as long as a call given up on that may still let a message through.
// That thread is JACK's real-time one for a JACK port, whose cycle the
// whole server's graph waits for: it only stamps and copies each message
// into the ring and rings the bell, and the connection's delivery thread
// hands it to the receiver, who may take locks or wait.
class InputTarget {
public:
    InputTarget() : ring_(kInputRingBytes, kLargestInputMessage) {}

    static void trampoline(double since_previous, std::vector<unsigned char>* message, void* user) {
        if (message == nullptr || message->empty()) return;
        auto* target = static_cast<InputTarget*>(user);
        target->inside_.fetch_add(1);
        if (target->open_.load()) {
            // RtMidi calls from one thread per connection.
            const auto now = std::chrono::steady_clock::now();
            const auto arrived = now - target->arrivals_.waited(since_previous, now);
            (void)target->ring_.put(std::span<const std::uint8_t>(*message), arrived);
            target->bell_.ring();
        }
        target->inside_.fetch_sub(1);
    }

    // Lets no message in any more, once one on its way is in.
    void cut() {
        open_.store(false);
        while (inside_.load() != 0) std::this_thread::yield();
    }

    MidiRing& ring() { return ring_; }
    util::Doorbell& bell() { return bell_; }

private:
    MidiRing ring_;
    util::Doorbell bell_;
    MidiArrivals arrivals_;
    std::atomic<int> inside_{0};
    std::atomic<bool> open_{true};
};

// The delivery thread: hands each message the target took in to the
// receiver, in order, with how long ago it arrived, until it is stopped.
// Messages dropped are logged once their run is over.
void deliver(std::stop_token stop, std::shared_ptr<InputTarget> target, MidiInputCallback callback,
             std::string connection_name) {
    pthread_setname_np(pthread_self(), "midi-in");
    util::Doorbell& bell = target->bell();
    const std::stop_callback wake(stop, [&bell] { bell.ring(); });
    const auto hand_over = [&callback](std::span<const std::uint8_t> message, MidiRing::TimePoint arrived) {
        try {
            callback(message, std::chrono::steady_clock::now() - arrived);
        } catch (...) {
            // An exception must not end the thread.
        }
    };
    MidiRing::Dropped unreported;
    for (;;) {
        const auto ticket = bell.ticket();
        while (!stop.stop_requested() && target->ring().take_one(hand_over)) {
        }
        if (stop.stop_requested()) return;
        const MidiRing::Dropped dropped = target->ring().take_dropped();
        if (dropped.any()) {
            unreported += dropped;
        } else if (unreported.any()) {
            std::string text;
            if (unreported.full != 0)
                text = fmt::format("{} messages dropped while its receiver was behind", unreported.full);
            if (unreported.too_large != 0) {
                text += fmt::format("{}{} messages over {} bytes dropped", text.empty() ? "" : "; ",
                                    unreported.too_large, kLargestInputMessage);
            }
            diagnostics::logger(kLogTarget)->warn("MIDI input {}: {}", connection_name, text);
            unreported = {};
        }
        (void)bell.wait(ticket, unreported.any() ? kDropBurstEnd : kDeliveryIdle);
    }
}

class RtInputConnection final : public MidiInputConnection {
public:
    RtInputConnection(Handle<RtMidiIn> handle, std::shared_ptr<InputTarget> target, std::jthread delivery)
        : target_(std::move(target)), handle_(std::move(handle)), delivery_(std::move(delivery)) {}
    ~RtInputConnection() override {
        // No callback after this: the receiver's last one is through.
        delivery_ = std::jthread();
        close_connection(handle_, target_);
        // An object kept for good (its server gone, or its close given up
        // on) may still call into the target: it stays, cut off here.
        if (!handle_.rt) target_->cut();
    }

private:
    std::shared_ptr<InputTarget> target_;  // destroyed after the handle
    Handle<RtMidiIn> handle_;
    std::jthread delivery_;
};

class RtInputClient final : public MidiInputClient {
public:
    RtInputClient(ApiHandles<RtMidiIn> handles, std::string_view client_name)
        : handles_(std::move(handles)), client_name_(client_name) {}

    std::size_t port_count() override { return count_all(handles_); }
    Result<std::string> port_name_bytes(std::size_t index) override { return read_any_port_name(handles_, index); }

    Result<std::unique_ptr<MidiInputConnection>> connect(std::size_t index, std::string_view connection_name,
                                                         MidiInputCallback callback) override {
        auto taken = take_port(handles_, index, client_name_);
        if (!taken) return fail(std::move(taken.error()));
        auto& [handle, port] = *taken;
        auto target = std::make_shared<InputTarget>();
        std::jthread delivery;
        try {
            delivery = std::jthread(deliver, target, std::move(callback), std::string(connection_name));
        } catch (const std::system_error& error) {
            return fail(fmt::format("MIDI input delivery thread could not start: {}", error.what()));
        }
        try {
            handle.rt->ignoreTypes(false, false, false);
            handle.rt->setCallback(&InputTarget::trampoline, target.get());
        } catch (const std::exception& error) {
            return fail(error.what());
        }
        if (auto opened = open_port(handle, port, connection_name, target); !opened) {
            forget_callback(handle);
            target->cut();  // an open given up on keeps the object and the target
            return fail(std::move(opened.error()));
        }
        return std::unique_ptr<MidiInputConnection>(
            std::make_unique<RtInputConnection>(std::move(handle), std::move(target), std::move(delivery)));
    }

private:
    ApiHandles<RtMidiIn> handles_;
    std::string client_name_;
};

// RtMidi has no setup notifications: compare the port lists periodically and
// report a change as "setup changed".
class RtSetupWatch final : public MidiSetupWatch {
public:
    RtSetupWatch(std::string client_name, MidiSetupCallback on_change)
        : client_name_(std::move(client_name)), on_change_(std::move(on_change)) {
        look_for_apis();
        last_ = snapshot();
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~RtSetupWatch() override {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    // An API that was missing (no sequencer yet, a JACK server started
    // later) is looked for again on every poll; its ports then join the list.
    // The clients of a JACK server that went away are let go first (kept,
    // not closed): the server may come back, and its ports with it. So are
    // objects the server turned away, to be made again.
    void look_for_apis() {
        std::erase_if(in_, [](const ApiHandle<RtMidiIn>& h) { return h.handle.server_gone(); });
        std::erase_if(out_, [](const ApiHandle<RtMidiOut>& h) { return h.handle.server_gone(); });
        add_returned_apis(in_, client_name_);
        add_returned_apis(out_, client_name_);
    }

    std::vector<std::string> snapshot() {
        std::vector<std::string> names;
        append_names(in_, "in:", names);
        append_names(out_, "out:", names);
        return names;
    }

    // Each entry's ports, counted once. A JACK server is asked whether it
    // still runs right before its ports are read: libjack crashes reading
    // through a client whose server died, and the server may have gone
    // since look_for_apis let go of the dead ones.
    template <class Rt>
    static void append_names(ApiHandles<Rt>& handles, std::string_view direction, std::vector<std::string>& names) {
        for (ApiHandle<Rt>& api : handles) {
            if (api.handle.server_gone()) continue;
            for (std::size_t i = 0, n = count_ports(api); i < n; ++i) {
                std::string name = port_name_at(api, i).value_or("");
                names.push_back(api.label.empty() ? fmt::format("{}{}", direction, name)
                                                  : fmt::format("{}{}: {}", direction, api.label, name));
            }
        }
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
            look_for_apis();
            auto now = snapshot();
            if (now == last_) continue;
            last_ = std::move(now);
            try {
                on_change_(kMidiSetupChanged);
            } catch (...) {
            }
        }
    }

    std::string client_name_;
    ApiHandles<RtMidiIn> in_;
    ApiHandles<RtMidiOut> out_;
    MidiSetupCallback on_change_;
    std::vector<std::string> last_;
    std::jthread thread_;  // last: stopped before the rest goes
};

class RtMidiSystem final : public MidiSystem {
public:
    std::string name() const override {
#if defined(__APPLE__)
        return "CoreMIDI";
#else
        return "ALSA sequencer and JACK";
#endif
    }

    Result<std::unique_ptr<MidiOutputClient>> create_output_client(std::string_view client_name) override {
        auto handles = make_handles<RtMidiOut>(client_name);
        if (!handles) return fail(std::move(handles.error()));
        return std::unique_ptr<MidiOutputClient>(std::make_unique<RtOutputClient>(std::move(*handles), client_name));
    }

    Result<std::unique_ptr<MidiInputClient>> create_input_client(std::string_view client_name) override {
        auto handles = make_handles<RtMidiIn>(client_name);
        if (!handles) return fail(std::move(handles.error()));
        return std::unique_ptr<MidiInputClient>(std::make_unique<RtInputClient>(std::move(*handles), client_name));
    }

    Result<std::unique_ptr<MidiSetupWatch>> watch_setup(std::string_view client_name,
                                                        MidiSetupCallback on_change) override {
        // Made even when no API is there yet: the watch waits for one.
        try {
            return std::unique_ptr<MidiSetupWatch>(
                std::make_unique<RtSetupWatch>(std::string(client_name), std::move(on_change)));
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
