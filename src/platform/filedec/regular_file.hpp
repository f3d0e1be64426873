#pragma once
// Opening a file for the audio file decoders where the caller must not be
// kept waiting: only a regular file is opened (a FIFO would wait for a
// writer, a device might never end).

#include <filesystem>
#include <optional>
#include <utility>

#include "util/unique_fd.hpp"

namespace tiberlin::platform::filedec {

// An open read-only descriptor, closed with the object.
class RegularFile {
public:
    int fd() const { return fd_.get(); }

    // The open file, or none when the path cannot be opened or is not a
    // regular file.
    static std::optional<RegularFile> open(const std::filesystem::path& path);

private:
    explicit RegularFile(util::UniqueFd fd) : fd_(std::move(fd)) {}
    util::UniqueFd fd_;
};

}  // namespace tiberlin::platform::filedec
