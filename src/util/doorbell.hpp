#pragma once
// A wake-up that a real-time thread may ring: ringing never blocks, locks or
// allocates, and makes a system call only while someone sleeps on the bell.
// The sleeper takes a ticket, looks for work, and sleeps only if no ring
// came after its ticket, so a ring between the look and the sleep is never
// lost; a ring while nobody sleeps costs two atomic operations.
//
//   const auto ticket = bell.ticket();
//   if (!work_waiting()) bell.wait(ticket, 50ms);

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tiberlin::util {

class Doorbell {
public:
    using Ticket = std::uint32_t;

    // Any thread, audio callbacks and signal handlers included.
    void ring() noexcept;
    Ticket ticket() const noexcept { return rings_.load(std::memory_order_seq_cst); }
    // Sleeps until a ring after `ticket`, or `timeout`; true when rung.
    // One sleeper at a time.
    bool wait(Ticket ticket, std::chrono::nanoseconds timeout) noexcept;

private:
    std::atomic<std::uint32_t> rings_{0};
    std::atomic<std::uint32_t> sleepers_{0};
};

}  // namespace tiberlin::util
