// The two ends of the stream over real pipes: lines in, lines out, and how
// each end stops: a reader that is woken or finds its queue full, a writer
// whose output closes.

#include "ipc/server/line_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/capture_sink.hpp"
#include "ipc/types/event.hpp"
#include "util/wake_fd.hpp"

namespace tiberlin::ipc::server {
namespace {

using namespace std::chrono_literals;
using diagnostics::Level;

// Long enough that only a hang reaches it.
constexpr auto kHangGuard = 5s;

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read_end >= 0) ::close(read_end);
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
    void write_all(const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            const ssize_t n = ::write(write_end, data.data() + off, data.size() - off);
            ASSERT_GT(n, 0);
            off += static_cast<std::size_t>(n);
        }
    }
    std::string read_all() {
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(read_end, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
};

// Every line the reader delivers for `input`.
std::vector<std::string> read_everything(const std::string& input) {
    Pipe pipe;
    auto [tx, rx] = util::BoundedChannel<std::string>::make_weighed(1 << 20, line_weight);
    std::thread reader([&pipe, tx = std::move(tx)]() mutable {
        util::BoundedSender<std::string> sender = std::move(tx);
        read_lines(pipe.read_end, -1, sender);
    });
    pipe.write_all(input);
    pipe.close_write();
    std::vector<std::string> lines;
    while (auto line = rx.recv()) lines.push_back(*line);
    reader.join();
    return lines;
}

TEST(LineReader, SplitsAtLineFeedsAndDropsACarriageReturnBeforeThem) {
    EXPECT_EQ(read_everything("a\r\nb\n\n  c \r\nlast"),
              (std::vector<std::string>{"a", "b", "", "  c ", "last"}));
    EXPECT_EQ(read_everything("x\r\r\n"), (std::vector<std::string>{"x\r"}));
    EXPECT_TRUE(read_everything("").empty());
}

TEST(LineReader, LinesLongerThanOneReadStayWhole) {
    const std::string long_line(200'000, 'x');
    EXPECT_EQ(read_everything(long_line + "\nshort\n" + long_line),
              (std::vector<std::string>{long_line, "short", long_line}));
}

TEST(LineReader, ALineOfInvalidUtf8IsSkippedWithAWarning) {
    diagnostics::ScopedCapture capture;
    EXPECT_EQ(read_everything("one\n\xff\xfe bad\n\xc3\xa9t\xc3\xa9\n\xed\xa0\x80\ntwo\n"),
              (std::vector<std::string>{"one", "\xc3\xa9t\xc3\xa9", "two"}));
    int warnings = 0;
    for (const auto& record : capture->records()) {
        warnings += record.level == Level::warn && record.message.starts_with("Failed to read from stdin: ");
    }
    EXPECT_EQ(warnings, 2);
}

TEST(LineReader, EndsWhenTheRequestLoopHasGone) {
    Pipe pipe;
    auto [tx, rx] = util::BoundedChannel<std::string>::make(4);
    rx = util::Receiver<std::string>();
    pipe.write_all("a\nb\n");
    // The write end stays open: only the missing receiver can end it.
    read_lines(pipe.read_end, -1, tx);
    SUCCEED();
}

TEST(LineReader, AWakeUpEndsItWhileInputStaysOpen) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "queue full" : "waiting for input");
        Pipe pipe;
        util::WakeFd wake;
        auto [tx, rx] = util::BoundedChannel<std::string>::make(1);
        pipe.write_all(full ? "a\nb\nc\n" : "a\n");
        auto reader = std::async(std::launch::async,
                                 [&pipe, &wake, tx = std::move(tx)] { read_lines(pipe.read_end, wake.fd(), tx); });
        EXPECT_EQ(*rx.recv(), "a");
        EXPECT_EQ(reader.wait_for(20ms), std::future_status::timeout);
        wake.notify();
        // A reader waiting for room is ended by the receiver going, as at
        // shutdown; the wake-up alone ends one waiting for input.
        if (full) rx = util::Receiver<std::string>();
        EXPECT_EQ(reader.wait_for(kHangGuard), std::future_status::ready);
    }
}

