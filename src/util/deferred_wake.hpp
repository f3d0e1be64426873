#pragma once
// A receiver's wake-up held for later: a sender that queued without waking
// (`Sender::send_all(items, false)`) wakes the receiver once it is away from
// a lock of its own, rather than have the woken thread take its processor
// while it still holds that lock.

#include <condition_variable>
#include <memory>
#include <utility>

namespace tiberlin::util {

// Wakes the receiver when it goes (or on wake()), once; a moved-from or
// default one wakes nobody. It keeps the channel's waiting point alive, not
// the channel's ends: the receiver may be gone by then.
class DeferredWake {
public:
    DeferredWake() = default;
    explicit DeferredWake(std::shared_ptr<std::condition_variable> receiver) : receiver_(std::move(receiver)) {}
    DeferredWake(DeferredWake&& other) noexcept = default;
    DeferredWake& operator=(DeferredWake&& other) noexcept {
        if (this != &other) {
            wake();
            receiver_ = std::move(other.receiver_);
        }
        return *this;
    }
    DeferredWake(const DeferredWake&) = delete;
    DeferredWake& operator=(const DeferredWake&) = delete;
    ~DeferredWake() { wake(); }

    void wake() noexcept {
        if (auto receiver = std::exchange(receiver_, nullptr)) receiver->notify_one();
    }

private:
    std::shared_ptr<std::condition_variable> receiver_;
};

}  // namespace tiberlin::util
