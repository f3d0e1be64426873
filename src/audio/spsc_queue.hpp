#pragma once
// A bounded queue between exactly one producer thread and one consumer
// thread, without locks: the real-time render callback and the engine
// thread talk through two of these. The storage is made once, at
// construction; pushing and popping copy values in and out of it and never
// allocate, wait or fail other than "full" or "empty".

#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>

namespace tiberlin::audio {

template <class T>
class SpscQueue {
    static_assert(std::is_nothrow_copy_assignable_v<T> && std::is_nothrow_default_constructible_v<T>,
                  "values move in and out of preallocated slots");

public:
    // Room for at least `capacity` values (rounded up to a power of two).
    explicit SpscQueue(std::size_t capacity) : mask_(std::bit_ceil(capacity) - 1), slots_(new T[mask_ + 1]) {}
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    std::size_t capacity() const { return mask_ + 1; }

    // Producer side. False when full; the value is not taken.
    bool try_push(const T& value) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) > mask_) return false;
        slots_[tail & mask_] = value;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    // Producer side: as many values from the front of [first, last) as fit,
    // made visible to the consumer together, so that it takes all of them
    // or none; how many were taken.
    template <class It>
    std::size_t try_push_some(It first, It last) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t room = capacity() - (tail - head_.load(std::memory_order_acquire));
        std::size_t pushed = 0;
        for (; first != last && pushed < room; ++first, ++pushed) slots_[(tail + pushed) & mask_] = *first;
        if (pushed > 0) tail_.store(tail + pushed, std::memory_order_release);
        return pushed;
    }
    // Producer side: how many more values fit now (at least; the consumer may free more).
    std::size_t free_slots() const noexcept {
        return capacity() - (tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_acquire));
    }

    // Consumer side: the oldest value without taking it, or null when empty.
    const T* front() const noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return nullptr;
        return &slots_[head & mask_];
    }
    // Consumer side: drops the value front() showed.
    void pop() noexcept { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    // Consumer side: takes the oldest value.
    std::optional<T> try_pop() noexcept {
        const T* value = front();
        if (value == nullptr) return std::nullopt;
        T taken = *value;
        pop();
        return taken;
    }

private:
    const std::size_t mask_;
    std::unique_ptr<T[]> slots_;
    // Each index on its own cache line, so the two threads do not share one.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace tiberlin::audio
