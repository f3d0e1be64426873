// The two ends of the stream over real pipes: lines in, lines out, and how
// each end stops: a reader that is woken or finds its queue full, a writer
// whose output closes.

#include "ipc/server/line_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/types/event.hpp"
#include "json/spliced_text.hpp"
#include "support/capture_sink.hpp"
#include "util/wakeup.hpp"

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

// Every line the reader delivers for `input`, written in pieces of at most
// `piece` bytes.
std::vector<std::string> read_everything(const std::string& input, std::size_t max_line = kMaxRequestLineBytes,
                                         std::size_t piece = std::string::npos) {
    Pipe pipe;
    auto [tx, rx] = util::BoundedChannel<std::string>::make_weighed(1 << 20, line_weight);
    std::thread reader([&pipe, max_line, tx = std::move(tx)]() mutable {
        util::BoundedSender<std::string> sender = std::move(tx);
        read_lines(pipe.read_end, -1, sender, max_line);
    });
    for (std::size_t at = 0; at < input.size(); at += piece) {
        pipe.write_all(input.substr(at, piece));
        // Each piece is read on its own.
        if (piece != std::string::npos) std::this_thread::sleep_for(1ms);
    }
    pipe.close_write();
    std::vector<std::string> lines;
    while (auto line = rx.recv()) lines.push_back(*line);
    reader.join();
    return lines;
}

