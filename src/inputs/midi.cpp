/*
 * Runs a MIDI input on a thread of its own and turns the messages it receives into inbox
 * candidates. `begin` launches the thread, which opens the port, reports the port name or an error
 * through a `ListenerStartReport`, and then holds the connection until its running flag is
 * cleared. `Pending::take` collects that report and, on success, moves the thread and the flag
 * into a `MidiInputListener`. Messages arrive in a callback that parses the bytes and passes the
 * result to the sink. The flag is shared by the owner, the thread and the callback, so clearing it
 * stops them all.
 */
#include "inputs/midi.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <system_error>

#include "diagnostics/logging.hpp"
#include "inputs/matcher.hpp"
#include "platform/midi/midi_system.hpp"
#include "util/joiner.hpp"

namespace tiberlin::inputs {

namespace {

using namespace std::chrono_literals;
namespace pm = platform::midi;

constexpr std::string_view kMidiLogTarget = "tiberlin::inputs::midi";
constexpr std::string_view kConnectionName = "lumatrel-midi-in";
// The longest the holding thread sleeps before it looks at the running flag again, and so part of
// what joining a listener can cost.
constexpr auto kIdleStep = 100ms;
// What a port whose name cannot be read is listed as, before its place.
constexpr std::string_view kUnnamedPort = "port-";

// Owned by the open connection; every callback gets it.
struct CallbackContext {
    std::string source;
    std::optional<std::string> profile_id;
    // The same flag the listener's owner clears, not a copy of its value.
    std::shared_ptr<std::atomic<bool>> running;
    std::mutex sink_mutex;  // serialises callbacks; held across the sink
    CandidateSink sink;
};

Result<std::unique_ptr<pm::MidiInputClient>> make_client(pm::MidiSystem* midi) {
    if (!midi) return fail("no MIDI system in this build");
    return midi->create_input_client(kMidiInputClientName);
}

// Opens the port and waits while running; the error text when it cannot.
Result<void> open_and_hold(pm::MidiSystem* midi, const std::optional<std::string>& input_id,
                           const std::optional<std::string>& profile_id, const std::shared_ptr<std::atomic<bool>>& running,
                           CandidateSink sink, ListenerStartReport& status) {
    auto client = make_client(midi);
    if (!client) return fail(fmt::format("MIDI input init error: {}", client.error()));
    if (!input_id || input_id->empty()) return fail("Select a MIDI input device before enabling MIDI.");

    std::optional<std::size_t> chosen;
    std::string port_name;
    const std::size_t count = (*client)->port_count();
    // The loop ends at the first match, before `port_name` can be overwritten, so it still holds
    // the chosen port's name afterwards.
    for (std::size_t i = 0; i < count && !chosen; ++i) {
        port_name = (*client)->listed_port_name(i, kUnnamedPort);
        // Either the listed name or the id is accepted. The id is built from the name and the
        // port's place, just as `list_input_endpoints` builds it, so an id taken from that list is
        // found while the ports keep their order.
        if (port_name == *input_id || triggers::MidiEndpointInfo::sanitized_id(port_name, i) == *input_id) chosen = i;
    }
    if (!chosen) return fail(fmt::format("MIDI input port '{}' not found", *input_id));

    // The callback holds a share of the context, so its strings, flag and sink live as long as the
    // connection keeps the callback.
    auto context = std::shared_ptr<CallbackContext>(
        new CallbackContext{port_name, profile_id, running, {}, std::move(sink)});
    // Each message is stamped with its arrival as the MIDI system tells it:
    // a callback held up by a full queue reads the next ones late.
    const auto receive = [context](std::span<const std::uint8_t> bytes, std::chrono::nanoseconds waited) {
        // Once the flag is clear, messages are dropped before any parsing.
        if (!context->running->load(std::memory_order_acquire)) return;
        auto candidate = parse_midi_bytes(bytes, context->source, context->profile_id, context->sink.clock());
        if (!candidate) return;
        // Taken only after parsing, which works on local values and fields that do not change; the
        // sink is what needs one caller at a time.
        std::lock_guard lock(context->sink_mutex);
        context->sink(std::move(*candidate), *context->running, waited);
    };
    auto connection = (*client)->connect(*chosen, kConnectionName, receive);
    if (!connection) return fail(fmt::format("MIDI input connect error: {}", connection.error()));

    // Reported only once the connection is open, so a successful `take` always means an open port.
    // The context already has its own copy of the name.
    status.set(std::move(port_name));
    while (running->load(std::memory_order_acquire)) std::this_thread::sleep_for(kIdleStep);
    // The flag is already clear: a callback waiting in the queue gives up, so
    // closing does not wait on it for long.
    connection->reset();
    // An ordinary stop counts as success, so the caller reports and logs nothing further.
    return {};
}

void run_midi_listener(std::shared_ptr<pm::MidiSystem> midi, std::optional<std::string> input_id,
                       std::optional<std::string> profile_id, std::shared_ptr<std::atomic<bool>> running,
                       CandidateSink sink, std::shared_ptr<ListenerStartReport> status) {
    auto outcome = open_and_hold(midi.get(), input_id, profile_id, running, std::move(sink), *status);
    if (!outcome) {
        // Reaches the waiting side only if nothing was reported before. The error is copied
        // because the log line below still needs it.
        status->set(fail(outcome.error()));
        diagnostics::logger(kMidiLogTarget)->warn("MIDI input listener error: {}", outcome.error());
    }
}

}  // namespace

void ListenerStartReport::wait_until(std::chrono::steady_clock::time_point deadline,
                                     const std::stop_token& stop) const {
    std::unique_lock lock(mutex_);
    // The condition is `reported_` and not `status_`, because `take` empties `status_`: a wait
    // that begins after the outcome was taken still returns at once.
    changed_.wait_until(lock, stop, deadline, [this] { return reported_; });
}

void ListenerStartReport::set(Result<std::string> status) {
    {
        std::lock_guard lock(mutex_);
        // The first report wins; a later one is ignored.
        if (reported_) return;
        status_ = std::move(status);
        reported_ = true;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    changed_.notify_all();
}

Result<std::unique_ptr<MidiInputListener::Pending>> MidiInputListener::begin(std::shared_ptr<pm::MidiSystem> midi,
                                                                             std::optional<std::string> input_id,
                                                                             std::optional<std::string> profile_id,
                                                                             CandidateSink sink) {
    std::unique_ptr<Pending> pending(new Pending());
    // Copies stay here because the originals move into the thread; the manager compares them with
    // the configuration to see whether this start is still wanted.
    pending->input_id_ = input_id;
    pending->profile_id_ = profile_id;
    pending->running_ = std::make_shared<std::atomic<bool>>(true);
    pending->report_ = std::make_shared<ListenerStartReport>();
    try {
        // The thread gets shares of the flag, the report and the MIDI system, so it can outlive
        // the `Pending` that launched it.
        pending->thread_ = std::thread(run_midi_listener, std::move(midi), std::move(input_id), std::move(profile_id),
                                       pending->running_, std::move(sink), pending->report_);
    } catch (const std::system_error& e) {
        return fail(fmt::format("MIDI input listener thread could not start: {}", e.what()));
    }
    return pending;
}

std::optional<Result<MidiInputListener::Started>> MidiInputListener::Pending::take() {
    std::optional<Result<std::string>> status;
    {
        std::lock_guard lock(report_->mutex_);
        // Empty both before the thread has reported and after the outcome was taken, so a second
        // call finds nothing.
        if (!report_->status_) return std::nullopt;
        status = std::move(report_->status_);
        report_->status_.reset();
    }
    if (!*status) {
        thread_.join();  // it ends right after reporting
        return Result<Started>(fail(std::move(status->error())));
    }
    std::unique_ptr<MidiInputListener> listener(new MidiInputListener());
    listener->input_id_ = input_id_;
    listener->profile_id_ = profile_id_;
    // Moving the flag out leaves the one in `Pending` null, and its destructor then has nothing to
    // clear; a copy would let it stop the listener just started.
    listener->running_ = std::move(running_);
    listener->thread_ = std::move(thread_);
    return Result<Started>(Started{std::move(listener), std::move(status->value())});
}

MidiInputListener::Pending::~Pending() {
    // The thread ends by itself once it sees the flag (after the call it is
    // in returns), and the process joins it before it ends.
    if (running_) running_->store(false, std::memory_order_release);
    // Not joined here, since the thread may be inside a MIDI system call that does not return for
    // a long time.
    util::adopt_late_thread(std::move(thread_));
}

MidiInputListener::~MidiInputListener() {
    // Must come before the join: the holding loop ends only when it sees the flag clear, so the
    // join would otherwise never return.
    if (running_) running_->store(false, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

std::vector<triggers::MidiEndpointInfo> MidiInputListener::list_input_endpoints(pm::MidiSystem* midi) {
    std::vector<triggers::MidiEndpointInfo> endpoints;
    auto client = make_client(midi);
    // A client that cannot be created gives the same empty list as a system without ports.
    if (!client) return endpoints;
    const std::size_t count = (*client)->port_count();
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = (*client)->listed_port_name(i, kUnnamedPort);
        // The id is built before `text` is moved into the entry.
        std::string id = triggers::MidiEndpointInfo::sanitized_id(text, i);
        endpoints.push_back(triggers::MidiEndpointInfo{std::move(id), std::move(text)});
    }
    return endpoints;
}

std::optional<triggers::TriggerInboxCandidate> parse_midi_bytes(std::span<const std::uint8_t> bytes,
                                                                std::string_view source,
                                                                const std::optional<std::string>& profile_id,
                                                                const util::Clock& clock) {
    // Two bytes are enough for a program change, such as C0 05; anything shorter carries no data
    // byte.
    if (bytes.size() < 2) return std::nullopt;
    std::uint8_t status = bytes[0];
    const std::optional<std::uint8_t> d2 = bytes.size() >= 3 ? std::optional<std::uint8_t>(bytes[2]) : std::nullopt;
    const std::uint8_t channel_bits = status & 0x0F;
    std::string_view type;
    std::uint8_t data1 = bytes[1];
    std::uint8_t data2 = 0;
    switch (status & 0xF0) {
        case 0x80:
            type = "note_off";
            data2 = d2.value_or(0);
            break;
        case 0x90:
            // A note-on with velocity 0 is a note-off by MIDI convention, and one without a
            // velocity byte is treated alike. The status is rewritten to agree: 93 3C 00 becomes a
            // note_off with status 83 on channel 4.
            if (d2 && *d2 != 0) {
                type = "note_on";
                data2 = *d2;
            } else {
                type = "note_off";
                status = static_cast<std::uint8_t>(0x80 | channel_bits);
            }
            break;
        case 0xB0:
            type = "control_change";
            data2 = d2.value_or(0);
            break;
        case 0xC0:
            type = "program_change";
            break;
        case 0xE0:
            type = "pitch_bend";
            // The fine byte is dropped, so that every position of the wheel has the same identity:
            // E0 25 40 gives data1 0 and data2 64.
            data1 = 0;
            data2 = d2.value_or(0);
            break;
        default:  // pressure, system messages, data bytes
            return std::nullopt;
    }
    // Channels are 0 to 15 on the wire and 1 to 16 from here on.
    const auto channel = static_cast<std::uint8_t>(channel_bits + 1);

    CandidateIdentity identity;
    identity.protocol = triggers::TriggerInputProtocol::midi;
    identity.address = std::string(type);
    identity.channel = channel;
    identity.data1 = data1;

    triggers::TriggerInboxCandidate candidate;
    // The scope is the profile id when there is one, else the port name, so without a profile the
    // same note from two ports gets two ids. Velocity and controller value are not part of the
    // identity: a note struck softly or hard keeps one id.
    candidate.candidate_id = compute_candidate_id(identity, profile_id ? profile_id : std::string(source));
    candidate.received_at = util::now_time_text(clock);
    candidate.protocol = triggers::TriggerInputProtocol::midi;
    candidate.display_name = fmt::format("{} Ch{} {}", type, channel, data1);
    candidate.source_address = std::string(source);
    candidate.profile_id = profile_id;
    candidate.channel = channel;
    candidate.message_type = std::string(type);
    // A program change gets no value summary; its number is already in the display name as data1.
    if (type == "note_on" || type == "note_off") {
        candidate.note = fmt::format("Note {}", data1);
        candidate.value_summary = fmt::format("velocity {}", data2);
    } else if (type == "control_change" || type == "pitch_bend") {
        candidate.value_summary = fmt::format("value {}", data2);
    }
    // The status is in hex and the data bytes are in decimal: 93 3C 64 reads "status=93 data1=60
    // data2=100".
    candidate.payload_summary = fmt::format("status={:02X} data1={} data2={}", status, data1, data2);
    candidate.reason = "Unmapped MIDI message received. Approve to create a trigger mapping.";
    return candidate;
}

}  // namespace tiberlin::inputs
