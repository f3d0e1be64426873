#pragma once
// A file's size and modification time, read from its metadata with links
// followed: what the caches key a file version by.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tiberlin::util {

struct FileStamp {
    std::int64_t modified_seconds = 0;  // since the Unix epoch; negative before it
    std::uint32_t modified_nanos = 0;
    std::uint64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// None when the path holds a NUL byte or its metadata cannot be read.
std::optional<FileStamp> file_stamp(std::string_view path);

// seconds × 1000 + nanos ÷ 1,000,000, saturating; none before the epoch.
std::optional<std::uint64_t> epoch_millis(std::int64_t seconds, std::uint32_t nanos);

// Wall-clock milliseconds since the Unix epoch; 0 when the clock lies before it.
std::uint64_t wall_clock_ms();

}  // namespace tiberlin::util
