#include "outputs/midi/midi_sender.hpp"

#include <fmt/format.h>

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

void MidiSender::keep(std::string_view port, Connection connection) {
    std::lock_guard lock(mutex_);
    auto [it, added] = connections_.try_emplace(std::string(port));
    std::swap(it->second, connection);  // one another caller stored meanwhile closes with `connection`
    unreachable_.erase(std::string(port));
}

Result<void> MidiSender::connect_and_send(std::string_view port, std::span<const std::uint8_t> bytes) {
    auto connection = connect_midi_output(*system_, port);
    if (!connection) return fail(std::move(connection.error()));
    if (auto sent = (*connection)->send(bytes); !sent) return fail(fmt::format("MIDI send error: {}", sent.error()));
    keep(port, std::move(*connection));
    return {};
}

Result<void> MidiSender::send_feedback(const MidiOutputMessage& m) {
    const auto bytes = message_bytes(m);
    if (!bytes) return fail(bytes.error());

    Connection dropped;  // closed after the lock is released
    {
        std::lock_guard lock(mutex_);
        if (auto kept = send_kept(m.port, *bytes, dropped)) return std::move(*kept);
    }
    return connect_and_send(m.port, *bytes);
}

Result<void> MidiSender::send_without_waiting(const MidiOutputMessage& m) {
    const auto bytes = message_bytes(m);
    if (!bytes) return fail(bytes.error());

    Connection dropped;  // closed after the lock is released
    {
        std::lock_guard lock(mutex_);
        if (auto kept = send_kept(m.port, *bytes, dropped)) return std::move(*kept);
        if (auto failed = unreachable_.find(m.port); failed != unreachable_.end()) {
            Unreachable& port = failed->second;
            if (!port.retrying && std::chrono::steady_clock::now() - port.tried_at >= kRetryInterval) {
                port.retrying = true;
                retry_wanted_.push_back(m.port);
                if (!retry_thread_.joinable())
                    retry_thread_ = std::jthread([this](const std::stop_token& stop) { retry_connects(stop); });
                retry_changed_.notify_one();
            }
            return fail(port.error);
        }
    }
    auto connection = connect_midi_output(*system_, m.port);
    if (!connection) {
        std::lock_guard lock(mutex_);
        unreachable_[m.port] = Unreachable{connection.error(), std::chrono::steady_clock::now()};
        return fail(std::move(connection.error()));
    }
    if (auto sent = (*connection)->send(*bytes); !sent) return fail(fmt::format("MIDI send error: {}", sent.error()));
    keep(m.port, std::move(*connection));
    return {};
}

void MidiSender::retry_connects(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!retry_changed_.wait(lock, stop, [&] { return !retry_wanted_.empty(); })) return;
        const std::string port = std::move(retry_wanted_.back());
        retry_wanted_.pop_back();
        lock.unlock();
        auto connection = connect_midi_output(*system_, port);
        if (connection) {
            keep(port, std::move(*connection));
            lock.lock();
            continue;
        }
        lock.lock();
        unreachable_[port] = Unreachable{connection.error(), std::chrono::steady_clock::now()};
    }
}

std::size_t MidiSender::cached_connections() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

}  // namespace tiberlin::outputs::midi
