#pragma once
// The bound sockets of the OSC and webhook listeners being let go. A
// listener stopped under the engine lock is joined once the lock is let go,
// so its port is still bound meanwhile; one started in between on the same
// address and port takes the stopped one's socket over instead of failing
// to bind.

#include <cstdint>
#include <memory>
#include <string>

namespace tiberlin::inputs::ports_let_go {

// Keeps a duplicate of `fd`, a socket of `type` (SOCK_DGRAM, SOCK_STREAM)
// bound at `address:port`, for a start to take over; the returned owner
// closes it as it goes unless a start took it.
std::shared_ptr<const void> keep(int type, std::string address, std::uint16_t port, int fd);
// The socket kept for `address:port`, now the caller's; -1 for none. Port 0
// asks for any port: never one kept.
int take(int type, const std::string& address, std::uint16_t port);

}  // namespace tiberlin::inputs::ports_let_go
