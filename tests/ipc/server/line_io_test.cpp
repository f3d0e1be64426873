// The two ends of the stream over real pipes: lines in, lines out.

#include "ipc/server/line_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/capture_sink.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::ipc::server {
namespace {

using diagnostics::Level;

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
    auto [tx, rx] = util::Channel<std::string>::make();
    std::thread reader([&pipe, tx = std::move(tx)]() mutable {
        util::Sender<std::string> sender = std::move(tx);
        read_lines(pipe.read_end, sender);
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
    auto [tx, rx] = util::Channel<std::string>::make();
    rx = util::Receiver<std::string>();
    pipe.write_all("a\nb\n");
    // The write end stays open: only the missing receiver can end it.
    read_lines(pipe.read_end, tx);
    SUCCEED();
}

TEST(LineWriter, WritesEveryMessageAsOneLineInQueueOrderUntilTheSendersAreGone) {
    Pipe pipe;
    auto [tx, rx] = util::Channel<OutgoingMessage>::make();
    tx.send(OutgoingMessage(event_notification(events::EngineReady{})));
    tx.send(OutgoingMessage(JsonRpcResponse::success(1, json::Value("pong"))));
    tx.send(OutgoingMessage(JsonRpcResponse::success_json(2, R"({"a":1})")));
    tx = util::Sender<OutgoingMessage>();
    write_outgoing(rx, pipe.write_end);
    pipe.close_write();
    EXPECT_EQ(pipe.read_all(),
              "{\"jsonrpc\":\"2.0\",\"method\":\"event\",\"params\":{\"type\":\"engine_ready\"}}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"pong\"}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"a\":1}}\n");
}

TEST(LineWriter, AClosedOutputEndsTheWriterAndLaterSendsFail) {
    std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    pipe.close_read();
    auto [tx, rx] = util::Channel<OutgoingMessage>::make();
    tx.send(OutgoingMessage(JsonRpcResponse::success(1, json::Value())));
    tx.send(OutgoingMessage(JsonRpcResponse::success(2, json::Value())));
    std::thread writer([rx = std::move(rx), fd = pipe.write_end]() mutable {
        util::Receiver<OutgoingMessage> messages = std::move(rx);
        write_outgoing(messages, fd);
    });
    writer.join();
    // The sender is still there, yet the writer ended at the failed write.
    EXPECT_FALSE(tx.send(OutgoingMessage(JsonRpcResponse::success(3, json::Value()))));
}

}  // namespace
}  // namespace tiberlin::ipc::server
