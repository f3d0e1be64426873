#pragma once

// The layout of one log line on standard error:
//   2025-03-01T10:20:30.123456Z  WARN 4242 tiberlin::ipc::server: message
// UTC time to the microsecond, the level (padded to five characters), the
// operating-system id of the logging thread, the target and the message.
// Colour, when on, covers the level name.

#include <chrono>
#include <memory>

#include <spdlog/formatter.h>

#include "diagnostics/log_filter.hpp"

namespace tiberlin::diagnostics {

// Writes each line with plain appends: a GO logs several lines, formatted on
// the request loop right after the engine lock is let go, and a format
// string parsed per field cost as much as the GO's own work.
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    // Lines come many to a second: "2025-03-01T10:20:30." is written once
    // per second and copied for the others.
    std::chrono::sys_seconds second_{};
    char second_text_[20] = {};
    bool second_written_ = false;
};

}  // namespace tiberlin::diagnostics