TEST(LineReader, SplitsAtLineFeedsAndDropsACarriageReturnBeforeThem) {
    EXPECT_EQ(read_everything("a\r\nb\n\n  c \r\nlast"), (std::vector<std::string>{"a", "b", "", "  c ", "last"}));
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
        util::Wakeup wake;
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

TEST(LineReader, ALineOverTheLimitIsDroppedAsItArrivesWithAWarning) {
    constexpr std::size_t kLimit = 16;
    const std::string at_limit(kLimit, 'a');
    const std::string over(kLimit + 1, 'b');
    const std::string far_over(10 * kLimit, 'c');
    const std::string input = "one\n" + at_limit + "\n" + over + "\n" + far_over + "\ntwo\n" + far_over;
    struct Case {
        const char* name;
        std::size_t piece;
    };
    for (const Case& c : {Case{"one read", std::string::npos}, Case{"pieces of 5", 5}, Case{"byte by byte", 1}}) {
        SCOPED_TRACE(c.name);
        diagnostics::ScopedCapture capture;
        // A last line without line feed that is over the limit goes too.
        EXPECT_EQ(read_everything(input, kLimit, c.piece), (std::vector<std::string>{"one", at_limit, "two"}));
        int warnings = 0;
        for (const auto& record : capture->records()) {
            warnings += record.level == Level::warn &&
                        record.message == "Malformed JSON-RPC request: line longer than 16 bytes dropped";
        }
        EXPECT_EQ(warnings, 3);
    }
}

TEST(LineReader, AWakeUpStillDeliversWhatWasAlreadyWrittenThenEnds) {
    Pipe pipe;
    util::Wakeup wake;
    auto [tx, rx] = util::BoundedChannel<std::string>::make(64);
    // Written before the wake-up (a signal) and not read yet: all of it is
    // delivered, a last line without line feed as at the end of input, and
    // the reader ends although its input stays open.
    std::string pending;
    for (int i = 0; i < 20; ++i) pending += "line " + std::to_string(i) + "\n";
    pipe.write_all(pending + "last");
    wake.notify();
    // The reader owns the only sender, as the server's reader thread does:
    // once it ends the channel is disconnected (the callable kept by
    // std::async would otherwise hold the sender until the future goes).
    auto reader = std::async(std::launch::async, [&pipe, &wake, tx = std::move(tx)]() mutable {
        const util::BoundedSender<std::string> sender = std::move(tx);
        read_lines(pipe.read_end, wake.fd(), sender);
    });
    ASSERT_EQ(reader.wait_for(kHangGuard), std::future_status::ready);
    std::vector<std::string> got;
    while (auto line = rx.try_recv()) got.push_back(*line);
    ASSERT_EQ(got.size(), 21u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], "line " + std::to_string(i));
    EXPECT_EQ(got.back(), "last");
    EXPECT_TRUE(rx.try_recv().is_disconnected());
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

// The server's output over `fd`: the keeper moving what is sent on `rx` into
// the queue the writer writes from; `rx` goes once both have ended.
bool write_sent(util::Receiver<OutgoingMessage> rx, int fd) {
    OutgoingQueue queue;
    std::thread keeper([&queue, rx = std::move(rx)]() mutable {
        util::Receiver<OutgoingMessage> messages = std::move(rx);
        keep_outgoing(messages, queue);
    });
    const bool drained = write_outgoing(queue, fd);
    keeper.join();
    return drained;
}

TEST(LineWriter, WritesEveryMessageAsOneLineInQueueOrderUntilTheSendersAreGone) {
    Pipe pipe;
    auto [tx, rx] = util::Channel<OutgoingMessage>::make();
    tx.send(OutgoingMessage(event_notification(events::EngineReady{})));
    // Lines written ahead, queued as one item, go out verbatim in its place.
    JsonRpcNotification written;
    written.written_lines = "{\"first\":1}\n{\"second\":2}";
    tx.send(OutgoingMessage(written));
    tx.send(OutgoingMessage(JsonRpcResponse::success(1, json::Value("pong"))));
    tx.send(OutgoingMessage(JsonRpcResponse::success_json(2, R"({"a":1})")));
    tx = util::Sender<OutgoingMessage>();
    EXPECT_TRUE(write_sent(std::move(rx), pipe.write_end));
    pipe.close_write();
    EXPECT_EQ(pipe.read_all(),
              "{\"jsonrpc\":\"2.0\",\"method\":\"event\",\"params\":{\"type\":\"engine_ready\"}}\n"
              "{\"first\":1}\n{\"second\":2}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"pong\"}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"a\":1}}\n");
}

// Results of megabytes go out without being copied into a line: the same
// bytes, in queue order, around and between the lines of other messages.
TEST(LineWriter, LargeResultsAreTheLinesTheirResponsesMake) {
    Pipe pipe;
    // Read while written: a pipe holds far less than one large result.
    auto read = std::async(std::launch::async, [&pipe] { return pipe.read_all(); });
    const auto large = [](char fill) { return "\"" + std::string(std::size_t{3} << 20, fill) + "\""; };
    // And one in more runs than a write takes at once, borrowed from texts
    // of many sizes, written in part whenever the pipe is full.
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < 3000; ++i) kept.push_back('"' + std::string(1 + i * 37 % 1500, 'r') + '"');
    json::SplicedText runs("[");
    for (const std::string& text : kept) {
        if (runs.size() > 1) runs.append(",");
        runs.append_borrowed(text);
    }
    runs.append("]");
    ASSERT_GT(runs.size(), std::size_t{1} << 20);
    const std::vector<JsonRpcResponse> responses = {
        JsonRpcResponse::success_json(1, large('a')), JsonRpcResponse::success(2, json::Value("pong")),
        JsonRpcResponse::success_json(3, large('b')), JsonRpcResponse::success_json(4, large('c')),
        JsonRpcResponse::success_json(6, runs),       JsonRpcResponse::success_json(5, R"({"a":1})")};
    auto [tx, rx] = util::Channel<OutgoingMessage>::make();
    tx.send(OutgoingMessage(event_notification(events::EngineReady{})));
    std::string expected = to_line(OutgoingMessage(event_notification(events::EngineReady{}))) + "\n";
    for (const JsonRpcResponse& response : responses) {
        tx.send(OutgoingMessage(response));
        expected += to_line(response) + "\n";
    }
    tx = util::Sender<OutgoingMessage>();
    EXPECT_TRUE(write_sent(std::move(rx), pipe.write_end));
    pipe.close_write();
    const std::string out = read.get();
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
    EXPECT_TRUE(out.starts_with("{\"jsonrpc\":\"2.0\",\"method\":\"event\""));
    EXPECT_TRUE(out.ends_with("{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{\"a\":1}}\n"));
}

