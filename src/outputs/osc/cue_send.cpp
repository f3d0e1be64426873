/*
 * Builds one OSC message from cue arguments and sends it as a single datagram, and provides the
 * address lookup and message building that the console link also uses. The one-shot send runs from
 * cheap to costly: settings check, encoding, name lookup, socket, send. Bad input is therefore
 * refused before the resolver or the network is touched. Each step hands its error text up as a
 * failed Result, and no state is kept between calls.
 */
#include "outputs/osc/cue_send.hpp"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "outputs/osc/osc_codec.hpp"
#include "outputs/osc/sender_machinery.hpp"
#include "util/unicode.hpp"

namespace tiberlin::outputs::osc {

Result<void> validate_osc_message(std::string_view host, std::uint16_t port, std::string_view address) {
    if (util::trim_white_space(host).empty()) return fail("OSC host cannot be empty");
    if (port == 0) return fail("OSC port must be > 0");
    if (address.empty() || address.front() != '/') return fail("OSC address must start with '/'");
    if (address == "/") return fail("OSC address cannot be only '/'");
    if (address.find(' ') != std::string_view::npos) return fail("OSC address cannot contain spaces");
    return {};
}

// Repeats the blank-host and zero-port checks because ConsoleLink's constructor calls this without
// validating first.
Result<SocketAddress> resolve_target(std::string_view host, std::uint16_t port) {
    const std::string_view trimmed = util::trim_white_space(host);
    if (port == 0 || trimmed.empty()) return fail("OSC host and port are required");
    // getaddrinfo takes a C string and would stop at the NUL, looking up a shorter name than the
    // one configured.
    if (trimmed.find('\0') != std::string_view::npos) {
        return fail(fmt::format("Cannot resolve OSC host '{}': host name contains a NUL byte", host));
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string name(trimmed);
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM means the real reason is in errno; the other codes have their own text.
        const std::string reason = rc == EAI_SYSTEM ? std::system_category().message(errno) : std::string(::gai_strerror(rc));
        return fail(fmt::format("Cannot resolve OSC host '{}': {}", host, reason));
    }

    // Both start out as AF_UNSPEC, which the code below reads as "nothing found yet".
    SocketAddress first_any;
    SocketAddress first_v4;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        const auto candidate = SocketAddress::from(entry->ai_addr, entry->ai_addrlen);
        if (candidate.is_ipv4()) {
            first_v4 = candidate;
            break;
        }
        if (first_any.family() == AF_UNSPEC) first_any = candidate;
    }
    ::freeaddrinfo(found);

    if (first_v4.is_ipv4()) return first_v4;
    if (first_any.family() != AF_UNSPEC) return first_any;
    return fail(fmt::format("OSC host '{}' has no usable address", host));
}

OscType to_osc_type(const cue::OscArgument& argument) {
    // The branches are picked at compile time. A kind added to OscArgument needs its own branch
    // here, since nothing after them returns a value.
    return std::visit(
        [](const auto& kind) -> OscType {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, cue::OscArgument::Int>) return OscType::of_int(kind.value);
            if constexpr (std::is_same_v<Kind, cue::OscArgument::Float>) return OscType::of_float(kind.value);
            if constexpr (std::is_same_v<Kind, cue::OscArgument::String>) return OscType::of_string(kind.value);
            if constexpr (std::is_same_v<Kind, cue::OscArgument::Bool>) return OscType::of_bool(kind.value);
        },
        argument.kind);
}

OscMessage osc_message(std::string_view address, const std::vector<cue::OscArgument>& arguments) {
    OscMessage message;
    message.address = std::string(address);
    message.arguments.reserve(arguments.size());
    for (const auto& argument : arguments) message.arguments.push_back(to_osc_type(argument));
    return message;
}

Result<std::size_t> send_osc_message(std::string_view host, std::uint16_t port, std::string_view address,
                                     const std::vector<cue::OscArgument>& arguments) {
    if (auto valid = validate_osc_message(host, port, address); !valid) return fail(std::move(valid.error()));

    auto bytes = encode_message(osc_message(address, arguments));
    if (!bytes) return fail(fmt::format("OSC encode error: {}", bytes.error()));

    auto target = resolve_target(host, port);
    if (!target) return fail(std::move(target.error()));

    // The socket must have the target's address family, so it can be opened only after resolving.
    auto socket = UdpSenderSocket::open(target->family());
    if (!socket) return fail(fmt::format("Failed to bind UDP socket: {}", socket.error()));
    if (auto sent = socket->send_to(*target, *bytes); !sent) {
        return fail(fmt::format("Failed to send OSC message: {}", sent.error()));
    }
    // This is the length of the encoded datagram: "/go" without arguments gives 4 bytes of address
    // and 4 of type tags, so 8.
    return bytes->size();
}

}  // namespace tiberlin::outputs::osc
