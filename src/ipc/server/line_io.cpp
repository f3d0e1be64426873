#include "ipc/server/line_io.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string_view>
#include <variant>

#include "diagnostics/logging.hpp"
#include "json/utf8.hpp"
#include "json/value.hpp"

namespace tiberlin::ipc::server {

namespace {

using namespace std::chrono_literals;

// How long the writer waits for a message before it looks whether its
// output is still open.
constexpr std::chrono::milliseconds kOutputWatch = 100ms;
// The envelope around a result or params: jsonrpc, id, method, braces.
constexpr std::size_t kEnvelopeBytes = 64;
// Queued lines are gathered into one write up to about this many bytes.
constexpr std::size_t kWriteBatchBytes = 256 * 1024;

// Writes all of `data`: 0, or the errno of the failed write.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Whether the reading end of `fd` has gone: a pipe without reader reports
// an error, a socket or terminal a hang-up.
bool output_closed(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// About the length of the value written as compact JSON (escapes and
// number digits are not counted exactly).
std::size_t text_size(const json::Value& value) {
    if (const std::string* s = value.as_string()) return s->size() + 2;
    if (const json::Value::Array* array = value.as_array()) {
        std::size_t n = 2;
        for (const json::Value& item : *array) n += text_size(item) + 1;
        return n;
    }
    if (const json::Value::Object* object = value.as_object()) {
        std::size_t n = 2;
        for (const auto& [key, item] : *object) n += key.size() + 4 + text_size(item);
        return n;
    }
    return 8;
}

std::size_t body_size(const JsonRpcResponse& response) {
    if (response.result_json) return response.result_json->size();
    if (response.result) return text_size(*response.result);
    if (response.error) return response.error->message.size() + 32;
    return 0;
}

std::size_t body_size(const JsonRpcNotification& notification) {
    if (notification.params_json) return notification.method.size() + notification.params_json->size();
    if (notification.params_pieces) return notification.method.size() + notification.params_pieces->size();
    return notification.method.size() + text_size(notification.params);
}

}  // namespace

std::size_t outgoing_weight(const OutgoingMessage& message) {
    return kEnvelopeBytes + std::visit([](const auto& inner) { return body_size(inner); }, message);
}

std::size_t line_weight(const std::string& line) { return line.size() + sizeof(std::string); }

bool write_outgoing(util::Receiver<OutgoingMessage>& messages, int fd) {
    auto log = diagnostics::logger(kServerLogTarget);
    // Appends the message's line; a message that cannot be written is logged and left out.
    const auto append_line = [&](std::string& out, const OutgoingMessage& message) {
        try {
            if (out.empty()) {
                // Taken over, not copied: a reply of a large show is many megabytes.
                out = to_line(message);
            } else {
                out += to_line(message);
            }
            out.push_back('\n');
        } catch (const std::exception& e) {
            log->error("Failed to serialize outgoing message: {}", e.what());
        }
    };
    std::string batch;
    for (;;) {
        auto message = messages.recv_for(kOutputWatch);
        if (message.is_timeout()) {
            if (output_closed(fd)) {
                log->error("Failed to write to stdout: the reading end is closed");
                return false;
            }
            continue;
        }
        if (!message) return true;
        batch.clear();
        append_line(batch, *message);
        // What is queued already goes out in the same write: the events of a
        // GO and its reply reach the front end together, not one system call
        // (and one wake-up of the reader) each.
        while (batch.size() < kWriteBatchBytes) {
            auto more = messages.try_recv();
            if (!more) break;
            append_line(batch, *more);
        }
        if (batch.empty()) continue;
        // SIGPIPE is ignored, so a closed pipe is an ordinary error here.
        if (const int error = write_all(fd, batch); error != 0) {
            log->error("Failed to write to stdout: {}", std::strerror(error));
            return false;
        }
    }
}

void read_lines(int fd, int wake_fd, const util::BoundedSender<std::string>& lines) {
    auto log = diagnostics::logger(kServerLogTarget);
    std::string buffer;
    char chunk[64 * 1024];

    // Hands one complete line on; false once the request loop has gone.
    auto deliver = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (json::first_invalid_utf8(line) != std::string_view::npos) {
            // One bad line is skipped; the lines after it are still served.
            log->warn("Failed to read from stdin: stream did not contain valid UTF-8");
            return true;
        }
        return lines.send(std::string(line)) == util::SendStatus::Sent;
    };

    for (;;) {
        // Waits for input or for the wake-up, whichever comes first.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log->error("Failed to read from stdin: {}", std::strerror(errno));
            return;
        }
        if (fds[1].revents != 0) return;

        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            log->error("Failed to read from stdin: {}", std::strerror(errno));
            return;
        }
        if (n == 0) {
            if (!buffer.empty()) deliver(buffer);
            return;
        }
        // Only the new bytes can hold a line feed.
        std::size_t scan_from = buffer.size();
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = buffer.find('\n', scan_from)) != std::string::npos; scan_from = nl + 1) {
            if (!deliver(std::string_view(buffer).substr(start, nl - start))) return;
            start = nl + 1;
        }
        buffer.erase(0, start);
    }
}

}  // namespace tiberlin::ipc::server
