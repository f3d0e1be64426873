/*
 * Checks, opens, duplicates and measures audio files, passing failures back as error results; the
 * regular-file test is repeated on the open descriptor, because the path may have changed since it
 * was checked.
 */
#include "audio/file_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "util/os_error.hpp"

namespace tiberlin::audio {

Result<void> check_audio_path(const std::string& path) {
    if (path.empty()) return fail("Audio file path is empty");
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(fmt::format("Audio file does not exist or is not a file: {}", path));
    return {};
}

Result<AudioFileHandle> open_audio_file(const std::string& path) {
    // Non-blocking, so a path swapped for a FIFO since the check cannot hang
    // the caller; the descriptor is only ever read with pread.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(util::os_error_text(errno));
    // Owned from here on, so the error returns below close it.
    AudioFileHandle file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(util::os_error_text(errno));
    // Anything not a regular file, a FIFO too, is reported with the text for a directory.
    if (!S_ISREG(info.st_mode)) return fail(util::os_error_text(EISDIR));
    return file;
}

Result<AudioFileHandle> duplicate_audio_file(const AudioFileHandle& file) {
    // Unlike plain dup, this keeps the copy from leaking into executed programs.
    const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(util::os_error_text(errno));
    return AudioFileHandle(fd);
}

Result<std::uint64_t> audio_file_length(const AudioFileHandle& file) {
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return fail(util::os_error_text(errno));
    // A negative size would turn into a huge unsigned number.
    return static_cast<std::uint64_t>(info.st_size < 0 ? 0 : info.st_size);
}

}  // namespace tiberlin::audio
