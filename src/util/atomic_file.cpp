#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "util/os_error.hpp"
#include "util/path_text.hpp"
#include "util/unique_fd.hpp"

namespace tiberlin::util {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path look-up.
constexpr int kMaxLinkHops = 40;

std::string reason(int error) { return std::system_category().message(error); }

int sync_fd(int fd) noexcept {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// 0 or the errno value.
int sync_directory_fd(const fs::path& directory) {
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() < 0 ? errno : sync_fd(dir.get());
}

// Removes the temporary file when the write does not get as far as the rename.
class TempFile {
public:
    explicit TempFile(fs::path path, bool armed) : path_(std::move(path)), armed_(armed) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (armed_) ::unlink(path_.c_str());
    }
    void release() noexcept { armed_ = false; }

private:
    fs::path path_;
    bool armed_;
};

// Where a write to `target` lands: the end of its chain of symbolic links,
// relative links read from the folder of the link. A path that is no link,
// or that cannot be looked at, is itself the answer (creating the temporary
// file then reports the real reason); ELOOP for a chain that does not end.
std::expected<fs::path, int> final_link_target(const fs::path& target) {
    fs::path current = target;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::error_code ec;
        fs::path next = fs::read_symlink(current, ec);
        if (ec) return std::unexpected(ec.value());
        current = next.is_absolute() ? std::move(next) : current.parent_path() / next;
    }
    return std::unexpected(ELOOP);
}

