/*
 * Closes a handle's descriptor when it is assigned over or destroyed; a move leaves -1 in the
 * source.
 */
#include "audio/file_handle.hpp"

#include <unistd.h>

namespace tiberlin::audio {

AudioFileHandle& AudioFileHandle::operator=(AudioFileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

AudioFileHandle::~AudioFileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tiberlin::audio
