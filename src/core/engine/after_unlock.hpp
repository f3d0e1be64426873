#pragma once
// What a holder of the engine lock leaves to be done once it has let the
// lock go.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/logging.hpp"
#include "util/joiner.hpp"

namespace tiberlin::core {

// What the media work let go of (lists made on the job threads' memory
// pools, which such a thread may hold locked while it waits to run), the
// owners whose going joins a thread (cancelled already; the thread may be in
// a read of a file that hangs) and the log lines left (the log sink's lock
// is the job threads' too). Taken under the lock; when this goes, the lists
// are freed, the owners handed to the joiner, then the lines written.
class AfterUnlock {
public:
    using LogLine = std::pair<diagnostics::LogLevel, std::string>;

    AfterUnlock() = default;
    AfterUnlock(std::vector<std::shared_ptr<const void>> released, std::vector<LogLine> log_lines,
                std::vector<std::shared_ptr<const void>> joined = {}, std::shared_ptr<util::Joiner> joiner = nullptr)
        : released_(std::move(released)),
          log_lines_(std::move(log_lines)),
          joined_(std::move(joined)),
          joiner_(std::move(joiner)) {}
    AfterUnlock(AfterUnlock&& other) noexcept = default;
    // What this held is done first.
    AfterUnlock& operator=(AfterUnlock&& other) noexcept;
    AfterUnlock(const AfterUnlock&) = delete;
    AfterUnlock& operator=(const AfterUnlock&) = delete;
    ~AfterUnlock() { finish(); }

    bool empty() const { return released_.empty() && log_lines_.empty() && joined_.empty(); }
    // Frees, hands over (without a joiner: lets go here), then writes;
    // nothing is left.
    void finish() noexcept;

private:
    std::vector<std::shared_ptr<const void>> released_;
    std::vector<LogLine> log_lines_;
    std::vector<std::shared_ptr<const void>> joined_;
    std::shared_ptr<util::Joiner> joiner_;
};

}  // namespace tiberlin::core
