#pragma once
// Wake-ups of a worker thread held back while their giver holds a lock of
// its own. Woken at once, the worker could take the giver's processor while
// the giver still holds that lock, and everyone waiting on the lock would
// wait for the worker too. The giver holds the wakes for as long as it
// holds its lock (`WakesHeld`); the last hold to go gives the wake that was
// kept back, once. A worker that wakes for another reason (a condition
// variable may wake spuriously, or it was still busy) leaves the work of a
// kept wake alone until the wake is given.

#include <mutex>
#include <utility>

namespace tiberlin::util {

// What a hold holds. Both calls are made with none of the owner's locks
// held.
class WakeHoldable {
public:
    virtual void add_wake_hold() = 0;
    // Gives the wake kept back when this was the last hold.
    virtual void drop_wake_hold() noexcept = 0;

protected:
    ~WakeHoldable() = default;
};

// One hold; what it holds must outlive it. A default or moved-from one holds
// nothing.
class [[nodiscard]] WakesHeld {
public:
    WakesHeld() = default;
    explicit WakesHeld(WakeHoldable& owner) : owner_(&owner) { owner.add_wake_hold(); }
    WakesHeld(WakesHeld&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    WakesHeld& operator=(WakesHeld&& other) noexcept {
        if (this != &other) {
            release();
            owner_ = std::exchange(other.owner_, nullptr);
        }
        return *this;
    }
    WakesHeld(const WakesHeld&) = delete;
    WakesHeld& operator=(const WakesHeld&) = delete;
    ~WakesHeld() { release(); }

private:
    void release() noexcept {
        if (WakeHoldable* owner = std::exchange(owner_, nullptr)) owner->drop_wake_hold();
    }
    WakeHoldable* owner_ = nullptr;
};

// The holds on a worker that sleeps on `woken` under `mutex` (both the
// owner's, declared before this). The owner asks `wake_now` before it wakes
// the worker, with `mutex` held.
template <class Mutex, class Condition>
class WakeGate final : public WakeHoldable {
public:
    WakeGate(Mutex& mutex, Condition& woken) : mutex_(mutex), woken_(woken) {}
    WakeGate(const WakeGate&) = delete;
    WakeGate& operator=(const WakeGate&) = delete;

    WakesHeld hold() { return WakesHeld(*this); }
    // With `mutex` held: true when the worker is to be woken now (no hold);
    // else the wake is kept for the last hold.
    [[nodiscard]] bool wake_now() {
        if (held_ == 0) return true;
        owed_ = true;
        return false;
    }
    // With `mutex` held: the wake kept back, taken now (by a caller about to
    // wait on the worker, who would otherwise wait for ever).
    [[nodiscard]] bool take_owed() { return std::exchange(owed_, false); }
    // With `mutex` held: a wake is kept back, so the worker is to sleep on.
    bool owes_wake() const { return owed_; }

private:
    void add_wake_hold() override {
        std::lock_guard lock(mutex_);
        ++held_;
    }
    void drop_wake_hold() noexcept override {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            wake = --held_ == 0 && std::exchange(owed_, false);
        }
        if (wake) woken_.notify_all();
    }

    Mutex& mutex_;
    Condition& woken_;
    int held_ = 0;
    bool owed_ = false;
};

}  // namespace tiberlin::util
