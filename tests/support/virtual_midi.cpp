/*
 * Simulates a MIDI system in memory: tests add and remove ports, inject failures and deliver
 * bytes, while the code under test works through the ordinary client, connection and watch
 * interfaces. All of these objects share one `State`, whose mutex guards the port list and
 * counters. Each input callback and each setup watch also has a slot with a mutex of its own.
 * Callbacks run under their slot's mutex but with the state mutex free, so they may query the
 * system. Closing marks the slot first and then unlinks it from the state, never holding both
 * mutexes at once.
 */
#include "tests/support/virtual_midi.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace tiberlin::platform::midi {

// A named namespace, not an anonymous one: `VirtualMidiSystem::State` holds
// these, and a class with external linkage must not hold internal types.
namespace virtual_ports {

// One open input connection's callback. Its own lock serialises deliveries
// and lets closing wait for a delivery in progress.
struct InputSlot {
    std::mutex mutex;
    MidiInputCallback callback;
    // Guarded by this slot's mutex. `deliver` works from a copied list that can still name a slot
    // after it was unlinked, and this flag is what stops a late callback.
    bool closed = false;
};

// The counterpart of `InputSlot` for setup changes. Its mutex is held during the callback, so a
// callback must not destroy its own watch or add or remove ports: both would lock this mutex again
// on the same thread.
struct WatchSlot {
    std::mutex mutex;
    MidiSetupCallback callback;
    bool closed = false;
};

struct Port {
    VirtualMidiSystem::PortId id = 0;
    std::string name;
    bool is_source = false;
    bool name_readable = true;
    // While set, each connect to this port is refused with this text; connections already open are
    // not touched.
    std::optional<std::string> connect_error;
    std::optional<std::string> send_error;
    std::vector<std::vector<std::uint8_t>> received;
    // Only grows, whereas `open_connections` falls again as connections are destroyed.
    std::size_t connections_made = 0;
    std::size_t open_connections = 0;
    std::string last_connection_name;
    std::vector<std::shared_ptr<InputSlot>> inputs;
};

}  // namespace virtual_ports

using virtual_ports::InputSlot;
using virtual_ports::Port;
using virtual_ports::WatchSlot;

struct VirtualMidiSystem::State {
    mutable std::mutex mutex;
    std::vector<Port> ports;  // sources and destinations, in the order added
    // Ids are handed out once and not reused, so a connection that outlives its port finds nothing
    // instead of reaching a newer port.
    PortId next_id = 1;
    std::optional<std::string> unavailable;
    std::size_t clients_created = 0;
    std::string last_client_name;
    std::vector<std::thread::id> output_client_threads;
    std::vector<std::shared_ptr<WatchSlot>> watches;
    std::size_t output_port_counts = 0;
    // Keyed by the number of the `port_count` call, counted over all output clients of this system
    // together.
    std::map<std::size_t, std::function<void()>> output_count_actions;

    // With the lock held.
    Port* find(PortId id) {
        // The pointer leads into the `ports` vector, so adding or erasing a port can invalidate
        // it; use it only while the lock is still held.
        auto it = std::find_if(ports.begin(), ports.end(), [id](const Port& p) { return p.id == id; });
        return it == ports.end() ? nullptr : &*it;
    }
    // Client indexes count within one direction only. With destination A, source B and destination
    // C added in that order, `listed(false)` is A, C, so C has index 1; once A is removed, C moves
    // to index 0.
    std::vector<Port*> listed(bool sources) {
        std::vector<Port*> result;
        for (auto& port : ports) {
            if (port.is_source == sources) result.push_back(&port);
        }
        return result;
    }

    // Call this with the state mutex free, since it locks that mutex itself to copy the list. The
    // callbacks then run without it, so they can count or name ports. Each open watch gets both
    // codes back to back under its slot's mutex, so notifications from two threads do not
    // interleave within one watch.
    void notify(std::uint32_t first, std::uint32_t second) {
        std::vector<std::shared_ptr<WatchSlot>> targets;
        {
            std::lock_guard lock(mutex);
            targets = watches;
        }
        for (const auto& slot : targets) {
            std::lock_guard lock(slot->mutex);
            if (slot->closed) continue;
            slot->callback(first);
            slot->callback(second);
        }
    }
};

