/*
 * Checks logging from configuration to output: the settings made from two environment values, the
 * exact text of a line, and the loggers, filter and sinks of the running process. Most tests
 * attach a capture sink, log through a named target and read the records back. The filter and the
 * attached sinks are shared by the process, so tests put the filter back and detach what they
 * attach.
 */
#include "diagnostics/logging.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "diagnostics/log_format.hpp"
#include "diagnostics/log_setup.hpp"
#include "support/capture_sink.hpp"

namespace tiberlin::diagnostics {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The filter is process-wide; every test starts from the default.
class LoggingTest : public ::testing::Test {
protected:
    // Setting the filter before as well as after covers a test outside this fixture that left
    // another one behind.
    void SetUp() override { set_filter(LevelFilter{}); }
    void TearDown() override { set_filter(LevelFilter{}); }
};

TEST(LoggingConfig, FilterAndColourFromTheEnvironment) {
    struct Case {
        std::optional<std::string_view> filter;
        std::optional<std::string_view> no_color;
        Level tiberlin_level;
        bool colour;
    };
    // The values are passed in as arguments, so these cases neither read nor change the real
    // environment; nullopt stands for a variable that is not set.
    const Case cases[] = {
        {std::nullopt, std::nullopt, Level::info, true},
        {"debug", "", Level::debug, true},  // empty NO_COLOR keeps colour
        {"not a filter", "1", Level::info, false},
        {"warn", "false", Level::warn, false},  // any non-empty value counts
    };
    for (const auto& c : cases) {
        const LoggingConfig config = logging_config(c.filter, c.no_color);
        EXPECT_EQ(config.filter.level_for("tiberlin"), c.tiberlin_level);
        EXPECT_EQ(config.colour, c.colour);
    }
}

TEST(LineFormatter, CarriesTimeLevelThreadTargetAndMessage) {
    // The 789 ns at the end show that the fraction is cut to microseconds, not rounded: .123456,
    // never .123457.
    const auto time = sys_days{2025y / March / 1} + 10h + 20min + 30s + 123456789ns;
    struct Case {
        Level level;
        std::string_view line;
    };
    // Level names are right-aligned to five characters, so WARN and INFO have an extra space
    // before them. Critical is written as ERROR.
    const Case cases[] = {
        {Level::err, "2025-03-01T10:20:30.123456Z ERROR 4242 tiberlin::ipc::server: lost\n"},
        {Level::critical, "2025-03-01T10:20:30.123456Z ERROR 4242 tiberlin::ipc::server: lost\n"},
        {Level::warn, "2025-03-01T10:20:30.123456Z  WARN 4242 tiberlin::ipc::server: lost\n"},
        {Level::info, "2025-03-01T10:20:30.123456Z  INFO 4242 tiberlin::ipc::server: lost\n"},
        {Level::debug, "2025-03-01T10:20:30.123456Z DEBUG 4242 tiberlin::ipc::server: lost\n"},
        {Level::trace, "2025-03-01T10:20:30.123456Z TRACE 4242 tiberlin::ipc::server: lost\n"},
    };
    LineFormatter formatter;
    for (const auto& c : cases) {
        spdlog::details::log_msg msg(time_point_cast<system_clock::duration>(time),
                                     spdlog::source_loc{}, "tiberlin::ipc::server", c.level,
                                     "lost");
        // Replaces the id spdlog filled in, so that the expected line can be a constant.
        msg.thread_id = 4242;
        spdlog::memory_buf_t out;
        formatter.format(msg, out);
        // The buffer has no terminating zero, so the size must be passed along.
        const std::string line(out.data(), out.size());
        EXPECT_EQ(line, c.line);
        // Colour covers exactly the level name.
        EXPECT_EQ(line.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start),
                  level_name(c.level));
    }
}

