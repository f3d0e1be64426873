#pragma once
// Reading an open file at a position of our own (pread), so that several
// readers of one descriptor, or of its duplicates, never move each other.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/result.hpp"

namespace tiberlin::platform::filedec {

class FdReader {
public:
    // `buffer_bytes` 0 reads straight through.
    FdReader(int fd, std::uint64_t length, std::size_t buffer_bytes);

    // The file's length: fstat's size of a descriptor.
    static Result<std::uint64_t> file_length(int fd);

    // Up to `size` bytes: the count, 0 at the end, -1 on a read error.
    std::int64_t read(void* out, std::size_t size);
    // Moves to `offset` relative to whence (SEEK_SET, SEEK_CUR, SEEK_END);
    // the new position, or -1 for a position before the start.
    std::int64_t seek(std::int64_t offset, int whence);

    std::uint64_t position() const { return position_; }
    std::uint64_t length() const { return length_; }

private:
    // Reads at the file offset `at` until `size` bytes or the end; -1 on error.
    std::int64_t read_at(std::uint64_t at, void* out, std::size_t size) const;

    int fd_;
    std::uint64_t length_;
    std::uint64_t position_ = 0;
    std::vector<unsigned char> buffer_;
    std::uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
    std::size_t buffer_filled_ = 0;
};

}  // namespace tiberlin::platform::filedec