namespace {

using State = VirtualMidiSystem::State;

// Takes the state lock itself, unlike `open_listed`. A port with an unreadable name still occupies
// its index, so the indexes of the ports after it do not shift.
Result<std::string> listed_name(State& state, bool sources, std::size_t index) {
    std::lock_guard lock(state.mutex);
    const auto ports = state.listed(sources);
    if (index >= ports.size()) return fail(fmt::format("MIDI port {} does not exist", index));
    if (!ports[index]->name_readable) return fail(fmt::format("MIDI port {} has no readable name", index));
    return ports[index]->name;
}

// With the lock held: the port at `index` of the list, counted as connected.
Result<VirtualMidiSystem::PortId> open_listed(State& state, bool sources, std::size_t index,
                                              std::string_view connection_name) {
    const auto ports = state.listed(sources);
    if (index >= ports.size()) return fail(fmt::format("MIDI port {} does not exist", index));
    Port& port = *ports[index];
    // The checks come before the counters, so a refused connect leaves `connections_made` and the
    // last connection name as they were.
    if (port.connect_error) return fail(*port.connect_error);
    ++port.connections_made;
    ++port.open_connections;
    port.last_connection_name = std::string(connection_name);
    return port.id;
}

void close_port_connection(State& state, VirtualMidiSystem::PortId id) {
    std::lock_guard lock(state.mutex);
    // The port may have been removed while the connection was open; its counters went with it and
    // there is nothing to lower.
    if (Port* port = state.find(id)) --port->open_connections;
}

class VirtualOutputConnection final : public MidiOutputConnection {
public:
    VirtualOutputConnection(std::shared_ptr<State> state, VirtualMidiSystem::PortId port)
        : state_(std::move(state)), port_(port) {}
    ~VirtualOutputConnection() override { close_port_connection(*state_, port_); }

