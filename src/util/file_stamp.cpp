#include "util/file_stamp.hpp"

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "util/saturating_time.hpp"

namespace tiberlin::util {

std::optional<FileStamp> file_stamp(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string text(path);
    struct stat info {};
    if (::stat(text.c_str(), &info) != 0) return std::nullopt;
    FileStamp stamp;
    stamp.modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    stamp.modified_nanos = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
    stamp.size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
    return stamp;
}

std::optional<std::uint64_t> epoch_millis(std::int64_t seconds, std::uint32_t nanos) {
    if (seconds < 0) return std::nullopt;
    return saturating_add(saturating_mul(static_cast<std::uint64_t>(seconds), 1000), nanos / 1'000'000);
}

std::uint64_t wall_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace tiberlin::util
