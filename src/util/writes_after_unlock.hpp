#pragma once
// A file write left for after a lock. While a scope lives on a thread, the
// edits made on it leave their write to the scope instead of writing at once
// (a file synced to disk takes as long as the disk likes, too long for the
// engine lock); the request writes it once it has let the lock go. Only the
// last write left counts: it holds everything the earlier ones held. Without
// a scope an edit writes at once.
//
// `Write` is what one write needs, with `void write() const` doing it (and
// logging a failure, as at once).

#include <optional>
#include <utility>

namespace tiberlin::util {

template <class Write>
class WritesAfterUnlock {
public:
    WritesAfterUnlock() : outer_(current_) { current_ = this; }
    // Writes what is still left (a request that failed on its way out).
    ~WritesAfterUnlock() {
        current_ = outer_;
        write();
    }
    WritesAfterUnlock(const WritesAfterUnlock&) = delete;
    WritesAfterUnlock& operator=(const WritesAfterUnlock&) = delete;

    // The scope living on this thread, if any.
    static WritesAfterUnlock* current() { return current_; }
    // The write as the last edit left it; an earlier one left is dropped.
    void leave(Write write) { left_.emplace(std::move(write)); }
    // Does the write left, if any.
    void write() {
        if (!left_) return;
        const Write left = std::move(*left_);
        left_.reset();
        left.write();
    }

private:
    static inline thread_local WritesAfterUnlock* current_ = nullptr;
    std::optional<Write> left_;
    WritesAfterUnlock* outer_;
};

}  // namespace tiberlin::util
