#include "diagnostics/queued_stderr_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include "diagnostics/log_format.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::diagnostics {
namespace {

using namespace std::chrono_literals;

// A pipe whose read end the test reads when it chooses.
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
        ::close(read_end);
        ::close(write_end);
    }
    // Fills the pipe to the brim; the bytes written.
    std::size_t fill() {
        const int flags = ::fcntl(write_end, F_GETFL);
        ::fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, '.');
        std::size_t total = 0;
        for (ssize_t n; (n = ::write(write_end, block.data(), block.size())) > 0;) total += static_cast<std::size_t>(n);
        for (ssize_t n; (n = ::write(write_end, block.data(), 1)) > 0;) total += static_cast<std::size_t>(n);
        ::fcntl(write_end, F_SETFL, flags);
        return total;
    }
    // Everything written so far, read without waiting.
    std::string take() {
        std::string out;
        const int flags = ::fcntl(read_end, F_GETFL);
        ::fcntl(read_end, F_SETFL, flags | O_NONBLOCK);
        char chunk[4096];
        for (ssize_t n; (n = ::read(read_end, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
        ::fcntl(read_end, F_SETFL, flags);
        return out;
    }
};

std::shared_ptr<QueuedStderrSink> make_sink(bool colour, int fd, std::size_t budget) {
    auto sink = std::make_shared<QueuedStderrSink>(colour, fd, budget);
    sink->set_formatter(std::make_unique<LineFormatter>());
    return sink;
}

TEST(QueuedStderrSink, WritesRecordsInOrderWithTheLevelColoured) {
    Pipe pipe;
    auto sink = make_sink(true, pipe.write_end, QueuedStderrSink::kDefaultBudget);
    spdlog::logger log("tiberlin::test", sink);
    log.info("first");
    log.warn("second");
    ASSERT_TRUE(sink->drain(5s));
    const std::string out = pipe.take();
    const auto first = out.find("\033[32mINFO\033[m");
    const auto second = out.find("\033[33m\033[1mWARN\033[m");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_NE(out.find("tiberlin::test: first\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tiberlin::test: second\n"), std::string::npos) << out;
}

// Each line whole, as the formatter made it: the stamp, the level in its
// place (coloured on a terminal), the rest.
TEST(QueuedStderrSink, WritesEachLineWhole) {
    const std::string stamp = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  ";
    const struct {
        bool colour;
        std::string info;
        std::string warn;
    } cases[] = {
        {false, "INFO", "WARN"},
        {true, "\033\\[32mINFO\033\\[m", "\033\\[33m\033\\[1mWARN\033\\[m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour);
        Pipe pipe;
        auto sink = make_sink(c.colour, pipe.write_end, QueuedStderrSink::kDefaultBudget);
        spdlog::logger log("tiberlin::test", sink);
        log.info("first");
        log.warn("second");
        ASSERT_TRUE(sink->drain(5s));
        const std::regex lines(stamp + c.info + " \\d+ tiberlin::test: first\n" + stamp + c.warn +
                               " \\d+ tiberlin::test: second\n");
        const std::string out = pipe.take();
        EXPECT_TRUE(std::regex_match(out, lines)) << out;
    }
}

// Standard error sent to a file: many batches of many pipe-sized pieces
// each reach it whole and in order, with nothing written twice.
TEST(QueuedStderrSink, AFileGetsEveryRecordInOrder) {
    testing::ScratchDir dir;
    const std::string path = (dir / "engine.log").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    constexpr int kRecords = 3000;
    const std::string filler(100, 'x');
    {
        auto sink = make_sink(false, fd, QueuedStderrSink::kDefaultBudget);
        spdlog::logger log("tiberlin::test", sink);
        for (int i = 0; i < kRecords; ++i) {
            log.info("{} {}", i, filler);
            // Several batches, not one at the end.
            if (i % 1000 == 999) {
                ASSERT_TRUE(sink->drain(5s));
            }
        }
        ASSERT_TRUE(sink->drain(5s));
    }
    ::close(fd);
    std::ifstream in(path);
    std::string line;
    int next = 0;
    while (std::getline(in, line)) {
        ASSERT_TRUE(line.ends_with("tiberlin::test: " + std::to_string(next) + " " + filler)) << line;
        ++next;
    }
    EXPECT_EQ(next, kRecords);
}

// Nobody reads: the pipe is full and the writer thread is stuck, yet
// logging goes on without waiting, and what did not fit is counted once
// there is room again. Closing the sink does not wait for the reader either.
TEST(QueuedStderrSink, AReaderThatStopsReadingNeverHoldsTheLoggerUp) {
    Pipe pipe;
    const std::size_t filled = pipe.fill();
    constexpr std::size_t kBudget = 16 * 1024;
    {
        auto sink = make_sink(false, pipe.write_end, kBudget);
        spdlog::logger log("tiberlin::test", sink);
        const std::string filler(200, 'x');
        for (int i = 0; i < 5000; ++i) log.info("{} {}", i, filler);
        EXPECT_FALSE(sink->drain(50ms)) << "the pipe is full";

        // The reader catches up: the count of what was dropped comes first.
        std::string out;
        for (int tries = 0; tries < 500 && !sink->drain(10ms); ++tries) out += pipe.take();
        log.info("after");
        ASSERT_TRUE(sink->drain(5s));
        out += pipe.take();
        ASSERT_GT(out.size(), filled);
        out.erase(0, filled);
        EXPECT_TRUE(out.find("tiberlin::test: 0 " + filler + "\n") != std::string::npos) << out.substr(0, 300);
        const auto note = out.find(" log records were dropped: standard error was not read\n");
        ASSERT_NE(note, std::string::npos);
        EXPECT_LT(note, out.find("tiberlin::test: after\n"));
        // The batch in the writer's hands and a queue full to the budget.
        EXPECT_LT(out.size(), 2 * kBudget + 1024) << "nothing was kept past the budget";

        // Stuck again for good: the sink still goes.
        pipe.fill();
        for (int i = 0; i < 5000; ++i) log.info("{} {}", i, filler);
    }
}

// A reader that takes slowly gets every record when the sink goes, though
// that takes longer than one flush wait; the exit waits while it reads.
TEST(QueuedStderrSink, ASlowReaderStillGetsTheLastRecordsAtTheEnd) {
    Pipe pipe;
    const std::size_t filled = pipe.fill();
    std::string out;
    {
        auto sink = make_sink(false, pipe.write_end, QueuedStderrSink::kDefaultBudget);
        spdlog::logger log("tiberlin::test", sink);
        const std::string filler(1000, 'x');
        for (int i = 0; i < 250; ++i) log.info("{} {}", i, filler);
        log.info("the last record");
        // 300 kB through a pipe read 16 kB at a time every 40 ms: most of a
        // second, four flush waits.
        std::thread reader([&] {
            for (int i = 0; i < 150 && out.find("the last record\n") == std::string::npos; ++i) {
                std::this_thread::sleep_for(40ms);
                char chunk[16384];
                const ssize_t n = ::read(pipe.read_end, chunk, sizeof chunk);
                if (n > 0) out.append(chunk, static_cast<std::size_t>(n));
            }
        });
        sink.reset();
        log.sinks().clear();
        reader.join();
    }
    ASSERT_GT(out.size(), filled);
    EXPECT_NE(out.find("tiberlin::test: the last record\n"), std::string::npos);
    EXPECT_EQ(out.find("were dropped"), std::string::npos);
}

}  // namespace
}  // namespace tiberlin::diagnostics
