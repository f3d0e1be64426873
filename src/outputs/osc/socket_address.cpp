/*
 * Keeps a copy of a system socket address and renders it as text. The family is checked once, in
 * from, and the accessors then read the storage through the struct of that family. An unspecified
 * address gives port 0, empty IP text and ":0" from to_string.
 */
#include "outputs/osc/socket_address.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <cstring>

namespace tiberlin::outputs::osc {

SocketAddress SocketAddress::from(const sockaddr* address, socklen_t length) {
    SocketAddress result;
    if (address == nullptr) return result;
    // The length must cover the whole struct, or the copy below would read past the caller's
    // buffer. A longer length is accepted, but just the struct's size is copied.
    const bool v4 = address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in));
    const bool v6 = address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6));
    if (!v4 && !v6) return result;
    result.length_ = static_cast<socklen_t>(v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    std::memcpy(&result.storage_, address, result.length_);
    return result;
}

std::uint16_t SocketAddress::port() const {
    // Ports are stored in network byte order.
    if (is_ipv4()) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    if (is_ipv6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    return 0;
}

std::string SocketAddress::ip_text() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (is_ipv4()) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, text, sizeof text);
    } else if (is_ipv6()) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, text, sizeof text);
    }
    return text;
}

std::string SocketAddress::to_string() const {
    if (is_ipv6()) return fmt::format("[{}]:{}", ip_text(), port());
    return fmt::format("{}:{}", ip_text(), port());
}

}  // namespace tiberlin::outputs::osc
