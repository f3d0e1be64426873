#include "ipc/server/line_io.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string_view>
#include <variant>
#include <vector>

#include "diagnostics/logging.hpp"
#include "json/json.hpp"
#include "json/value.hpp"
#include "util/atomic_file.hpp"
#include "util/utf8.hpp"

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
// A result text from this size on is written without being copied into its line.
constexpr std::size_t kWrittenInPlaceBytes = 1024 * 1024;
// Messages moved from the engine's channel to the queue in one hand-over, at most.
constexpr std::size_t kKeptAtOnce = 1024;
// The member of a folded event's line that says how many events it stands for.
constexpr std::string_view kCoalescedCount = "coalesced_count";

// Writes runs as they come, a write's list of them at a time: a large
// show's reply has hundreds of thousands of runs, and a list of them all
// would be megabytes of fresh memory for each reply.
class RunWriter {
public:
    explicit RunWriter(int fd) : fd_(fd) {}
    void add(std::string_view run) {
        if (error_ != 0 || run.empty()) return;
        runs_[count_++] = {const_cast<char*>(run.data()), run.size()};
        if (count_ == runs_.size()) flush();
    }
    // 0, or the errno of the failed write.
    int finish() {
        if (error_ == 0) flush();
        return error_;
    }

private:
    void flush() {
        std::size_t next = 0;
        while (next < count_) {
            const ssize_t n = ::writev(fd_, runs_.data() + next, static_cast<int>(count_ - next));
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                return;
            }
            // Past the runs written whole, into the one written in part.
            auto left = static_cast<std::size_t>(n);
            while (next < count_ && left >= runs_[next].iov_len) left -= runs_[next++].iov_len;
            if (left > 0) {
                runs_[next].iov_base = static_cast<char*>(runs_[next].iov_base) + left;
                runs_[next].iov_len -= left;
            }
        }
        count_ = 0;
    }

    int fd_;
    std::array<iovec, IOV_MAX> runs_;
    std::size_t count_ = 0;
    int error_ = 0;
};

// Writes all of `text`, run by run: 0, or the errno of the failed write.
int write_runs(int fd, const json::SplicedText& text) {
    RunWriter out(fd);
    text.for_each_run([&](std::string_view run) { out.add(run); });
    return out.finish();
}

// The large text of a message that is written where its runs lie rather
// than copied into its line: a rendered result (a big show's state, the
// cues of a large batch) or an event's params in runs (a long file's
// analysis); none for any other message.
const json::SplicedText* written_in_place(const OutgoingMessage& message) {
    const json::SplicedText* text = nullptr;
    if (const auto* response = std::get_if<JsonRpcResponse>(&message); response && response->result_json) {
        text = &*response->result_json;
    } else if (const auto* notification = std::get_if<JsonRpcNotification>(&message);
               notification && !notification->written_lines && notification->params_json) {
        text = &*notification->params_json;
    }
    return text && text->size() >= kWrittenInPlaceBytes ? text : nullptr;
}

// The head of such a message's line: the line of the same message with an
// empty text, without its closing brace.
std::string line_head(const OutgoingMessage& message) {
    std::string head;
    if (const auto* response = std::get_if<JsonRpcResponse>(&message)) {
        JsonRpcResponse shell;
        shell.jsonrpc = response->jsonrpc;
        shell.id = response->id;
        shell.result_json.emplace();
        head = to_line(shell);
    } else {
        const auto& notification = std::get<JsonRpcNotification>(message);
        JsonRpcNotification shell;
        shell.jsonrpc = notification.jsonrpc;
        shell.method = notification.method;
        shell.params_json.emplace();
        head = to_line(shell);
    }
    head.pop_back();
    return head;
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
    if (notification.written_lines) return notification.written_lines->size();
    if (notification.params_json) return notification.method.size() + notification.params_json->size();
    return notification.method.size() + text_size(notification.params);
}

// Gives the folded entry's event the number of events it stands for.
void count_folded(QueuedMessage& queued) {
    auto* notification = std::get_if<JsonRpcNotification>(&queued.message);
    if (!notification || !notification->params_json) return;
    auto params = json::parse(notification->params_json->joined());
    json::Value::Object* members = params ? params->as_object() : nullptr;
    if (!members) return;
    members->insert_or_assign(std::string(kCoalescedCount), json::Value(queued.count));
    notification->params = std::move(*params);
    notification->params_json.reset();
}

}  // namespace

std::size_t outgoing_weight(const OutgoingMessage& message) {
    return kEnvelopeBytes + std::visit([](const auto& inner) { return body_size(inner); }, message);
}

std::size_t line_weight(const std::string& line) { return line.size() + sizeof(std::string); }

void keep_outgoing(util::Receiver<OutgoingMessage>& messages, OutgoingQueue& queue) {
    std::vector<OutgoingQueue::Weighed> moved;
    for (;;) {
        auto message = messages.recv_for(kOutputWatch);
        if (message.is_timeout()) {
            if (queue.output_closed()) return;
            continue;
        }
        if (!message) break;
        // What else is queued already goes in the same hand-over.
        do {
            const std::size_t weight = outgoing_weight(*message);
            moved.push_back({std::move(*message), weight});
            if (moved.size() >= kKeptAtOnce) break;
            message = messages.try_recv();
        } while (message);
        if (!queue.push(moved)) return;
    }
    queue.end_input();
}

