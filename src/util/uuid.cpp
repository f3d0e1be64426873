#include "util/uuid.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "util/unique_fd.hpp"

namespace tiberlin::util {
namespace {

// Reads from /dev/urandom; for kernels or sandboxes without getrandom.
bool read_urandom(std::uint8_t* out, std::size_t size) {
    const UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd.get(), out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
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

std::string OsIdSource::new_id() { return new_uuid_v4(); }

}  // namespace tiberlin::util
