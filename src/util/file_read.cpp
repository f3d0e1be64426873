#include "util/file_read.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "util/path_text.hpp"

namespace tiberlin::util {
namespace {

using Kind = FileReadError::Kind;

std::unexpected<FileReadError> system_failure(int error) {
    return std::unexpected(FileReadError{Kind::system, error, std::system_category().message(error)});
}

struct OpenedRegular {
    UniqueFd file;
    std::uint64_t size;
};

// The path opened for reading, when it names a regular file, with blocking
// reads and its size.
std::expected<OpenedRegular, FileReadError> open_regular(const std::filesystem::path& path) {
    if (auto checked = path_from_text(path.native()); !checked) {
        return std::unexpected(FileReadError{Kind::invalid_path, 0, std::move(checked.error())});
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    // O_NOCTTY: a terminal named here must not become the process's own.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return system_failure(errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return system_failure(errno);
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(
            FileReadError{Kind::not_regular, 0, fmt::format("Not a regular file: {}", path.string())});
    }
    // Reads of a regular file block as usual again.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return system_failure(errno);
    const auto size = status.st_size < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(status.st_size);
    return OpenedRegular{std::move(file), size};
}

}  // namespace

FileProbe probe_regular_file(std::string_view path_text) {
    const Result<std::filesystem::path> path = path_from_text(path_text);
    if (!path) return FileProbe::invalid_path;
    if (path->empty()) return FileProbe::missing;
    const UniqueFd file(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (file.get() < 0) {
        // A regular file that exists but will not open is unreadable; a
        // path that names nothing (or a folder on it is closed) is missing.
        const bool regular = ::stat(path->c_str(), &status) == 0 && S_ISREG(status.st_mode);
        return regular ? FileProbe::unreadable : FileProbe::missing;
    }
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return FileProbe::missing;
    return FileProbe::readable;
}

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            const FileReadLimits& limits) {
    const auto too_large = [&] {
        return std::unexpected(
            FileReadError{Kind::too_large, 0, fmt::format("{}: {}", limits.too_large_text, path.string())});
    };
    auto opened = open_regular(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const UniqueFd& file = opened->file;
    const std::uint64_t size = opened->size;
    if (size > limits.max_bytes) return too_large();

    // Room for one byte beyond the size, so that a file that grew since the
    // fstat is read to its end and still held to the limit.
    const std::size_t limit = static_cast<std::size_t>(
        std::min<std::uint64_t>(limits.max_bytes, std::numeric_limits<std::size_t>::max() - 1));
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t used = 0;
    while (true) {
        if (used == text.size()) {
            if (used > limit) return too_large();
            text.resize(std::min(limit + 1, std::max(used * 2, std::size_t{1} << 16)));
        }
        const ssize_t n = ::read(file.get(), text.data() + used, text.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > limit) return too_large();
    text.resize(used);
    return text;
}

std::expected<RegularFileParts, FileReadError> RegularFileParts::open(const std::filesystem::path& path) {
    auto opened = open_regular(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return RegularFileParts(std::move(opened->file), opened->size);
}

std::expected<std::string, FileReadError> RegularFileParts::read(std::uint64_t offset, std::size_t bytes) const {
    std::string part(bytes, '\0');
    std::size_t used = 0;
    while (used < bytes) {
        const ssize_t n = ::pread(fd_.get(), part.data() + used, bytes - used, static_cast<off_t>(offset + used));
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    part.resize(used);
    return part;
}

}  // namespace tiberlin::util
