#pragma once
// A file descriptor with one owner, closed when the owner goes.

#include <utility>

namespace tiberlin::util {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the one held, if any, and holds `fd`.
    void reset(int fd = -1) noexcept;
    // Closes now; the errno value of a failed close (a late write error on
    // some file systems), else 0.
    int close() noexcept;

private:
    int fd_ = -1;
};

}  // namespace tiberlin::util
