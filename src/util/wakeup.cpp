#include "util/wakeup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace tiberlin::util {

Wakeup::Wakeup() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "wake-up pipe");
    }
    read_end_ = fds[0];
    write_end_ = fds[1];
}

Wakeup::~Wakeup() {
    ::close(read_end_);
    ::close(write_end_);
}

void Wakeup::notify() const noexcept {
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: a pipe too full to take the byte is readable already.
    (void)!::write(write_end_, &byte, 1);
    errno = saved;
}

bool Wakeup::wait_for(std::chrono::nanoseconds timeout, const std::stop_token& stop) {
    // A stop rings too, so that a wait under way ends.
    const std::stop_callback on_stop(stop, [this] { notify(); });
    const auto until = std::chrono::steady_clock::now() + timeout;
    pollfd watched{read_end_, POLLIN, 0};
    for (;;) {
        const auto left = std::max<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now(), {});
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec relative{static_cast<std::time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
        // Interrupted by a signal: the wait goes on for what is left.
        if (::ppoll(&watched, 1, &relative, nullptr) < 0 && errno == EINTR && left.count() > 0) continue;
        break;
    }
    bool rung = false;
    char bytes[64];
    for (;;) {
        const ssize_t n = ::read(read_end_, bytes, sizeof bytes);
        if (n > 0) {
            rung = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return rung && !stop.stop_requested();
}

}  // namespace tiberlin::util
