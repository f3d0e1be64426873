#pragma once
// The messages one MIDI input received and its receiver has not taken yet,
// each with when it arrived: a ring between the thread the MIDI system calls
// from (JACK's real-time thread, for a JACK port) and the thread that hands
// them on. The storage is made once; putting a message in copies its bytes
// and never locks, allocates, waits or makes a system call. Messages stay
// whole and in order; one that does not fit is dropped and counted.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>

namespace tiberlin::platform::midi {

// Each input connection's ring. Show control is small messages (MIDI Show
// Control's SysEx stays under 128 bytes): the ring holds thousands of
// them, a receiver held up for seconds by a fader stream; a bulk dump larger
// than a message may be is no show control and is dropped whole, never cut.
inline constexpr std::size_t kInputRingBytes = 64 * 1024;
inline constexpr std::size_t kLargestInputMessage = 1024;

class MidiRing {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Dropped {
        std::uint64_t full = 0;       // no room: the receiver was behind
        std::uint64_t too_large = 0;  // over the largest message
        bool any() const { return full != 0 || too_large != 0; }
        Dropped& operator+=(const Dropped& more) {
            full += more.full;
            too_large += more.too_large;
            return *this;
        }
    };

    // `bytes` of storage (a power of two), messages up to `largest` bytes.
    MidiRing(std::size_t bytes, std::size_t largest)
        : mask_(bytes - 1), largest_(largest), storage_(std::make_unique<std::byte[]>(bytes)) {
        // Room for two of the largest: one always fits once the ring is
        // empty, whatever end it would have to skip.
        if (!std::has_single_bit(bytes) || record_bytes(largest) > bytes / 2)
            throw std::invalid_argument("MIDI ring too small for its largest message");
    }
    MidiRing(const MidiRing&) = delete;
    MidiRing& operator=(const MidiRing&) = delete;

    // The producer: one thread. False when the message was dropped.
    bool put(std::span<const std::uint8_t> message, TimePoint arrived) noexcept {
        if (message.size() > largest_) {
            too_large_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t at = tail & mask_;
        const std::size_t length = record_bytes(message.size());
        // A record never wraps: the end left over is skipped.
        const std::size_t skip = capacity() - at < length ? capacity() - at : 0;
        if (capacity() - (tail - head_.load(std::memory_order_acquire)) < skip + length) {
            full_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        if (skip >= kHeaderBytes) write_header(at, Header{0, kSkip});
        const std::size_t start = (tail + skip) & mask_;
        write_header(start, Header{arrived.time_since_epoch().count(), static_cast<std::uint32_t>(message.size())});
        if (!message.empty()) std::memcpy(&storage_[start + kHeaderBytes], message.data(), message.size());
        tail_.store(tail + skip + length, std::memory_order_release);
        return true;
    }

    // The consumer: one thread. Hands the oldest message to
    // `take(message, arrived)`, its bytes valid during the call, then lets
    // its room go; false when none waits.
    template <class Take>
    bool take_one(Take&& take) {
        std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        std::size_t at = head & mask_;
        if (capacity() - at < kHeaderBytes || read_header(at).size == kSkip) {
            head += capacity() - at;  // the producer put the record after it in the same step
            at = 0;
        }
        const Header header = read_header(at);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&storage_[at + kHeaderBytes]);
        take(std::span<const std::uint8_t>(bytes, header.size),
             TimePoint(TimePoint::duration(header.arrived)));
        head_.store(head + record_bytes(header.size), std::memory_order_release);
        return true;
    }

    // The consumer: what was dropped since the last call.
    Dropped take_dropped() noexcept {
        return Dropped{full_.exchange(0, std::memory_order_relaxed), too_large_.exchange(0, std::memory_order_relaxed)};
    }

    std::size_t capacity() const noexcept { return mask_ + 1; }

private:
    struct Header {
        TimePoint::rep arrived;
        std::uint32_t size;
    };
    static constexpr std::size_t kHeaderBytes = sizeof(TimePoint::rep) + sizeof(std::uint32_t);
    static constexpr std::uint32_t kSkip = UINT32_MAX;  // the rest up to the end is unused
    static constexpr std::size_t kAlign = 8;

    static constexpr std::size_t record_bytes(std::size_t size) {
        return (kHeaderBytes + size + kAlign - 1) / kAlign * kAlign;
    }

    void write_header(std::size_t at, const Header& header) noexcept {
        std::memcpy(&storage_[at], &header.arrived, sizeof header.arrived);
        std::memcpy(&storage_[at + sizeof header.arrived], &header.size, sizeof header.size);
    }
    Header read_header(std::size_t at) const noexcept {
        Header header{};
        std::memcpy(&header.arrived, &storage_[at], sizeof header.arrived);
        std::memcpy(&header.size, &storage_[at + sizeof header.arrived], sizeof header.size);
        return header;
    }

    const std::size_t mask_;
    const std::size_t largest_;
    std::unique_ptr<std::byte[]> storage_;
    std::atomic<std::uint64_t> full_{0};
    std::atomic<std::uint64_t> too_large_{0};
    // Each index on its own cache line, so the two threads do not share one.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace tiberlin::platform::midi