// One formatter writes many lines: a line in another second, or an earlier
// one (the clock was set back), carries its own date and time, never the
// last line's.
TEST(LineFormatter, EachLineCarriesItsOwnSecond) {
    const auto at = [](sys_days day, nanoseconds into_day) {
        return time_point_cast<system_clock::duration>(day + into_day);
    };
    struct Case {
        system_clock::time_point time;
        std::string_view stamp;
    };
    // The order matters: two times within one second, the next second, a time two months earlier,
    // then the later second again. A date or second kept from the previous line would show up in
    // one of these.
    const Case cases[] = {
        {at(sys_days{2025y / March / 1}, 10h + 20min + 30s + 5us), "2025-03-01T10:20:30.000005Z"},
        {at(sys_days{2025y / March / 1}, 10h + 20min + 30s + 999999us), "2025-03-01T10:20:30.999999Z"},
        {at(sys_days{2025y / March / 1}, 10h + 20min + 31s), "2025-03-01T10:20:31.000000Z"},
        {at(sys_days{2024y / December / 31}, 23h + 59min + 59s + 42us), "2024-12-31T23:59:59.000042Z"},
        {at(sys_days{2025y / March / 1}, 10h + 20min + 31s + 7us), "2025-03-01T10:20:31.000007Z"},
    };
    // Made once, outside the loop, so that whatever it keeps between lines is put to the test.
    LineFormatter formatter;
    for (const auto& c : cases) {
        spdlog::details::log_msg msg(c.time, spdlog::source_loc{}, "t", Level::info, "m");
        msg.thread_id = 7;
        spdlog::memory_buf_t out;
        formatter.format(msg, out);
        EXPECT_EQ(std::string(out.data(), out.size()), std::string(c.stamp) + "  INFO 7 t: m\n");
    }
}

TEST_F(LoggingTest, LoggersAreSharedPerTarget) {
    const auto a = spdlog_logger("tiberlin::core::engine");
    // Compares pointers: the second request must return the very same logger, not an equal one.
    EXPECT_EQ(a, spdlog_logger("tiberlin::core::engine"));
    EXPECT_NE(a, spdlog_logger("tiberlin::core::state"));
    EXPECT_EQ(a->name(), "tiberlin::core::engine");
}

TEST_F(LoggingTest, DefaultFilterKeepsInfoAndAboveNotDebug) {
    ScopedCapture capture;
    const auto log = logger("tiberlin::core::engine");
    log->error("e");
    log->warn("w");
    log->info("i");
    log->debug("d");
    log->trace("t");

    const auto records = capture->records();
    // Stops here if the count is wrong, because the records are indexed below.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, Level::err);
    EXPECT_EQ(records[1].level, Level::warn);
    EXPECT_EQ(records[2].level, Level::info);
    EXPECT_EQ(records[1].target, "tiberlin::core::engine");
    EXPECT_EQ(records[1].message, "w");
    EXPECT_TRUE(capture->contains(Level::warn, "w"));
    EXPECT_FALSE(capture->contains(Level::debug, "d"));
}

