#pragma once
// Opening a file for the audio file decoders where the caller must not be
// kept waiting: only a regular file is opened (a FIFO would wait for a
// writer, a device might never end).

#include <filesystem>
#include <optional>
#include <utility>

namespace tiberlin::platform::filedec {

// An open read-only descriptor, closed with the object.
class RegularFile {
public:
    RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    int fd() const { return fd_; }

    // The open file, or none when the path cannot be opened or is not a
    // regular file.
    static std::optional<RegularFile> open(const std::filesystem::path& path);

private:
    explicit RegularFile(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace tiberlin::platform::filedec