    Result<void> send(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(state_->mutex);
        Port* port = state_->find(port_);
        if (port == nullptr) return fail("MIDI destination is gone");
        // Looked up at each send, so an error set after connecting takes effect on the next
        // message. A refused message is not added to `received`.
        if (port->send_error) return fail(*port->send_error);
        port->received.emplace_back(bytes.begin(), bytes.end());
        return {};
    }

private:
    std::shared_ptr<State> state_;
    VirtualMidiSystem::PortId port_;
};

class VirtualInputConnection final : public MidiInputConnection {
public:
    VirtualInputConnection(std::shared_ptr<State> state, VirtualMidiSystem::PortId port,
                           std::shared_ptr<InputSlot> slot)
        : state_(std::move(state)), port_(port), slot_(std::move(slot)) {}
    // Once this returns, the callback does not run again. The slot's mutex is released before the
    // state's is taken: a running callback holds the slot and may be waiting for the state, so
    // taking them nested the other way round could deadlock. The callback must not destroy its own
    // connection, because the mutex it runs under is not recursive.
    ~VirtualInputConnection() override {
        {
            std::lock_guard lock(slot_->mutex);  // waits for a delivery in progress
            slot_->closed = true;
        }
        std::lock_guard lock(state_->mutex);
        if (Port* port = state_->find(port_)) {
            std::erase(port->inputs, slot_);
            --port->open_connections;
        }
    }

private:
    std::shared_ptr<State> state_;
    VirtualMidiSystem::PortId port_;
    std::shared_ptr<InputSlot> slot_;
};

class VirtualOutputClient final : public MidiOutputClient {
public:
    explicit VirtualOutputClient(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::size_t port_count() override {
        // A client that has connected lists no ports, and such a call does not advance the shared
        // call number.
        if (spent_) return 0;
        std::function<void()> action;
        {
            std::lock_guard lock(state_->mutex);
            const std::size_t call = ++state_->output_port_counts;
            if (auto it = state_->output_count_actions.find(call); it != state_->output_count_actions.end()) {
                // Moved out and erased, so each action runs once. It runs after the lock is
                // released, which lets it add or remove ports, and before the count is taken. With
                // two destinations and a removal set for call 2, the first call answers 2 and the
                // second answers 1.
                action = std::move(it->second);
                state_->output_count_actions.erase(it);
            }
        }
        if (action) action();
        std::lock_guard lock(state_->mutex);
        return state_->listed(false).size();
    }

    Result<std::string> port_name_bytes(std::size_t index) override {
        if (spent_) return fail("MIDI client is already connected");
        return listed_name(*state_, false, index);
    }

    Result<std::unique_ptr<MidiOutputConnection>> connect(std::size_t index,
                                                          std::string_view connection_name) override {
        if (spent_) return fail("MIDI client is already connected");
        std::lock_guard lock(state_->mutex);
        auto id = open_listed(*state_, false, index, connection_name);
        if (!id) return fail(std::move(id.error()));
        // Set only on success, so after a refused connect the same client can list ports and try
        // again.
        spent_ = true;
        return std::unique_ptr<MidiOutputConnection>(std::make_unique<VirtualOutputConnection>(state_, *id));
    }

private:
    std::shared_ptr<State> state_;
    bool spent_ = false;
};

class VirtualInputClient final : public MidiInputClient {
public:
    explicit VirtualInputClient(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::size_t port_count() override {
        if (spent_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->listed(true).size();
    }

    Result<std::string> port_name_bytes(std::size_t index) override {
        if (spent_) return fail("MIDI client is already connected");
        return listed_name(*state_, true, index);
    }

    Result<std::unique_ptr<MidiInputConnection>> connect(std::size_t index, std::string_view connection_name,
                                                         MidiInputCallback callback) override {
        if (spent_) return fail("MIDI client is already connected");
        std::lock_guard lock(state_->mutex);
        auto id = open_listed(*state_, true, index, connection_name);
        if (!id) return fail(std::move(id.error()));
        auto slot = std::make_shared<InputSlot>();
        slot->callback = std::move(callback);
        // The lookup cannot fail, as the lock has been held since `open_listed` found the port.
        // The callback is stored before the slot becomes visible to `deliver`.
        state_->find(*id)->inputs.push_back(slot);
        spent_ = true;
        return std::unique_ptr<MidiInputConnection>(
            std::make_unique<VirtualInputConnection>(state_, *id, std::move(slot)));
    }

private:
    std::shared_ptr<State> state_;
    bool spent_ = false;
};

class VirtualSetupWatch final : public MidiSetupWatch {
public:
    VirtualSetupWatch(std::shared_ptr<State> state, std::shared_ptr<WatchSlot> slot)
        : state_(std::move(state)), slot_(std::move(slot)) {}
    // Closes in the same two steps as an input connection: marking the slot waits for a
    // notification in progress, and only then is it unlinked. `notify` may still hold a copy of
    // the slot and skips it by the flag.
    ~VirtualSetupWatch() override {
        {
            std::lock_guard lock(slot_->mutex);
            slot_->closed = true;
        }
        std::lock_guard lock(state_->mutex);
        std::erase(state_->watches, slot_);
    }

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<WatchSlot> slot_;
};

// With the lock held: counts one client, or says why there is none.
Result<void> admit_client(State& state, std::string_view client_name) {
    // A refused client is not counted and leaves the last client name unchanged.
    if (state.unavailable) return fail(*state.unavailable);
    ++state.clients_created;
    state.last_client_name = std::string(client_name);
    return {};
}

}  // namespace

VirtualMidiSystem::VirtualMidiSystem() : state_(std::make_shared<State>()) {}
// Clients, connections and watches own the state jointly with this object, so those still alive
// keep working after it is gone.
VirtualMidiSystem::~VirtualMidiSystem() = default;

namespace {

VirtualMidiSystem::PortId add_port(VirtualMidiSystem::State& state, std::string name, bool is_source) {
    VirtualMidiSystem::PortId id = 0;
    {
        std::lock_guard lock(state.mutex);
        id = state.next_id++;
        Port port;
        port.id = id;
        port.name = std::move(name);
        port.is_source = is_source;
        state.ports.push_back(std::move(port));
    }
    // Sent after the lock's scope ends, because `notify` takes the same mutex. Watchers can
    // already list the new port at this point, before the caller has its id.
    state.notify(kMidiObjectAdded, kMidiSetupChanged);
    return id;
}

}  // namespace

VirtualMidiSystem::PortId VirtualMidiSystem::add_destination(std::string name) {
    return add_port(*state_, std::move(name), false);
}

VirtualMidiSystem::PortId VirtualMidiSystem::add_source(std::string name) {
    return add_port(*state_, std::move(name), true);
}

void VirtualMidiSystem::remove_port(PortId port) {
    std::vector<std::shared_ptr<InputSlot>> orphans;  // closed outside the lock
    {
        std::lock_guard lock(state_->mutex);
        auto it =
            std::find_if(state_->ports.begin(), state_->ports.end(), [port](const Port& p) { return p.id == port; });
        // An unknown or already removed id changes nothing and sends no notification.
        if (it == state_->ports.end()) return;
        // Taken out before the erase destroys the port. Locking each slot below waits for a
        // delivery in progress, so an input callback must not remove the source it is being called
        // for.
        orphans = std::move(it->inputs);
        state_->ports.erase(it);
    }
    for (const auto& slot : orphans) {
        std::lock_guard lock(slot->mutex);
        slot->closed = true;
    }
    state_->notify(kMidiObjectRemoved, kMidiSetupChanged);
}

void VirtualMidiSystem::set_name_readable(PortId port, bool readable) {
    std::lock_guard lock(state_->mutex);
    if (Port* p = state_->find(port)) p->name_readable = readable;
}

void VirtualMidiSystem::set_unavailable(std::optional<std::string> error) {
    // Checked only when a client or watch is created; those that exist carry on. An empty optional
    // makes creation succeed again.
    std::lock_guard lock(state_->mutex);
    state_->unavailable = std::move(error);
}

void VirtualMidiSystem::fail_connects(PortId port, std::optional<std::string> error) {
    std::lock_guard lock(state_->mutex);
    if (Port* p = state_->find(port)) p->connect_error = std::move(error);
}

void VirtualMidiSystem::fail_sends(PortId destination, std::optional<std::string> error) {
    std::lock_guard lock(state_->mutex);
    if (Port* p = state_->find(destination)) p->send_error = std::move(error);
}

void VirtualMidiSystem::before_output_port_count(std::size_t nth_call, std::function<void()> action) {
    std::lock_guard lock(state_->mutex);
    // A second action for the same number replaces the first. Numbering starts at 1, and an action
    // for a call that has already happened does not run.
    state_->output_count_actions[nth_call] = std::move(action);
}

std::vector<std::vector<std::uint8_t>> VirtualMidiSystem::received(PortId destination) const {
    std::lock_guard lock(state_->mutex);
    const Port* port = state_->find(destination);
    // Answers a copy, so the caller can inspect it while further sends arrive. An unknown id gives
    // the same empty list as a port that received nothing.
    return port == nullptr ? std::vector<std::vector<std::uint8_t>>{} : port->received;
}

// Calls the callbacks on the calling thread, one after another, and passes `waited` on unchanged.
// The result counts callbacks actually run: if one of two copied slots closes before its turn, the
// answer is 1. Destinations hold no input slots, so delivering to one gives 0.
std::size_t VirtualMidiSystem::deliver(PortId source, std::span<const std::uint8_t> bytes,
                                      std::chrono::nanoseconds waited) {
    std::vector<std::shared_ptr<InputSlot>> targets;
    {
        std::lock_guard lock(state_->mutex);
        Port* port = state_->find(source);
        if (port == nullptr) return 0;
        targets = port->inputs;
    }
    std::size_t delivered = 0;
    for (const auto& slot : targets) {
        std::lock_guard lock(slot->mutex);
        if (slot->closed) continue;
        slot->callback(bytes, waited);
        ++delivered;
    }
    return delivered;
}

std::size_t VirtualMidiSystem::connections_made(PortId port) const {
    std::lock_guard lock(state_->mutex);
    const Port* p = state_->find(port);
    return p == nullptr ? 0 : p->connections_made;
}

std::size_t VirtualMidiSystem::open_connections(PortId port) const {
    std::lock_guard lock(state_->mutex);
    const Port* p = state_->find(port);
    return p == nullptr ? 0 : p->open_connections;
}

std::size_t VirtualMidiSystem::clients_created() const {
    std::lock_guard lock(state_->mutex);
    return state_->clients_created;
}

std::vector<std::thread::id> VirtualMidiSystem::output_client_threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->output_client_threads;
}

std::string VirtualMidiSystem::last_client_name() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_client_name;
}

std::string VirtualMidiSystem::last_connection_name(PortId port) const {
    std::lock_guard lock(state_->mutex);
    const Port* p = state_->find(port);
    return p == nullptr ? std::string() : p->last_connection_name;
}

Result<std::unique_ptr<MidiOutputClient>> VirtualMidiSystem::create_output_client(std::string_view client_name) {
    std::lock_guard lock(state_->mutex);
    // Recorded before admission, so refused attempts appear here too, although `clients_created`
    // leaves them out.
    state_->output_client_threads.push_back(std::this_thread::get_id());
    if (auto admitted = admit_client(*state_, client_name); !admitted) return fail(std::move(admitted.error()));
    return std::unique_ptr<MidiOutputClient>(std::make_unique<VirtualOutputClient>(state_));
}

Result<std::unique_ptr<MidiInputClient>> VirtualMidiSystem::create_input_client(std::string_view client_name) {
    std::lock_guard lock(state_->mutex);
    if (auto admitted = admit_client(*state_, client_name); !admitted) return fail(std::move(admitted.error()));
    return std::unique_ptr<MidiInputClient>(std::make_unique<VirtualInputClient>(state_));
}

Result<std::unique_ptr<MidiSetupWatch>> VirtualMidiSystem::watch_setup(std::string_view client_name,
                                                                       MidiSetupCallback on_change) {
    std::lock_guard lock(state_->mutex);
    if (auto admitted = admit_client(*state_, client_name); !admitted) return fail(std::move(admitted.error()));
    auto slot = std::make_shared<WatchSlot>();
    slot->callback = std::move(on_change);
    // The watch hears only of changes from here on; ports that already exist are not announced to
    // it.
    state_->watches.push_back(slot);
    return std::unique_ptr<MidiSetupWatch>(std::make_unique<VirtualSetupWatch>(state_, std::move(slot)));
}

}  // namespace tiberlin::platform::midi