// Events whose params come in large pieces (a long file's analysis) are
// written where the pieces lie; small ones, and a large text replaced by a
// small one, go into their lines. Either way the lines are those the events
// make.
TEST(LineWriter, LargeEventsInPiecesAreTheLinesTheirNotificationsMake) {
    Pipe pipe;
    auto read = std::async(std::launch::async, [&pipe] { return pipe.read_all(); });
    const auto text = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
    const auto pieced = [&](std::vector<std::shared_ptr<const std::string>> pieces) {
        JsonRpcNotification n;
        n.method = "event";
        json::SplicedText& text = n.params_json.emplace();
        for (const auto& piece : pieces) {
            if (!piece) continue;
            text.append_borrowed(*piece);
            text.keep(piece);
        }
        return n;
    };
    const std::string big(std::size_t{2} << 20, 'x');
    JsonRpcNotification whole_too = pieced({text("{\"a\":\"" + big + "\"}")});
    whole_too.params_json = R"({"b":2})";
    const std::vector<JsonRpcNotification> events = {
        pieced({text("{\"a\":\""), text(big), nullptr, text(""), text("\",\"type\":\"x\"}")}),
        pieced({text("{\"type\":\"small\"}")}),
        whole_too,
        pieced({text("{\"c\":[\""), text(big), text("\",\""), text(big), text("\"]}")}),
    };
    auto [tx, rx] = util::Channel<OutgoingMessage>::make();
    std::string expected;
    for (const JsonRpcNotification& event : events) {
        tx.send(OutgoingMessage(event));
        expected += to_line(event) + "\n";
    }
    tx.send(OutgoingMessage(JsonRpcResponse::success(1, json::Value("pong"))));
    expected += to_line(JsonRpcResponse::success(1, json::Value("pong"))) + "\n";
    tx = util::Sender<OutgoingMessage>();
    EXPECT_TRUE(write_sent(std::move(rx), pipe.write_end));
    pipe.close_write();
    const std::string out = read.get();
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
    EXPECT_NE(out.find("\"params\":{\"b\":2}}\n"), std::string::npos);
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
            return write_sent(std::move(rx), fd);
        });
        // The sender is still there, yet the writer ends.
        ASSERT_EQ(writer.wait_for(kHangGuard), std::future_status::ready);
        EXPECT_FALSE(writer.get());
        EXPECT_FALSE(tx.send(OutgoingMessage(JsonRpcResponse::success(3, json::Value()))));
    }
    EXPECT_TRUE(capture->contains(Level::err, "Failed to write to stdout: Broken pipe"));
    EXPECT_TRUE(capture->contains(Level::err, "Failed to write to stdout: the reading end is closed"));
}

TEST(LineWriter, AFoldedEventsLineSaysHowManyEventsItStandsFor) {
    Pipe pipe;
    auto read = std::async(std::launch::async, [&pipe] { return pipe.read_all(); });
    OutgoingQueue queue;
    std::vector<OutgoingQueue::Weighed> messages;
    const auto queue_message = [&](OutgoingMessage message) {
        const std::size_t weight = outgoing_weight(message);
        messages.push_back({std::move(message), weight});
    };
    // Far enough behind for the events to fold.
    queue_message(OutgoingMessage(JsonRpcResponse::success_json(1, '"' + std::string(kCoalesceAbove, 'x') + '"')));
    for (const char* address : {"/a", "/b", "/c"}) {
        events::TriggerInboxReceived inbox;
        inbox.candidate_id = address;
        inbox.family = "osc";
        inbox.display_name = address;
        inbox.source_address = "127.0.0.1:9000";
        queue_message(OutgoingMessage(event_notification(inbox)));
    }
    ASSERT_TRUE(queue.push(messages));
    queue.end_input();
    EXPECT_TRUE(write_outgoing(queue, pipe.write_end));
    pipe.close_write();
    const std::string out = read.get();
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    // Members in ascending order, as every other line's.
    EXPECT_TRUE(last.starts_with(R"({"jsonrpc":"2.0","method":"event","params":{"candidate_id":"/c","channel":null,)"
                                 R"("coalesced_count":3,"control_name":null,"display_name":"/c",)"))
        << last;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST(LineWriter, AMessageWeighsAboutTheBytesOfItsLine) {
    json::Value::Array rows;
    for (int i = 0; i < 500; ++i) {
        rows.push_back(json::Value::object({{"id", json::Value(std::string(36, 'c'))}, {"name", json::Value("Cue")}}));
    }
    std::string lines;
    for (int i = 0; i < 2000; ++i) {
        if (i > 0) lines.push_back('\n');
        lines += to_line(event_notification(events::EngineReady{}));
    }
    JsonRpcNotification written;
    written.written_lines = std::move(lines);
    const OutgoingMessage messages[] = {
        OutgoingMessage(JsonRpcResponse::success_json(1, std::string(1 << 20, 'x'))),
        OutgoingMessage(written),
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
