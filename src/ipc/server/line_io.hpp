#pragma once
// The two ends of the JSON-RPC stream: the writer that puts every outgoing
// message on standard output as one line, and the reader that turns
// standard input into request lines. Each runs on a thread of its own and
// works on a file descriptor, so tests can drive them over pipes.

#include <string>

#include "ipc/types/json_rpc.hpp"
#include "util/channel.hpp"

namespace tiberlin::ipc::server {

// Writes each message as compact JSON and a line feed to `fd`, in the order
// queued, until no sender of `messages` remains and the queue is drained. A
// failed write ends it at once (the messages still queued are not written).
void write_outgoing(util::Receiver<OutgoingMessage>& messages, int fd);

// Reads `fd` line by line (split at line feed; the line feed and a carriage
// return before it removed; a last line without line feed counts) and sends
// each line on `lines`. A line that is not valid UTF-8 is logged and
// skipped. Ends at end of input, at a read error (logged) or once the
// receiver is gone.
void read_lines(int fd, const util::Sender<std::string>& lines);

}  // namespace tiberlin::ipc::server
