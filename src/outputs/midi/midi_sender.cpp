#include "outputs/midi/midi_sender.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "outputs/midi/midi_send.hpp"

namespace tiberlin::outputs::midi {

namespace {

constexpr auto kRetryInterval = std::chrono::seconds(1);

// The message's bytes, once its fields are checked.
Result<std::vector<std::uint8_t>> message_bytes(const MidiOutputMessage& m) {
    if (auto valid =
            validate_midi_config(m.message_type, m.channel, m.note, m.velocity, m.controller, m.value, m.program);
        !valid) {
        return fail(valid.error());
    }
    return encode_midi_message(m.message_type, m.channel, m.note, m.velocity, m.controller, m.value, m.program);
}

}  // namespace

MidiSender::MidiSender(std::shared_ptr<platform::midi::MidiSystem> system) : system_(std::move(system)) {}

MidiSender::~MidiSender() {
    if (!retry_thread_.joinable()) return;
    retry_thread_.request_stop();
    retry_thread_.join();
}

Result<void> MidiSender::send_message(std::string_view port, MidiMessageType type, std::uint8_t channel,
                                      std::uint8_t note, std::uint8_t velocity, std::uint8_t controller,
                                      std::uint8_t value, std::uint8_t program) {
    return send_feedback(
        MidiOutputMessage{std::string(port), type, channel, note, velocity, controller, value, program});
}

std::optional<Result<void>> MidiSender::send_kept(std::string_view port, std::span<const std::uint8_t> bytes,
                                                  Connection& dropped) {
    auto it = connections_.find(port);
    if (it == connections_.end()) return std::nullopt;
    auto sent = it->second->send(bytes);
    if (sent) return Result<void>{};
    dropped = std::move(it->second);
    connections_.erase(it);
    return Result<void>(fail(fmt::format("MIDI send error: {}", sent.error())));
}

Result<void> MidiSender::send_or_open(const MidiOutputMessage& m, bool fail_while_unreachable) {
    const auto bytes = message_bytes(m);
    if (!bytes) return fail(bytes.error());

    Connection dropped;  // closed after the lock is released
    std::unique_lock lock(mutex_);
    for (;;) {
        if (auto kept = send_kept(m.port, *bytes, dropped)) return std::move(*kept);
        if (fail_while_unreachable) {
            if (auto failed = unreachable_.find(m.port); failed != unreachable_.end()) {
                Unreachable& port = failed->second;
                if (!port.retrying && Clock::now() - port.tried_at >= kRetryInterval) ask_to_open(m.port);
                return fail(port.error);
            }
        }
        auto under_way = openings_.find(m.port);
        if (under_way == openings_.end()) return open_and_send(lock, m.port, *bytes, fail_while_unreachable);

        // A second open would send on a connection of its own, and storing
        // one of the two closes the other, maybe before the MIDI server's
        // next cycle carried its message: the one open is waited for.
        const std::shared_ptr<const Opening> opening = under_way->second;
        ++waiting_for_open_;
        opened_.wait(lock, [&] { return opening->done; });
        --waiting_for_open_;
        if (opening->error) {
            if (fail_while_unreachable) unreachable_[m.port] = Unreachable{*opening->error, Clock::now()};
            return fail(*opening->error);
        }
        // Opened: its connection is kept now, unless its first send failed
        // and dropped it (then this send opens the port anew).
    }
}

Result<void> MidiSender::open_and_send(std::unique_lock<std::mutex>& lock, std::string_view port,
                                       std::span<const std::uint8_t> bytes, bool remember_failure) {
    const auto opening = std::make_shared<Opening>();
    const auto entry = openings_.emplace(std::string(port), opening).first;
    lock.unlock();
    auto connection = connect_midi_output(*system_, port);
    Result<void> sent;
    if (connection) {
        // The first message goes before the connection is shared, off the
        // lock as the open was.
        if (auto first = (*connection)->send(bytes); !first) {
            sent = fail(fmt::format("MIDI send error: {}", first.error()));
            connection->reset();
        }
    }
    lock.lock();
    openings_.erase(entry);
    opening->done = true;
    if (!connection) {
        opening->error = connection.error();
        if (remember_failure) unreachable_[std::string(port)] = Unreachable{connection.error(), Clock::now()};
    } else if (*connection) {
        connections_.emplace(std::string(port), std::move(*connection));
        unreachable_.erase(std::string(port));
    }
    // The thread passes over a port of the show while a send opens it: it
    // looks again when that open left the port without a connection.
    if (!connections_.contains(port) && std::ranges::binary_search(kept_open_, port)) {
        idle_ = false;
        retry_changed_.notify_one();
    }
    opened_.notify_all();
    idle_changed_.notify_all();
    if (!connection) return fail(std::move(connection.error()));
    return sent;
}

Result<void> MidiSender::send_feedback(const MidiOutputMessage& m) { return send_or_open(m, false); }

Result<void> MidiSender::send_without_waiting(const MidiOutputMessage& m) { return send_or_open(m, true); }

Result<void> MidiSender::send_if_open(const MidiOutputMessage& m) {
    const auto bytes = message_bytes(m);
    if (!bytes) return fail(bytes.error());

    Connection dropped;  // closed after the lock is released
    std::lock_guard lock(mutex_);
    if (auto kept = send_kept(m.port, *bytes, dropped)) {
        if (!*kept) ask_to_open(m.port);  // the dropped connection's port, opened anew
        return std::move(*kept);
    }
    if (auto failed = unreachable_.find(m.port); failed != unreachable_.end()) {
        Unreachable& port = failed->second;
        if (!port.retrying && Clock::now() - port.tried_at >= kRetryInterval) ask_to_open(m.port);
        return fail(port.error);
    }
    ask_to_open(m.port);
    return fail(fmt::format("MIDI output device '{}' is not open yet", m.port));
}

void MidiSender::keep_open(std::vector<std::string> ports) {
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    std::lock_guard lock(mutex_);
    if (ports == kept_open_) return;
    kept_open_ = std::move(ports);
    if (kept_open_.empty()) return;
    idle_ = false;
    start_thread();
    retry_changed_.notify_one();
}

void MidiSender::ask_to_open(const std::string& port) {
    if (openings_.contains(port) || std::find(retry_wanted_.begin(), retry_wanted_.end(), port) != retry_wanted_.end())
        return;
    if (auto failed = unreachable_.find(port); failed != unreachable_.end()) failed->second.retrying = true;
    retry_wanted_.push_back(port);
    idle_ = false;
    start_thread();
    retry_changed_.notify_one();
}

void MidiSender::start_thread() {
    if (!retry_thread_.joinable())
        retry_thread_ = std::jthread([this](const std::stop_token& stop) { open_ports(stop); });
}

std::optional<std::string> MidiSender::next_to_open(Clock::time_point now,
                                                    std::optional<Clock::time_point>& next_retry) {
    next_retry.reset();
    while (!retry_wanted_.empty()) {
        std::string port = std::move(retry_wanted_.front());
        retry_wanted_.erase(retry_wanted_.begin());
        if (!connections_.contains(port) && !openings_.contains(port)) return port;
        // Opened by a send meanwhile, or being opened: that open decides,
        // and a send may ask again.
        if (auto failed = unreachable_.find(port); failed != unreachable_.end()) failed->second.retrying = false;
    }
    for (const std::string& port : kept_open_) {
        if (connections_.contains(port) || openings_.contains(port)) continue;
        auto failed = unreachable_.find(port);
        if (failed == unreachable_.end()) return port;
        const Clock::time_point due = failed->second.tried_at + kRetryInterval;
        if (due <= now) return port;
        if (!next_retry || due < *next_retry) next_retry = due;
    }
    return std::nullopt;
}

void MidiSender::open_ports(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        std::optional<Clock::time_point> next_retry;
        std::optional<std::string> port = next_to_open(Clock::now(), next_retry);
        if (!port) {
            idle_ = true;
            idle_changed_.notify_all();
            // Woken by an ask or a new list of ports, or when a failed one is due.
            const auto work = [&] { return !idle_; };
            if (next_retry) {
                (void)retry_changed_.wait_until(lock, stop, *next_retry, work);
            } else {
                (void)retry_changed_.wait(lock, stop, work);
            }
            idle_ = false;
            continue;
        }
        const auto opening = std::make_shared<Opening>();
        const auto entry = openings_.emplace(*port, opening).first;
        lock.unlock();
        auto connection = connect_midi_output(*system_, *port);
        lock.lock();
        openings_.erase(entry);
        opening->done = true;
        if (connection) {
            connections_.emplace(*port, std::move(*connection));
            unreachable_.erase(*port);
        } else {
            opening->error = connection.error();
            unreachable_[*port] = Unreachable{std::move(connection.error()), Clock::now()};
        }
        opened_.notify_all();
    }
}

}  // namespace tiberlin::outputs::midi
