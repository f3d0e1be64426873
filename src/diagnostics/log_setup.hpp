#pragma once

// Setting up the process log (logging.hpp is what code that logs includes):
// one spdlog logger per target ("tiberlin::ipc::server"), all writing through
// one shared sink to standard error, one line per record (see
// log_format.hpp), queued for a writer thread so that logging never waits
// for the reader of standard error (queued_stderr_sink.hpp). Standard output is never written: it carries the JSON-RPC
// stream.
//
// Environment, read once by init_logging:
//   TIBERLIN_LOG  level filter (log_filter.hpp); absent or unreadable: "info"
//   NO_COLOR      any non-empty value turns colour off; otherwise the level
//                 is coloured even when standard error is not a terminal
//
// Before init_logging runs, records go only to attached sinks (tests use
// this: their output stays clean unless they capture it).

#include <memory>
#include <optional>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "diagnostics/log_filter.hpp"

namespace tiberlin::diagnostics {

struct LoggingConfig {
    LevelFilter filter;
    bool colour = true;
};

// The configuration for the given values of TIBERLIN_LOG and NO_COLOR
// (none: the variable is unset).
LoggingConfig logging_config(std::optional<std::string_view> filter_text,
                             std::optional<std::string_view> no_color);

// Writes what is queued for standard error (for as long as its reader takes
// it within a moment) and ends the log's writer thread; records logged later
// go only to attached sinks. For the very end of the process.
void shutdown_logging();

// Sets up the standard-error log from the environment and routes records
// sent to spdlog's default logger to the target "tiberlin". Only the first
// call does anything; it never throws and, should the set-up fail, the
// program runs on without a log.
void init_logging();

// Waits a moment for the records logged so far to reach standard error,
// which a thread of its own writes; for exits that skip the usual end.
void flush_log();

// The spdlog logger behind `logger(target)`, for code that needs spdlog
// itself (levels, names); made on first use and kept for the process
// lifetime; thread-safe.
std::shared_ptr<spdlog::logger> spdlog_logger(std::string_view target);

// Replaces the level filter of every logger, present and future.
void set_filter(const LevelFilter& filter);
LevelFilter current_filter();

// Adds or removes a sink that receives every record that passes the filter.
void attach_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void detach_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace tiberlin::diagnostics
