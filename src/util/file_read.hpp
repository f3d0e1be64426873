#pragma once
// Reading a whole file the engine keeps its own data in (project files,
// bindings, and every such file to come) into memory, safely whatever the
// path names: only a regular file is read, so a FIFO, a device or a
// directory is refused at once instead of blocking the reader or filling
// memory; and nothing larger than a bound is read.
//
// The kind of file is checked on the open descriptor, not by a look-up
// before the open that another process could race. The open itself does not
// wait: a FIFO without a writer would otherwise block it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "util/unique_fd.hpp"

namespace tiberlin::util {

// The largest file read into memory whole.
inline constexpr std::uint64_t kMaxReadFileBytes = std::uint64_t{512} << 20;

struct FileReadError {
    enum class Kind {
        system,        // the open or a read failed; `system_error` says why
        invalid_path,  // the path holds a NUL byte
        not_regular,   // a directory, FIFO, socket or device
        too_large,     // more than the limit's bytes
    };
    Kind kind = Kind::system;
    int system_error = 0;  // the errno value, for Kind::system
    // The system's message ("No such file or directory"), the path text's
    // refusal, "Not a regular file: {path}", or "{too_large_text}: {path}".
    std::string message;
};

struct FileReadLimits {
    std::uint64_t max_bytes = kMaxReadFileBytes;
    // Names what was too large, in the caller's words: "Project file is too large".
    std::string_view too_large_text = "File is too large";
};

// What a look at a media file named by a cue finds, without reading it and
// without waiting: the open does not block on a FIFO, and the kind of file is
// taken from the open descriptor, so a file swapped between a look-up and the
// open cannot make the caller wait.
enum class FileProbe {
    invalid_path,  // the text holds a NUL byte
    missing,       // nothing there, or not a regular file
    unreadable,    // a regular file this process may not open
    readable,
};
FileProbe probe_regular_file(std::string_view path_text);

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            const FileReadLimits& limits = {});

// A regular file held open to read parts of it, so that a small part of a
// large file costs what the part costs; opened with read_regular_file's
// refusals. Every part comes from the one file, even when another takes its
// name meanwhile.
class RegularFileParts {
public:
    static std::expected<RegularFileParts, FileReadError> open(const std::filesystem::path& path);
    RegularFileParts(RegularFileParts&& other) noexcept = default;
    RegularFileParts& operator=(RegularFileParts&&) = delete;

    // The size when opened.
    std::uint64_t size() const { return size_; }
    // Up to `bytes` bytes from `offset`, fewer at the end of the file.
    std::expected<std::string, FileReadError> read(std::uint64_t offset, std::size_t bytes) const;

private:
    RegularFileParts(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    UniqueFd fd_;
    std::uint64_t size_;
};

}  // namespace tiberlin::util
