#include "core/engine/after_unlock.hpp"

#include "core/engine/engine_log.hpp"

namespace tiberlin::core {

AfterUnlock& AfterUnlock::operator=(AfterUnlock&& other) noexcept {
    if (this == &other) return *this;
    finish();
    released_ = std::move(other.released_);
    log_lines_ = std::move(other.log_lines_);
    return *this;
}

void AfterUnlock::finish() noexcept {
    released_.clear();
    try {
        for (const auto& [level, text] : log_lines_) engine_log().write(level, text);
    } catch (...) {
        // Only the log's own failure: the lines are lost, nothing else.
    }
    log_lines_.clear();
}

}  // namespace tiberlin::core