// Whether `path` names something a writer must not replace: a folder,
// FIFO, socket or device, or a link that ends at one. Nothing there, or a
// dangling link, is fine.
bool names_a_non_file(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return false;
    if (S_ISREG(status.st_mode)) return false;
    if (!S_ISLNK(status.st_mode)) return true;
    return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

// Whether a failed link() means this file system has no hard links, so a
// copy has to do.
bool links_unsupported(int error) {
    return error == EPERM || error == EXDEV || error == EMLINK || error == ENOSYS || error == ENOTSUP ||
           error == EOPNOTSUPP;
}

// Copies the regular file `from` to a new `to`, flushed to disk; 0 or the
// errno value.
int copy_file_synced(const fs::path& from, const fs::path& to) {
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (source.get() < 0) return errno;
    struct stat status {};
    if (::fstat(source.get(), &status) != 0) return errno;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    UniqueFd copy(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666));
    if (copy.get() < 0) return errno;
    std::string buffer(std::size_t{1} << 16, '\0');
    while (true) {
        const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        if (const int error = write_all(copy.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            error != 0) {
            return error;
        }
    }
    if (const int error = sync_fd(copy.get()); error != 0) return error;
    return copy.close();
}

// Puts the current content of `destination` under `previous` without ever
// taking it from `destination`: a hard link (a copy where links are not
// possible) made under a staging name is renamed over `previous`, so each
// name holds a complete file at every instant. Nothing to keep when
// `destination` does not exist. 0 or the errno value.
int keep_as_previous(const fs::path& destination, const fs::path& previous) {
    struct stat status {};
    if (::lstat(destination.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    fs::path staging = previous;
    staging += ".tmp";
    if (::unlink(staging.c_str()) != 0 && errno != ENOENT) return errno;
    // Already one file under both names (a write whose rename failed linked
    // them): nothing to keep, and renaming one link over another of the same
    // file would do nothing and leave the staging name behind.
    struct stat kept {};
    if (::lstat(previous.c_str(), &kept) == 0 && kept.st_dev == status.st_dev && kept.st_ino == status.st_ino) {
        return 0;
    }
    if (::link(destination.c_str(), staging.c_str()) != 0) {
        const int error = errno;
        if (!links_unsupported(error)) return error;
        if (const int copied = copy_file_synced(destination, staging); copied != 0) {
            ::unlink(staging.c_str());
            return copied;
        }
    }
    if (::rename(staging.c_str(), previous.c_str()) != 0) {
        const int error = errno;
        ::unlink(staging.c_str());
        return error;
    }
    return 0;
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view content,
                                                   const AtomicWriteOptions& options) {
    const auto injected = [&options](AtomicWriteStep step) { return options.fault ? options.fault(step) : 0; };
    const auto system_text = [&options](int error) {
        return options.os_error_code ? os_error_text(error) : reason(error);
    };
    const auto step_of = [](std::string_view what) {
        if (what == "cannot write") return AtomicWriteStep::Write;
        if (what == "cannot sync" || what == "cannot close") return AtomicWriteStep::SyncFile;
        if (what == "cannot sync directory") return AtomicWriteStep::SyncDirectory;
        return AtomicWriteStep::CreateTemp;
    };
    const auto step_failure = [&options, &system_text](AtomicWriteStep step, std::string_view what, int error) {
        if (options.failure_text) return std::unexpected(options.failure_text(step, system_text(error)));
        if (options.system_message_only) return std::unexpected(system_text(error));
        return std::unexpected(fmt::format("{}: {}", what, reason(error)));
    };
    const auto failure = [&step_failure, &step_of](std::string_view what, const fs::path& path, int error) {
        return step_failure(step_of(what), fmt::format("{} {}", what, path.string()), error);
    };

    if (auto checked = path_from_text(target.native()); !checked) return std::unexpected(std::move(checked.error()));
    if (!target.has_filename()) {
        return std::unexpected(fmt::format("cannot write {}: not a file path", target.string()));
    }
    const auto resolved = final_link_target(target);
    if (!resolved) return failure("cannot follow", target, resolved.error());
    const fs::path& destination = *resolved;
    const auto not_regular = [&target] {
        return std::unexpected(fmt::format("Not a regular file: {}", target.string()));
    };
    if (names_a_non_file(destination)) return not_regular();
    if (content.size() > options.size_limit.max_bytes) {
        return std::unexpected(fmt::format("{}: {}", options.size_limit.too_large_text, target.string()));
    }
    if (!options.rotate_previous_to.empty() && names_a_non_file(options.rotate_previous_to)) {
        return std::unexpected(fmt::format("Not a regular file: {}", options.rotate_previous_to.string()));
    }
    fs::path temp_path = destination;
    if (!options.temporary_file.empty()) {
        temp_path = options.temporary_file;
    } else if (options.temporary_extension.empty()) {
        temp_path += ".tmp";
    } else {
        temp_path.replace_extension(options.temporary_extension);
    }
    fs::path directory = destination.parent_path();
    if (directory.empty()) directory = ".";

    // O_NOFOLLOW: a link in the temporary file's place would carry the
    // content elsewhere. O_NONBLOCK: a FIFO there must not stall the write.
    int error = injected(AtomicWriteStep::CreateTemp);
    UniqueFd file(error != 0 ? -1
                             : ::open(temp_path.c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666));
    if (error == 0 && file.get() < 0) error = errno;
    if (error != 0) return failure("cannot create", temp_path, error);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return failure("cannot create", temp_path, errno);
    if (!S_ISREG(status.st_mode)) return std::unexpected(fmt::format("Not a regular file: {}", temp_path.string()));
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return failure("cannot create", temp_path, errno);
    }
    TempFile temp(temp_path, !options.keep_temporary_on_failure);

    error = injected(AtomicWriteStep::Write);
    if (error != 0) {
        (void)write_all(file.get(), content.substr(0, content.size() / 2));
    } else {
        error = write_all(file.get(), content);
    }
    if (error != 0) return failure("cannot write", temp_path, error);

    error = injected(AtomicWriteStep::SyncFile);
    if (error == 0) error = sync_fd(file.get());
    if (error != 0 && options.report_file_sync_failure) return failure("cannot sync", temp_path, error);
    if ((error = file.close()) != 0) return failure("cannot close", temp_path, error);

    if (!options.rotate_previous_to.empty()) {
        error = injected(AtomicWriteStep::Rotate);
        if (error == 0) error = keep_as_previous(destination, options.rotate_previous_to);
        if (error != 0) {
            return step_failure(
                AtomicWriteStep::Rotate,
                fmt::format("cannot keep {} as {}", destination.string(), options.rotate_previous_to.string()), error);
        }
    }

    // A folder or device put in the target's place while the text was
    // written is not replaced either.
    if (names_a_non_file(destination)) return not_regular();
    error = injected(AtomicWriteStep::Rename);
    if (error == 0 && ::rename(temp_path.c_str(), destination.c_str()) != 0) error = errno;
    if (error != 0) {
        return step_failure(AtomicWriteStep::Rename,
                            fmt::format("cannot rename {} to {}", temp_path.string(), destination.string()), error);
    }
    temp.release();

    // The new content is in place from here on; a failure only means the
    // rename might not survive a power cut.
    error = injected(AtomicWriteStep::SyncDirectory);
    if (error == 0) error = sync_directory_fd(directory);
    if (error != 0 && options.report_directory_sync_failure) return failure("cannot sync directory", directory, error);
    return {};
}

std::expected<void, std::string> move_file_into_place(const fs::path& source, const fs::path& target,
                                                      const fs::path& rotate_previous_to) {
    const auto failed = [](std::string_view what, const fs::path& path, int error) {
        return std::unexpected(fmt::format("{} {}: {}", what, path.string(), reason(error)));
    };
    for (const fs::path* path : {&source, &target, &rotate_previous_to}) {
        if (!path->empty() && names_a_non_file(*path)) {
            return std::unexpected(fmt::format("Not a regular file: {}", path->string()));
        }
    }
    {
        UniqueFd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (file.get() < 0) return failed("cannot open", source, errno);
        if (const int error = sync_fd(file.get()); error != 0) return failed("cannot sync", source, error);
    }
    if (!rotate_previous_to.empty()) {
        if (const int error = keep_as_previous(target, rotate_previous_to); error != 0) {
            return std::unexpected(fmt::format("cannot keep {} as {}: {}", target.string(),
                                               rotate_previous_to.string(), reason(error)));
        }
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
        return std::unexpected(
            fmt::format("cannot rename {} to {}: {}", source.string(), target.string(), reason(errno)));
    }
    fs::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    (void)sync_directory_fd(directory);
    return {};
}

std::expected<void, std::string> sync_directory(const fs::path& dir) {
    if (const int error = sync_directory_fd(dir); error != 0) {
        return std::unexpected(fmt::format("cannot sync directory {}: {}", dir.string(), reason(error)));
    }
    return {};
}

int write_all(int fd, std::string_view content) noexcept {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace tiberlin::util
