#include "core/engine/after_unlock.hpp"

#include <utility>

#include "core/engine/engine_log.hpp"

namespace tiberlin::core {

AfterUnlock& AfterUnlock::operator=(AfterUnlock&& other) noexcept {
    if (this == &other) return *this;
    finish();
    released_ = std::move(other.released_);
    log_lines_ = std::move(other.log_lines_);
    joined_ = std::move(other.joined_);
    joiner_ = std::move(other.joiner_);
    return *this;
}

void AfterUnlock::finish() noexcept {
    released_.clear();
    try {
        if (joiner_) joiner_->hand_over(std::exchange(joined_, {}));
    } catch (...) {
        // Only an allocation of the joiner's queue: they go here instead.
    }
    joined_.clear();
    joiner_.reset();
    try {
        for (const auto& [level, text] : log_lines_) engine_log().write(level, text);
    } catch (...) {
        // Only the log's own failure: the lines are lost, nothing else.
    }
    log_lines_.clear();
}

}  // namespace tiberlin::core
