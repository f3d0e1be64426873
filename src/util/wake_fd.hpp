#pragma once
// A descriptor that a thread waiting in poll() watches for a request to stop
// waiting: once notified it stays readable for good. The read end of a pipe
// that nobody reads; notifying writes one byte into it.

namespace tiberlin::util {

class WakeFd {
public:
    // Throws std::system_error when no pipe can be made.
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    // Poll it for POLLIN.
    int fd() const { return read_end_; }
    // Any thread, any number of times; async-signal-safe.
    void notify() const noexcept;

private:
    int read_end_ = -1;
    int write_end_ = -1;
};

}  // namespace tiberlin::util
