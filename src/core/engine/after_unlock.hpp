#pragma once
// What a holder of the engine lock leaves to be done once it has let the
// lock go.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/logging.hpp"

namespace tiberlin::core {

// What the media work let go of (lists made on the job threads' memory
// pools, which such a thread may hold locked while it waits to run) and the
// log lines it left (the log sink's lock is the job threads' too). Taken
// under the lock; freed, then written in order, when this goes.
class AfterUnlock {
public:
    using LogLine = std::pair<diagnostics::LogLevel, std::string>;

    AfterUnlock() = default;
    AfterUnlock(std::vector<std::shared_ptr<const void>> released, std::vector<LogLine> log_lines)
        : released_(std::move(released)), log_lines_(std::move(log_lines)) {}
    AfterUnlock(AfterUnlock&& other) noexcept = default;
    // What this held is done first.
    AfterUnlock& operator=(AfterUnlock&& other) noexcept;
    AfterUnlock(const AfterUnlock&) = delete;
    AfterUnlock& operator=(const AfterUnlock&) = delete;
    ~AfterUnlock() { finish(); }

    bool empty() const { return released_.empty() && log_lines_.empty(); }
    // Frees, then writes; nothing is left.
    void finish() noexcept;

private:
    std::vector<std::shared_ptr<const void>> released_;
    std::vector<LogLine> log_lines_;
};

}  // namespace tiberlin::core