// Lines a thread writes while it holds its lines (as a holder of the engine
// lock does) reach the log when its last hold goes, in order and stamped
// when written; errors go at once, and other threads' lines are not held.
TEST_F(LoggingTest, HeldLinesAreWrittenInOrderWhenTheLastHoldGoes) {
    ScopedCapture capture;
    const auto log = logger("tiberlin::core::engine");
    const auto messages = [&capture] {
        std::vector<std::string> out;
        for (const auto& record : capture->records()) out.push_back(record.message);
        return out;
    };
    std::chrono::system_clock::time_point written;
    {
        // Holds are counted: the inner let_go_of_lines() writes nothing, and only the outer one
        // releases "first" and "second". Each successful hold_lines() needs its own
        // let_go_of_lines().
        ASSERT_TRUE(hold_lines());
        {
            ASSERT_TRUE(hold_lines());
            log->info("first");
            log->debug("filtered out");
            log->error("at once");
            std::thread([&log] { log->info("another thread"); }).join();
            let_go_of_lines();
        }
        log->warn("second");
        // Taken after the last held line and before the release, so a line stamped only on release
        // would be later than this and fail the comparison below.
        written = std::chrono::system_clock::now();
        EXPECT_EQ(messages(), (std::vector<std::string>{"at once", "another thread"}));
        let_go_of_lines();
    }
    EXPECT_EQ(messages(), (std::vector<std::string>{"at once", "another thread", "first", "second"}));
    for (const auto& record : capture->records()) EXPECT_LE(record.time, written) << record.message;

    // The next hold keeps lines in the room the last one left, and more:
    // formatted lines and texts as they stand alike.
    std::vector<std::string> expected = messages();
    ASSERT_TRUE(hold_lines());
    for (int i = 0; i < 40; ++i) {
        const std::string text = "line " + std::to_string(i);
        // Even lines go through the formatter and odd ones are passed as finished text; both kinds
        // must keep their place among the held lines.
        if (i % 2 == 0) {
            log->info("line {}", i);
        } else {
            log.write(LogLevel::info, text);
        }
        expected.push_back(text);
    }
    // Still the four records from the first part: none of the forty has got out yet.
    EXPECT_EQ(capture->records().size(), 4u);
    let_go_of_lines();
    EXPECT_EQ(messages(), expected);
}

TEST_F(LoggingTest, NewFilterReachesExistingAndLaterLoggers) {
    // Created before the filter changes, so it must pick up the new level afterwards; the "later"
    // logger is created under the new filter.
    const auto mixer = logger("tiberlin::audio::mixer");
    set_filter(*parse_filter("tiberlin::audio=debug"));
    const auto later = logger("tiberlin::audio::tap");
    // No directive matches this target, so it stays at info and its debug line is dropped.
    const auto ipc = logger("tiberlin::ipc");

    ScopedCapture capture;
    mixer->debug("mixer detail");
    later->debug("tap detail");
    ipc->debug("ipc detail");
    EXPECT_TRUE(capture->contains(Level::debug, "mixer detail"));
    EXPECT_TRUE(capture->contains(Level::debug, "tap detail"));
    EXPECT_FALSE(capture->contains(Level::debug, "ipc detail"));
}

TEST_F(LoggingTest, CaptureEndsWhenDetached) {
    const auto log = logger("tiberlin::ipc");
    // The test keeps its own reference, so the records can still be read after the sink is
    // detached.
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
    attach_sink(sink);
    log->warn("seen");
    detach_sink(sink);
    log->warn("unseen");
    EXPECT_TRUE(sink->contains(Level::warn, "seen"));
    EXPECT_FALSE(sink->contains(Level::warn, "unseen"));
}

// The only test that installs the process log (it then writes to stderr).
TEST_F(LoggingTest, InitReadsTheEnvironmentOnceAndRoutesTheDefaultLogger) {
    ::setenv("TIBERLIN_LOG", "tiberlin::ipc=trace", 1);
    // This first call must be the one that reads the variable. The second, made with "error" set,
    // has to leave tiberlin::ipc at trace.
    init_logging();
    EXPECT_EQ(current_filter().level_for("tiberlin::ipc"), Level::trace);
    EXPECT_EQ(spdlog::default_logger()->name(), "tiberlin");

    ::setenv("TIBERLIN_LOG", "error", 1);
    init_logging();
    EXPECT_EQ(current_filter().level_for("tiberlin::ipc"), Level::trace) << "second call ignored";
    ::unsetenv("TIBERLIN_LOG");

    ScopedCapture capture;
    // Goes through spdlog's default logger, as a library's own call would, and must arrive under
    // the target "tiberlin". The filter names only tiberlin::ipc, so this target is still at info
    // and lets a warning through.
    spdlog::warn("from a library");
    const auto records = capture->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "tiberlin");
}

}  // namespace
}  // namespace tiberlin::diagnostics
