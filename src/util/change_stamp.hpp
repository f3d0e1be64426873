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

// The next value of that counter: never 0, never given twice.
inline std::uint64_t next_stamp() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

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

    void touch() { value_ = next_stamp(); }
    std::uint64_t value() const { return value_; }

    bool operator==(const ChangeStamp&) const { return true; }

    // Never a stamp: what a reader keeps to force its next comparison to differ.
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

private:
    std::uint64_t value_ = 0;
};

// A stamp for what several threads change and one reads: fresh from the same
// counter when made (what it stamps is never "new and empty"), and touched
// after each change. A reader that takes the stamp before it reads the
// contents has read at least what that stamp stands for; a change it missed
// moved the stamp again, to a value no earlier reading saw.
class SharedChangeStamp {
public:
    SharedChangeStamp() : value_(next_stamp()) {}
    SharedChangeStamp(const SharedChangeStamp&) = delete;
    SharedChangeStamp& operator=(const SharedChangeStamp&) = delete;

    void touch() { value_.store(next_stamp(), std::memory_order_release); }
    std::uint64_t value() const { return value_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> value_;
};

}  // namespace tiberlin::util
