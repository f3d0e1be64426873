#include "util/doorbell.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tiberlin::util {

namespace {

// The futex word is the ring count: a wait sleeps only while it still holds
// the ticket's value, which the kernel checks atomically with the sleep.
long futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value, const timespec* timeout) noexcept {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

}  // namespace

void Doorbell::ring() noexcept {
    rings_.fetch_add(1, std::memory_order_seq_cst);
    // Either the sleeper counted itself before this load, and is woken, or
    // its futex wait sees the new count and does not sleep.
    if (sleepers_.load(std::memory_order_seq_cst) != 0) {
        const int saved = errno;
        futex(rings_, FUTEX_WAKE_PRIVATE, 1, nullptr);
        errno = saved;
    }
}

bool Doorbell::wait(Ticket ticket, std::chrono::nanoseconds timeout) noexcept {
    if (rings_.load(std::memory_order_seq_cst) != ticket) return true;
    if (timeout <= std::chrono::nanoseconds::zero()) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec relative{static_cast<std::time_t>(seconds.count()),
                            static_cast<long>((timeout - seconds).count())};
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    // Woken, timed out, interrupted or the count moved already: the caller
    // looks for work either way.
    futex(rings_, FUTEX_WAIT_PRIVATE, ticket, &relative);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    return rings_.load(std::memory_order_seq_cst) != ticket;
}

}  // namespace tiberlin::util
