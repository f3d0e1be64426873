/*
 * Reads a descriptor through pread at a position held in the object, with an optional read-ahead
 * buffer. read serves what it can from the buffer and gets the rest through read_at, either
 * straight into the caller's memory or by refilling the buffer. seek only changes the position.
 * The descriptor is neither duplicated nor closed here, so it must stay open while the reader is
 * used.
 */
#include "platform/filedec/fd_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

namespace tiberlin::platform::filedec {

FdReader::FdReader(int fd, std::uint64_t length, std::size_t buffer_bytes)
    : fd_(fd), length_(length), buffer_(buffer_bytes) {}

Result<std::uint64_t> FdReader::file_length(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(std::error_code(errno, std::generic_category()).message());
    return static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
}

// pread may return fewer bytes than asked for, so this loops until the request is filled or the
// file ends. A failure gives -1 even when earlier rounds had read something.
std::int64_t FdReader::read_at(std::uint64_t at, void* out, std::size_t size) const {
    std::size_t filled = 0;
    auto* bytes = static_cast<unsigned char*>(out);
    while (filled < size) {
        // Beyond this the cast to off_t could not hold the offset; it counts as the end of the
        // file.
        if (at + filled > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
        const ssize_t got = ::pread(fd_, bytes + filled, size - filled, static_cast<off_t>(at + filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(filled);
}

std::int64_t FdReader::read(void* out, std::size_t size) {
    if (position_ >= length_ || size == 0) return 0;
    // Reading stops at the length given to the constructor, even if the file itself is longer.
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - position_));
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < size) {
        // With an 8192-byte buffer, a read of 10 bytes at 0 loads 8192; a following read of 8190
        // copies the remaining 8182, then refills at 8192 for the last 8.
        const bool buffered = position_ >= buffer_start_ && position_ < buffer_start_ + buffer_filled_;
        if (buffered) {
            const std::size_t at = static_cast<std::size_t>(position_ - buffer_start_);
            const std::size_t n = std::min(size - done, buffer_filled_ - at);
            std::memcpy(bytes + done, buffer_.data() + at, n);
            done += n;
            position_ += n;
            continue;
        }
        // Large reads go straight to the caller; small ones through the buffer.
        if (size - done >= buffer_.size()) {
            const std::int64_t got = read_at(position_, bytes + done, size - done);
            // Bytes already delivered are reported first; the position stays where reading failed,
            // so the next read tries there again.
            if (got < 0) return done > 0 ? static_cast<std::int64_t>(done) : -1;
            done += static_cast<std::size_t>(got);
            position_ += static_cast<std::uint64_t>(got);
            break;
        }
        const std::int64_t got = read_at(position_, buffer_.data(), buffer_.size());
        if (got < 0) return done > 0 ? static_cast<std::int64_t>(done) : -1;
        buffer_start_ = position_;
        buffer_filled_ = static_cast<std::size_t>(got);
        if (got == 0) break;
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t FdReader::seek(std::int64_t offset, int whence) {
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(position_);
    else if (whence == SEEK_END) base = static_cast<std::int64_t>(length_);
    else if (whence != SEEK_SET) return -1;
    if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0) return -1;
    // The buffer is kept, so moving back inside it costs no system call. A position past the end
    // is accepted, and read then returns 0.
    position_ = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}

}  // namespace tiberlin::platform::filedec
