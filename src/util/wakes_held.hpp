#pragma once
// Wake-ups of a worker thread held back while their giver holds a lock of
// its own. Woken at once, the worker could take the giver's processor while
// the giver still holds that lock, and everyone waiting on the lock would
// wait for the worker too. The giver holds the wakes for as long as it
// holds its lock (`WakesHeld`); the last hold to go gives the wake that was
// kept back, once.

#include <utility>

namespace tiberlin::util {

// What owns a worker whose wakes may be held. Both calls are made with none
// of the owner's locks held.
class WakeHoldable {
public:
    virtual void add_wake_hold() = 0;
    // Gives the wake kept back when this was the last hold.
    virtual void drop_wake_hold() noexcept = 0;

protected:
    ~WakeHoldable() = default;
};

// The count of holds and the wake kept back, guarded by the owner's mutex.
class WakeHolds {
public:
    void hold() { ++held_; }
    // True when the worker is to be woken now (no hold); else the wake is
    // kept for the last hold.
    [[nodiscard]] bool wake_now() {
        if (held_ == 0) return true;
        owed_ = true;
        return false;
    }
    // True when this was the last hold and a wake was kept back.
    [[nodiscard]] bool release() { return --held_ == 0 && std::exchange(owed_, false); }
    // The wake kept back, taken now (by a caller about to wait on the worker).
    [[nodiscard]] bool take_owed() { return std::exchange(owed_, false); }

private:
    int held_ = 0;
    bool owed_ = false;
};

// One hold; the owner must outlive it. A default or moved-from one holds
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

}  // namespace tiberlin::util
