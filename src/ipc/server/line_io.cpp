#include "ipc/server/line_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>

#include "diagnostics/logging.hpp"
#include "json/utf8.hpp"

namespace tiberlin::ipc::server {

namespace {

constexpr std::string_view kLogTarget = "tiberlin::ipc::server";

// Writes all of `data`; false when the descriptor refuses it.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void write_outgoing(util::Receiver<OutgoingMessage>& messages, int fd) {
    auto log = diagnostics::logger(kLogTarget);
    while (auto message = messages.recv()) {
        std::string line;
        try {
            line = to_line(*message);
        } catch (const std::exception& e) {
            log->error("Failed to serialize outgoing message: {}", e.what());
            continue;
        }
        line.push_back('\n');
        // A closed or failing standard output ends the writer silently
        // (SIGPIPE is ignored, so a closed pipe is an ordinary error here).
        if (!write_all(fd, line)) return;
    }
}

void read_lines(int fd, const util::Sender<std::string>& lines) {
    auto log = diagnostics::logger(kLogTarget);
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
        return lines.send(std::string(line));
    };

    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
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
