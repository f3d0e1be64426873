#pragma once

// A mutex that owns its data and remembers when an exception escaped while
// it was held ("poisoned"): the data may then be half-updated. Later lockers
// still get the data and can see the mark, log it and recover, so a single
// failed request does not take every later one down with it.
//
//   PoisonMutex<State> state;
//   auto guard = state.lock();
//   if (guard.was_poisoned()) { log the recovery; state.clear_poison(); }
//   guard->field = 1;

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace tiberlin::util {

template <class T>
class PoisonMutex {
public:
    // Access to the data while the lock is held. Movable, not copyable.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_at_lock_(other.exceptions_at_lock_),
              was_poisoned_(other.was_poisoned_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        // More exceptions in flight than when the lock was taken means this
        // guard is going away because one of them is unwinding through it.
        ~Guard() {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) {
                owner_->poisoned_.store(true, std::memory_order_release);
            }
        }

        // Whether the mutex was already poisoned when this guard took it.
        bool was_poisoned() const noexcept { return was_poisoned_; }

        T& get() noexcept { return owner_->value_; }
        const T& get() const noexcept { return owner_->value_; }
        T& operator*() noexcept { return get(); }
        const T& operator*() const noexcept { return get(); }
        T* operator->() noexcept { return &get(); }
        const T* operator->() const noexcept { return &get(); }

    private:
        friend class PoisonMutex;

        Guard(PoisonMutex& owner, std::unique_lock<std::timed_mutex> lock)
            : owner_(&owner),
              lock_(std::move(lock)),
              exceptions_at_lock_(std::uncaught_exceptions()),
              was_poisoned_(owner.is_poisoned()) {}

        PoisonMutex* owner_;
        std::unique_lock<std::timed_mutex> lock_;
        int exceptions_at_lock_;
        bool was_poisoned_;
    };

    PoisonMutex() = default;
    explicit PoisonMutex(T value) : value_(std::move(value)) {}
    template <class... Args>
    explicit PoisonMutex(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    Guard lock() {
        const Waiting waiting(*this);
        std::unique_lock lock(mutex_);
        grants_.fetch_add(1, std::memory_order_release);
        return Guard(*this, std::move(lock));
    }

    // None when the lock could not be taken within `timeout`.
    template <class Rep, class Period>
    std::optional<Guard> try_lock_for(std::chrono::duration<Rep, Period> timeout) {
        const Waiting waiting(*this);
        std::unique_lock lock(mutex_, timeout);
        if (!lock.owns_lock()) return std::nullopt;
        grants_.fetch_add(1, std::memory_order_release);
        return Guard(*this, std::move(lock));
    }

    // Whether a thread is waiting to take the lock. A holder that works in
    // steps can let it go between them and let the waiter in first: the
    // mutex itself is not fair, and the thread that just let go would most
    // often take it straight back.
    bool has_waiters() const noexcept { return waiting_.load(std::memory_order_acquire) > 0; }
    // How many times the lock has been taken; a holder that let it go sees
    // it move once someone else took it.
    std::uint64_t grants() const noexcept { return grants_.load(std::memory_order_acquire); }

    bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
    void clear_poison() noexcept { poisoned_.store(false, std::memory_order_release); }

private:
    class Waiting {
    public:
        explicit Waiting(PoisonMutex& owner) : owner_(owner) { owner_.waiting_.fetch_add(1, std::memory_order_acq_rel); }
        ~Waiting() { owner_.waiting_.fetch_sub(1, std::memory_order_acq_rel); }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        PoisonMutex& owner_;
    };

    std::timed_mutex mutex_;
    std::atomic<bool> poisoned_{false};
    std::atomic<std::uint32_t> waiting_{0};
    std::atomic<std::uint64_t> grants_{0};
    T value_{};
};

}  // namespace tiberlin::util
