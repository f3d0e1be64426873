#pragma once
// The two ends of the JSON-RPC stream: the writer that puts every outgoing
// message on standard output as one line, and the reader that turns
// standard input into request lines. Each runs on a thread of its own and
// works on a file descriptor, so tests can drive them over pipes. Both
// queues are weighed in bytes, so that a front end that stops reading holds
// the engine back instead of filling its memory.

#include <cstddef>
#include <string>
#include <string_view>

#include "ipc/server/outgoing_queue.hpp"
#include "ipc/types/json_rpc.hpp"
#include "util/channel.hpp"

namespace tiberlin::ipc::server {

// The log target of the server's loop and of its reader and writer.
inline constexpr std::string_view kServerLogTarget = "tiberlin::ipc::server";

// About the bytes a queued message takes on the output (close enough to
// bound the queue by; the text is only written by the writer).
std::size_t outgoing_weight(const OutgoingMessage& message);

// What a queued request line weighs: its bytes, and a little for the line
// itself, so that empty lines count too.
std::size_t line_weight(const std::string& line);

// Moves what is sent on `messages` into `queue` as it comes, so that the
// engine's channel stays small however far the writer is behind. Ends once
// no sender of `messages` remains and it is drained (the queue's input then
// ends), or once the queue's output has closed; the caller lets `messages`
// go then, so that later sends fail.
void keep_outgoing(util::Receiver<OutgoingMessage>& messages, OutgoingQueue& queue);

// Writes each entry of `queue` as compact JSON and a line feed to `fd`, in
// the order queued; an entry that stands for several folded events carries
// their number as the member "coalesced_count" of its event. True once the
// queue's input has ended and it is drained. False, logged, once a write
// fails or the output is found closed (looked at whenever nothing has been
// queued for a while, so a closed output is noticed without anything to
// write); the queue's output is closed then and what it holds is not
// written.
bool write_outgoing(OutgoingQueue& queue, int fd);

// Request lines longer than this (in bytes, without the line feed) are
// dropped as they arrive.
inline constexpr std::size_t kMaxRequestLineBytes = std::size_t{64} << 20;

// Reads `fd` line by line (split at line feed; the line feed and a carriage
// return before it removed; a last line without line feed counts) and sends
// each line on `lines`, waiting while the channel is full. A line that is
// not valid UTF-8 is logged and skipped; a line longer than `max_line_bytes`
// is logged as a malformed request and skipped without being held whole.
// Ends at end of input, at a read error (logged), once the receiver is gone,
// or once `wake_fd` is readable: a shutdown that does not wait for input to
// end, after which what is already pending on `fd` is still read and sent
// (a last line without line feed counting, as at end of input) without
// waiting for more.
void read_lines(int fd, int wake_fd, const util::BoundedSender<std::string>& lines,
                std::size_t max_line_bytes = kMaxRequestLineBytes);

}  // namespace tiberlin::ipc::server
