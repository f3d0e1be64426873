#include "util/atomic_file.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tiberlin::util {
namespace {

namespace fs = std::filesystem;

std::string reason(int error) { return std::system_category().message(error); }

class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    // Closes now; the errno value of a failed close (a late write error on
    // some file systems), else 0.
    int close() noexcept {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// 0 or the errno value of the failed write.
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

int sync_fd(int fd) noexcept {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Removes the temporary file when the write does not get as far as the rename.
class TempFile {
public:
    explicit TempFile(fs::path path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (armed_) ::unlink(path_.c_str());
    }
    void release() noexcept { armed_ = false; }

private:
    fs::path path_;
    bool armed_ = true;
};

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& target,
                                                   std::string_view content) {
    return write_file_atomic(target, content, AtomicWriteFault{});
}

std::expected<void, std::string> write_file_atomic(const fs::path& target,
                                                   std::string_view content,
                                                   const AtomicWriteFault& fault) {
    const auto injected = [&fault](AtomicWriteStep step) { return fault ? fault(step) : 0; };
    const auto failure = [](std::string_view what, const fs::path& path, int error) {
        return std::unexpected(fmt::format("{} {}: {}", what, path.string(), reason(error)));
    };

    if (!target.has_filename()) {
        return std::unexpected(fmt::format("cannot write {}: not a file path", target.string()));
    }
    fs::path temp_path = target;
    temp_path += ".tmp";
    fs::path directory = target.parent_path();
    if (directory.empty()) directory = ".";

    int error = injected(AtomicWriteStep::CreateTemp);
    Fd file(error != 0 ? -1
                       : ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (error == 0 && file.get() < 0) error = errno;
    if (error != 0) return failure("cannot create", temp_path, error);
    TempFile temp(temp_path);

    error = injected(AtomicWriteStep::Write);
    if (error != 0) {
        (void)write_all(file.get(), content.substr(0, content.size() / 2));
    } else {
        error = write_all(file.get(), content);
    }
    if (error != 0) return failure("cannot write", temp_path, error);

    error = injected(AtomicWriteStep::SyncFile);
    if (error == 0) error = sync_fd(file.get());
    if (error != 0) return failure("cannot sync", temp_path, error);
    if ((error = file.close()) != 0) return failure("cannot close", temp_path, error);

    error = injected(AtomicWriteStep::Rename);
    if (error == 0 && ::rename(temp_path.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        return std::unexpected(fmt::format("cannot rename {} to {}: {}", temp_path.string(),
                                           target.string(), reason(error)));
    }
    temp.release();

    // The new content is in place from here on; a failure only means the
    // rename might not survive a power cut, which the caller still hears of.
    error = injected(AtomicWriteStep::SyncDirectory);
    if (error == 0) {
        Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        error = dir.get() < 0 ? errno : sync_fd(dir.get());
    }
    if (error != 0) return failure("cannot sync directory", directory, error);
    return {};
}

}  // namespace tiberlin::util
