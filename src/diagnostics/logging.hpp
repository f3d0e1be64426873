#pragma once
// Logging for the code that logs: `diagnostics::logger("tiberlin::audio")`
// gives the target's logger, used as `log->info("GO cue_id={}", id)`.
// Set-up, filters and sinks are in log_setup.hpp.
//
// A record is formatted with fmt only when its level is on, and handed to the
// log through one non-template call: a log line costs its caller one
// fmt::vformat, not an instantiation of the logging library's templates.

#include <memory>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace spdlog {
class logger;
}

namespace tiberlin::diagnostics {

enum class LogLevel { trace, debug, info, warn, error };

class Log {
public:
    explicit Log(std::shared_ptr<spdlog::logger> logger);

    bool enabled(LogLevel level) const;
    // The text as it stands, without formatting.
    void write(LogLevel level, std::string_view text) const;

    template <class... Args>
    void trace(fmt::format_string<Args...> format, Args&&... args) const {
        if (enabled(LogLevel::trace)) write_made(LogLevel::trace, fmt::vformat(format, fmt::make_format_args(args...)));
    }
    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        if (enabled(LogLevel::debug)) write_made(LogLevel::debug, fmt::vformat(format, fmt::make_format_args(args...)));
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        if (enabled(LogLevel::info)) write_made(LogLevel::info, fmt::vformat(format, fmt::make_format_args(args...)));
    }
    template <class... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) const {
        if (enabled(LogLevel::warn)) write_made(LogLevel::warn, fmt::vformat(format, fmt::make_format_args(args...)));
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        if (enabled(LogLevel::error)) write_made(LogLevel::error, fmt::vformat(format, fmt::make_format_args(args...)));
    }

    // So a logger reads as the pointer it used to be: `log->warn(…)`.
    const Log* operator->() const { return this; }

private:
    // A text formatted for the line: a line held for later takes it over.
    void write_made(LogLevel level, std::string&& text) const;

    std::shared_ptr<spdlog::logger> logger_;
};

// While a thread holds its lines, those it writes below error are kept,
// stamped with the time they were written, and written in order when its
// last hold is let go. A holder of the engine lock holds them in its
// AfterUnlock: the log sink's lock is shared with threads that run at a
// lower priority, and one of them descheduled while it holds it would hold
// up every GO. Errors are written at once, so that a crash under the lock
// keeps them. A hold that took (true) is let go once, on its thread.
bool hold_lines();
void let_go_of_lines() noexcept;
// Test seam: while off, `hold_lines` holds nothing (on by default). A test
// that watches the engine lock through the lines code writes at a given
// moment turns it off.
void set_lines_holding(bool on);

// The logger of `target`, made on first use and kept for the process
// lifetime; thread-safe. Each call takes a lock: hold on to the result in
// code that logs often.
Log logger(std::string_view target);

}  // namespace tiberlin::diagnostics
