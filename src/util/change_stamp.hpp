#pragma once
// A stamp that a container takes anew on every change, so that whoever keeps
// a copy of it can tell "unchanged" by comparing stamps instead of contents.
// Stamps come from one process-wide counter: two containers with the same
// stamp hold the same contents (one is a copy of the other, or both are new
// and empty). A moved-from container takes a fresh stamp, as it changed.
// Stamps take no part in the equality of what holds them.

#include <atomic>
#include <cstdint>

namespace tiberlin::util {

class ChangeStamp {
public:
    ChangeStamp() = default;
    ChangeStamp(const ChangeStamp&) = default;
    ChangeStamp& operator=(const ChangeStamp&) = default;
    ChangeStamp(ChangeStamp&& other) noexcept : value_(other.value_) { other.touch(); }
    ChangeStamp& operator=(ChangeStamp&& other) noexcept {
        value_ = other.value_;
        other.touch();
        return *this;
    }

    void touch() { value_ = next(); }
    std::uint64_t value() const { return value_; }

    bool operator==(const ChangeStamp&) const { return true; }

    // Never a stamp: what a reader keeps to force its next comparison to differ.
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

private:
    static std::uint64_t next() {
        static std::atomic<std::uint64_t> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    std::uint64_t value_ = 0;
};

}  // namespace tiberlin::util
