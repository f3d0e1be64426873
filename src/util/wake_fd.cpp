#include "util/wake_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tiberlin::util {

WakeFd::WakeFd() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "wake-up pipe");
    }
    read_end_ = fds[0];
    write_end_ = fds[1];
}

WakeFd::~WakeFd() {
    ::close(read_end_);
    ::close(write_end_);
}

void WakeFd::notify() const noexcept {
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: a pipe too full to take the byte is readable already.
    (void)!::write(write_end_, &byte, 1);
    errno = saved;
}

}  // namespace tiberlin::util
