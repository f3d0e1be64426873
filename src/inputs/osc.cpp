#include "inputs/osc.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <system_error>
#include <type_traits>

#include "inputs/matcher.hpp"
#include "inputs/ports_let_go.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "outputs/osc/osc_packet.hpp"
#include "outputs/osc/socket_address.hpp"
#include "util/mono_time.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "util/wakeup.hpp"

namespace tiberlin::inputs {

namespace osc = outputs::osc;

namespace {

// Set on the socket as before; the thread waits in poll, woken by a stop.
constexpr auto kReceiveTimeout = std::chrono::milliseconds(200);

// How long ago the kernel took the datagram in, from its receive stamp;
// zero without one. A listener that runs late (a loaded machine) must not
// make two presses a moment apart look like one message sent twice.
std::chrono::nanoseconds time_since_arrival(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec arrived{};
        std::memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto waited =
            std::chrono::seconds(now.tv_sec - arrived.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - arrived.tv_nsec);
        // The wall clock may have been set meanwhile: such a stamp says nothing.
        if (waited < std::chrono::nanoseconds::zero() || waited > std::chrono::seconds(10)) return {};
        return waited;
    }
    return {};
}

// An IPv4 or IPv6 literal with the port; no names are resolved.
std::optional<osc::SocketAddress> parse_ip_literal(const std::string& text, std::uint16_t port) {
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        return osc::SocketAddress::from(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        return osc::SocketAddress::from(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    }
    return std::nullopt;
}

std::string fixed3(double value) { return fmt::format("{:.3f}", value); }

// The first numeric argument, held to 0..1; none without one (or NaN).
std::optional<double> first_number(const std::vector<osc::OscType>& arguments) {
    for (const auto& argument : arguments) {
        const std::optional<double> number = std::visit(
            [](const auto& v) -> std::optional<double> {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::int32_t> || std::is_same_v<V, std::int64_t> ||
                              std::is_same_v<V, float> || std::is_same_v<V, double>) {
                    return static_cast<double>(v);
                } else {
                    return std::nullopt;
                }
            },
            argument.value);
        if (!number) continue;
        if (std::isnan(*number)) return std::nullopt;
        return std::clamp(*number, 0.0, 1.0);
    }
    return std::nullopt;
}

void receive_loop(int fd, CandidateSink sink, std::string bind_address, std::optional<std::string> remote_host,
                  std::optional<std::string> profile_id, std::shared_ptr<std::atomic<bool>> running,
                  std::shared_ptr<const util::Wakeup> stop_wake) {
    util::UniqueFd socket(fd);
    // Asked for here, not where the listener starts (with the engine lock
    // held): the first socket to ask switches the kernel's stamping on,
    // which can take milliseconds. Without stamps a datagram counts as
    // arriving when it is read.
    const int stamped = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &stamped, sizeof stamped);
    std::array<std::uint8_t, kOscReceiveBuffer> buffer{};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
    std::chrono::nanoseconds waited{};
    util::MonoTime read_at{};
    // A bundle's later messages go after its earlier ones, which may have
    // waited for room in the queue: each keeps the datagram's arrival.
    const auto emit = [&](triggers::TriggerInboxCandidate candidate) {
        sink(std::move(candidate), *running, waited + (sink.clock().now_mono() - read_at));
    };
    // The stop is waited for beside the datagrams: it is asked for with the
    // engine lock held, which must not wait out a receive time-out.
    std::array<pollfd, 2> waits{pollfd{fd, POLLIN, 0}, pollfd{stop_wake->fd(), POLLIN, 0}};
    while (running->load(std::memory_order_acquire)) {
        if (::poll(waits.data(), waits.size(), -1) <= 0) continue;  // a signal
        if (waits[1].revents != 0) break;
        sockaddr_storage from{};
        iovec into{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &into;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // A longer datagram is cut to the buffer; its rest is discarded. One
        // found bad after the poll leaves nothing to read: no wait for it.
        const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
        if (got < 0) continue;
        waited = time_since_arrival(message);
        read_at = sink.clock().now_mono();
        const auto sender = osc::SocketAddress::from(reinterpret_cast<const sockaddr*>(&from), message.msg_namelen);
        if (remote_host && sender.ip_text() != *remote_host) continue;
        // Addresses and strings that are not UTF-8 are made text here, once.
        auto packet = osc::decode_packet(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)),
                                         osc::OscText::lossy);
        if (!packet) continue;
        handle_packet(*packet, sender.to_string(), bind_address, profile_id, sink.clock(), emit);
    }
}

}  // namespace

