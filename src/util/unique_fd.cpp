/*
 * Closes a held descriptor when it is replaced, or on request with its error reported.
 */
#include "util/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace tiberlin::util {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close() noexcept { return ::close(release()) == 0 ? 0 : errno; }

}  // namespace tiberlin::util
