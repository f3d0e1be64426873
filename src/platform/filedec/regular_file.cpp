#include "platform/filedec/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace tiberlin::platform::filedec {

std::optional<RegularFile> RegularFile::open(const std::filesystem::path& path) {
    // Without O_NONBLOCK opening a FIFO would wait for a writer.
    RegularFile file(util::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)));
    if (file.fd() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return file;
}

}  // namespace tiberlin::platform::filedec
