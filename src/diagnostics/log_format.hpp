#pragma once

// The layout of one log line on standard error:
//   2025-03-01T10:20:30.123456Z  WARN 4242 tiberlin::ipc::server: message
// UTC time to the microsecond, the level (padded to five characters), the
// operating-system id of the logging thread, the target and the message.
// Colour, when on, covers the level name.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>

#include "diagnostics/log_filter.hpp"

namespace tiberlin::diagnostics {

// "2025-03-01T10:20:30.123456Z".
std::string format_log_time(std::chrono::system_clock::time_point time);

class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace tiberlin::diagnostics