Result<std::unique_ptr<OscInputListener>> OscInputListener::start(const triggers::OscInputConfig& config,
                                                                  CandidateSink sink) {
    auto address = parse_ip_literal(config.bind_address, config.port);
    if (!address) return fail(fmt::format("OSC input bind address invalid: {}", "invalid IP address syntax"));

    // A stopped listener's socket on this port, still bound until it is
    // joined, is taken over; its receive time-out is set already.
    util::UniqueFd socket(ports_let_go::take(SOCK_DGRAM, address->ip_text(), config.port));
    const bool taken_over = socket.get() >= 0;
    if (!taken_over) socket.reset(::socket(address->family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0 || (!taken_over && ::bind(socket.get(), address->data(), address->size()) != 0)) {
        return fail(fmt::format("OSC input bind failed: {}", util::os_error_text(errno)));
    }
    // What came before this start was not sent to it, as with a fresh bind.
    for (std::uint8_t scrap = 0; taken_over && ::recv(socket.get(), &scrap, 1, MSG_DONTWAIT) >= 0;) {
    }
    sockaddr_storage local{};
    socklen_t local_length = sizeof local;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
        return fail(util::os_error_text(errno));
    }
    const auto bound = osc::SocketAddress::from(reinterpret_cast<const sockaddr*>(&local), local_length);
    timeval timeout{};
    timeout.tv_usec = std::chrono::microseconds(kReceiveTimeout).count();
    if (!taken_over && ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        return fail(fmt::format("OSC input set timeout failed: {}", util::os_error_text(errno)));
    }

    std::unique_ptr<OscInputListener> listener(new OscInputListener());
    listener->bound_address_ = bound.ip_text();
    listener->bound_port_ = bound.port();
    listener->profile_id_ = config.profile_id;
    listener->running_ = std::make_shared<std::atomic<bool>>(true);
    try {
        listener->stop_wake_ = std::make_shared<util::Wakeup>();
        listener->thread_ =
            std::thread(receive_loop, socket.get(), std::move(sink), config.bind_address, config.remote_host,
                        config.profile_id, listener->running_, listener->stop_wake_);
    } catch (const std::system_error& e) {
        return fail(fmt::format("OSC input listener thread could not start: {}", e.what()));
    }
    listener->fd_ = socket.release();  // the thread owns it now
    return listener;
}

void OscInputListener::cancel() {
    if (!running_ || !running_->load(std::memory_order_acquire)) return;
    // Copied while the thread, which closes its socket as it ends, runs on.
    if (thread_.joinable()) port_kept_ = ports_let_go::keep(SOCK_DGRAM, bound_address_, bound_port_, fd_);
    running_->store(false, std::memory_order_release);
    if (stop_wake_) stop_wake_->notify();
}

OscInputListener::~OscInputListener() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

void handle_packet(const osc::OscPacket& packet, std::string_view source, std::string_view bind_address,
                   const std::optional<std::string>& profile_id, const util::Clock& clock,
                   const std::function<void(triggers::TriggerInboxCandidate)>& emit) {
    if (const auto* bundle = std::get_if<osc::OscBundle>(&packet.value)) {
        // Nesting is bounded by the decoder.
        for (const auto& element : bundle->content) {
            handle_packet(element, source, bind_address, profile_id, clock, emit);
        }
        return;
    }
    const auto& message = std::get<osc::OscMessage>(packet.value);
    CandidateIdentity identity;
    identity.protocol = triggers::TriggerInputProtocol::osc;
    identity.address = message.address;

    triggers::TriggerInboxCandidate candidate;
    candidate.candidate_id = compute_candidate_id(identity, profile_id ? profile_id : std::string(source));
    candidate.received_at = util::now_time_text(clock);
    candidate.protocol = triggers::TriggerInputProtocol::osc;
    candidate.display_name = message.address;
    candidate.source_address = std::string(source);
    candidate.profile_id = profile_id;
    candidate.source_detail = std::string(bind_address);
    candidate.message_type = "osc_message";
    if (!message.arguments.empty()) {
        candidate.value_summary = arg_summary(message.arguments.front());
        std::string payload;
        for (std::size_t i = 0; i < message.arguments.size(); ++i) {
            if (i > 0) payload += ", ";
            payload += arg_summary(message.arguments[i]);
        }
        candidate.payload_summary = std::move(payload);
        candidate.input_value = first_number(message.arguments);
    }
    candidate.reason = "Unmapped OSC message received. Approve to create a trigger mapping.";
    emit(std::move(candidate));
}

std::string arg_summary(const osc::OscType& argument) {
    struct Summary {
        std::string operator()(std::int32_t v) const { return fmt::format("{}", v); }
        std::string operator()(std::int64_t v) const { return fmt::format("{}", v); }
        std::string operator()(float v) const { return fixed3(v); }
        std::string operator()(double v) const { return fixed3(v); }
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(const osc::OscBlob& v) const { return fmt::format("blob({})", v.bytes.size()); }
        std::string operator()(const osc::OscTime& v) const {
            return fmt::format("time({}.{})", v.seconds, v.fraction);
        }
        std::string operator()(const osc::OscChar& v) const {
            // A value that is no Unicode scalar shows as U+FFFD.
            char32_t c = v.value;
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
            std::string out;
            util::append_utf8(out, c);
            return out;
        }
        std::string operator()(const osc::OscColor& v) const {
            return fmt::format("color({{{},{},{},{}}})", v.red, v.green, v.blue, v.alpha);
        }
        std::string operator()(const osc::OscMidiMessage& v) const {
            return fmt::format("midi(port={} status={} data1={} data2={})", v.port, v.status, v.data1, v.data2);
        }
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(const osc::OscNil&) const { return "nil"; }
        std::string operator()(const osc::OscInfinitum&) const { return "inf"; }
        std::string operator()(const osc::OscArray& v) const {
            std::string out = "[";
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                if (i > 0) out += ", ";
                out += arg_summary(v.items[i]);
            }
            out += "]";
            return out;
        }
    };
    return std::visit(Summary{}, argument.value);
}

}  // namespace tiberlin::inputs