bool write_outgoing(OutgoingQueue& queue, int fd) {
    auto log = diagnostics::logger(kServerLogTarget);
    // Appends the message's line; a message that cannot be written is logged and left out.
    const auto append_line = [&](std::string& out, QueuedMessage& queued) {
        // Written straight into the batch, no line of its own in between.
        const std::size_t line_start = out.size();
        try {
            if (queued.count > 1) count_folded(queued);
            ipc::append_line(out, queued.message);
            out.push_back('\n');
        } catch (const std::exception& e) {
            out.resize(line_start);
            log->error("Failed to serialize outgoing message: {}", e.what());
        }
    };
    const auto fail = [&](std::string_view why) {
        log->error("Failed to write to stdout: {}", why);
        queue.close_output();
        return false;
    };
    std::uint64_t folded_told = 0;
    std::vector<QueuedMessage> taken;
    std::string batch;
    for (;;) {
        taken.clear();
        // What is queued already goes out in the same write: the events of a
        // GO and its reply reach the front end together, not one system call
        // (and one wake-up of the reader) each.
        const OutgoingQueue::Taken got = queue.take(taken, kWriteBatchBytes, kOutputWatch);
        if (got == OutgoingQueue::Taken::timeout) {
            if (output_closed(fd)) return fail("the reading end is closed");
            continue;
        }
        if (got == OutgoingQueue::Taken::ended) return true;
        batch.clear();
        int error = 0;
        for (QueuedMessage& queued : taken) {
            // A large text is written where its runs lie, between its
            // line's head and its end: no line of that size is put together.
            const json::SplicedText* large = written_in_place(queued.message);
            if (!large) {
                append_line(batch, queued);
                continue;
            }
            batch += line_head(queued.message);
            // SIGPIPE is ignored, so a closed pipe is an ordinary error here.
            if ((error = util::write_all(fd, batch)) != 0) break;
            if ((error = write_runs(fd, *large)) != 0) break;
            batch.assign("}\n");
        }
        if (error == 0 && !batch.empty()) error = util::write_all(fd, batch);
        if (error != 0) return fail(std::strerror(error));
        // Once caught up after folding, the log says how far behind the front end was.
        if (const std::uint64_t folded = queue.folded(); folded != folded_told && queue.queued_bytes() == 0) {
            log->info("Standard output caught up: {} per-input events folded, at most {} KiB queued",
                      folded - folded_told, queue.peak_bytes() / 1024);
            folded_told = folded;
        }
    }
}

void read_lines(int fd, int wake_fd, const util::BoundedSender<std::string>& lines, std::size_t max_line_bytes) {
    auto log = diagnostics::logger(kServerLogTarget);
    // The line read so far when a read ended inside it.
    std::string buffer;
    // The rest of an over-long line is being read past, up to its line feed.
    bool dropping = false;
    char chunk[64 * 1024];

    // Hands one complete line on; false once the request loop has gone.
    auto deliver = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (util::first_invalid_utf8(line) != std::string_view::npos) {
            // One bad line is skipped; the lines after it are still served.
            log->warn("Failed to read from stdin: stream did not contain valid UTF-8");
            return true;
        }
        return lines.send(std::string(line)) == util::SendStatus::Sent;
    };
    auto drop_long_line = [&] {
        log->warn("Malformed JSON-RPC request: line longer than {} bytes dropped", max_line_bytes);
        buffer.clear();
        buffer.shrink_to_fit();
    };
    // Splits the bytes read into lines; false once the request loop has gone.
    auto take = [&](std::string_view data) {
        while (!data.empty()) {
            const std::size_t nl = data.find('\n');
            if (dropping) {
                if (nl == std::string_view::npos) return true;
                dropping = false;
                data.remove_prefix(nl + 1);
                continue;
            }
            if (nl == std::string_view::npos) {
                if (buffer.size() + data.size() > max_line_bytes) {
                    // Dropped as it arrives: never more than the limit is held.
                    drop_long_line();
                    dropping = true;
                } else {
                    buffer.append(data);
                }
                return true;
            }
            const std::string_view piece = data.substr(0, nl);
            data.remove_prefix(nl + 1);
            if (buffer.size() + piece.size() > max_line_bytes) {
                drop_long_line();
                continue;
            }
            bool delivered = true;
            if (buffer.empty()) {
                delivered = deliver(piece);
            } else {
                buffer.append(piece);
                delivered = deliver(buffer);
                buffer.clear();
                if (buffer.capacity() > sizeof chunk) buffer.shrink_to_fit();
            }
            if (!delivered) return false;
        }
        return true;
    };
    // The end of input, or of what was pending at a wake-up: a last line
    // without line feed counts.
    auto finish = [&] {
        if (!buffer.empty() && !dropping) deliver(buffer);
    };
    // One read: the bytes read, 0 at end of input, -1 at an error (logged).
    auto read_some = [&]() -> ssize_t {
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return -2;
            log->error("Failed to read from stdin: {}", std::strerror(errno));
            return -1;
        }
    };

    bool woken = false;
    for (;;) {
        // Waits for input or for the wake-up, whichever comes first; once
        // woken, only what is already pending is read.
        pollfd fds[2] = {{fd, POLLIN, 0}, {woken ? -1 : wake_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, woken ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            log->error("Failed to read from stdin: {}", std::strerror(errno));
            return;
        }
        if (!woken && fds[1].revents != 0) {
            // A shutdown that does not wait for input to end: the requests
            // already written are still served, nothing more is waited for.
            woken = true;
            if (lines.is_disconnected()) return;
            continue;
        }
        if (fds[0].revents == 0) {
            // Only reached once woken, with nothing left pending.
            finish();
            return;
        }

        const ssize_t n = read_some();
        if (n == -2) continue;
        if (n < 0) return;
        if (n == 0) {
            finish();
            return;
        }
        if (!take(std::string_view(chunk, static_cast<std::size_t>(n)))) return;
    }
}

}  // namespace tiberlin::ipc::server
