#include "util/uuid.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace tiberlin::util {
namespace {

// Reads from /dev/urandom; for kernels or sandboxes without getrandom.
bool read_urandom(std::uint8_t* out, std::size_t size) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == size;
}

void os_random_bytes(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done == size) return;
    const int getrandom_error = errno;
    if (read_urandom(out, size)) return;
    throw std::system_error(getrandom_error, std::system_category(),
                            "no operating system random source");
}

// splitmix64: a tiny generator with full 64-bit output, enough for test ids.
std::uint64_t splitmix64(std::uint64_t& state) noexcept {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

constexpr bool is_lower_hex(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string new_uuid_v4() {
    // Random bytes are read from the system a page at a time: a GO or a
    // batch of thousands of cues makes an id each, and a system call per id
    // costs more than the rest of making it.
    struct Pool {
        std::array<std::uint8_t, 4096> bytes;
        std::size_t next = sizeof(bytes);
    };
    thread_local Pool pool;
    std::array<std::uint8_t, 16> bytes{};
    if (pool.next + bytes.size() > pool.bytes.size()) {
        os_random_bytes(pool.bytes.data(), pool.bytes.size());
        pool.next = 0;
    }
    std::memcpy(bytes.data(), pool.bytes.data() + pool.next, bytes.size());
    pool.next += bytes.size();
    return format_uuid_v4(bytes);
}

bool is_uuid_v4_text(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_position ? text[i] != '-' : !is_lower_hex(text[i])) return false;
    }
    const char variant = text[19];
    return text[14] == '4' &&
           (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

std::string OsIdSource::new_id() { return new_uuid_v4(); }

std::string SeededIdSource::new_id() {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t half = 0; half < 2; ++half) {
        const std::uint64_t word = splitmix64(state_);
        for (std::size_t b = 0; b < 8; ++b) {
            bytes[half * 8 + b] = static_cast<std::uint8_t>(word >> (8 * b));
        }
    }
    return format_uuid_v4(bytes);
}

}  // namespace tiberlin::util