TEST(LineReader, StopsReadingWhileItsQueueIsFullAndDeliversEverythingOnceInOrder) {
    Pipe pipe;
    ::fcntl(pipe.write_end, F_SETFL, O_NONBLOCK);
    auto [tx, rx] = util::BoundedChannel<std::string>::make_weighed(4096, line_weight);
    std::thread reader([&pipe, tx = std::move(tx)]() mutable {
        util::BoundedSender<std::string> sender = std::move(tx);
        read_lines(pipe.read_end, -1, sender);
    });
    // Fill the pipe as far as it takes lines (each write of a line is
    // atomic: it is shorter than PIPE_BUF). The reader may take one more
    // buffer before its queue is full, so top the pipe up until it stays full.
    int written = 0;
    const auto fill = [&] {
        for (;; ++written) {
            const std::string line = "line " + std::to_string(written) + std::string(100, '.') + "\n";
            if (::write(pipe.write_end, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        }
    };
    fill();
    for (int round = 0; round < 5; ++round) {
        std::this_thread::sleep_for(20ms);
        fill();
    }
    ASSERT_GT(written, 200);
    std::this_thread::sleep_for(50ms);
    int unread = 0;
    ASSERT_EQ(::ioctl(pipe.read_end, FIONREAD, &unread), 0);
    EXPECT_GT(unread, 0) << "the reader must leave input in the pipe while its queue is full";

    pipe.close_write();
    int next = 0;
    while (auto line = rx.recv_for(kHangGuard)) {
        ASSERT_EQ(*line, "line " + std::to_string(next) + std::string(100, '.'));
        ++next;
    }
    EXPECT_EQ(next, written);
    reader.join();
}

TEST(LineWriter, WritesEveryMessageAsOneLineInQueueOrderUntilTheSendersAreGone) {
    Pipe pipe;
    auto [tx, rx] = util::Channel<OutgoingMessage>::make();
    tx.send(OutgoingMessage(event_notification(events::EngineReady{})));
    tx.send(OutgoingMessage(JsonRpcResponse::success(1, json::Value("pong"))));
    tx.send(OutgoingMessage(JsonRpcResponse::success_json(2, R"({"a":1})")));
    tx = util::Sender<OutgoingMessage>();
    EXPECT_TRUE(write_outgoing(rx, pipe.write_end));
    pipe.close_write();
    EXPECT_EQ(pipe.read_all(),
              "{\"jsonrpc\":\"2.0\",\"method\":\"event\",\"params\":{\"type\":\"engine_ready\"}}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"pong\"}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"a\":1}}\n");
}

TEST(LineWriter, AClosedOutputEndsTheWriterAndLaterSendsFail) {
    std::signal(SIGPIPE, SIG_IGN);
    diagnostics::ScopedCapture capture;
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "a message meets the closed output" : "nothing to write");
        Pipe pipe;
        pipe.close_read();
        auto [tx, rx] = util::Channel<OutgoingMessage>::make();
        if (queued) {
            tx.send(OutgoingMessage(JsonRpcResponse::success(1, json::Value())));
            tx.send(OutgoingMessage(JsonRpcResponse::success(2, json::Value())));
        }
        auto writer = std::async(std::launch::async, [rx = std::move(rx), fd = pipe.write_end]() mutable {
            util::Receiver<OutgoingMessage> messages = std::move(rx);
            return write_outgoing(messages, fd);
        });
        // The sender is still there, yet the writer ends.
        ASSERT_EQ(writer.wait_for(kHangGuard), std::future_status::ready);
        EXPECT_FALSE(writer.get());
        EXPECT_FALSE(tx.send(OutgoingMessage(JsonRpcResponse::success(3, json::Value()))));
    }
    EXPECT_TRUE(capture->contains(Level::err, "Failed to write to stdout: Broken pipe"));
    EXPECT_TRUE(capture->contains(Level::err, "Failed to write to stdout: the reading end is closed"));
}

TEST(LineWriter, AMessageWeighsAboutTheBytesOfItsLine) {
    json::Value::Array rows;
    for (int i = 0; i < 500; ++i) {
        rows.push_back(json::Value::object({{"id", json::Value(std::string(36, 'c'))}, {"name", json::Value("Cue")}}));
    }
    const OutgoingMessage messages[] = {
        OutgoingMessage(JsonRpcResponse::success_json(1, std::string(1 << 20, 'x'))),
        OutgoingMessage(JsonRpcResponse::success(2, json::Value(std::move(rows)))),
        OutgoingMessage(JsonRpcResponse::failure(3, error_code::invalid_params, std::string(5000, 'e'))),
        OutgoingMessage(event_notification(events::EngineReady{})),
    };
    for (const OutgoingMessage& message : messages) {
        const double line = static_cast<double>(to_line(message).size());
        const double weight = static_cast<double>(outgoing_weight(message));
        EXPECT_GE(weight, line * 0.8) << to_line(message).substr(0, 80);
        EXPECT_LE(weight, line * 1.2 + 64) << to_line(message).substr(0, 80);
    }
    EXPECT_GT(line_weight(""), 0u);
}

}  // namespace
}  // namespace tiberlin::ipc::server
