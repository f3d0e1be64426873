#pragma once

// Channels between threads: many senders, one receiver.
//
// Channel<T> is unbounded; BoundedChannel<T> holds at most `capacity` items
// and makes senders wait while it is full. Both disconnect when the last
// sender or the receiver is destroyed: a receiver sees Disconnected only once
// the queue is drained, a sender's send fails once the receiver is gone (the
// items still queued then are dropped with it).
//
// Either kind can be made weighed: a weigh function gives every item its
// weight (its size in bytes, say), and the channel keeps the sum over what
// is queued. A weighed bounded channel's capacity is that sum; a weighed
// unbounded channel never refuses an item, but a producer can wait until
// the receiver has caught up (`Sender::wait_for_room`).
//
//   auto [tx, rx] = util::Channel<Event>::make();
//   std::jthread worker([tx = std::move(tx)] { tx.send(Event{}); });
//   while (auto item = rx.recv()) handle(*item);
//
// Nothing here throws except what T's moves and std::deque's allocation
// throw, on the calling thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tiberlin::util {

enum class RecvStatus {
    Item,
    Timeout,       // recv_for: nothing arrived in time, senders remain
    Empty,         // try_recv: nothing queued, senders remain
    Disconnected,  // no sender remains and the queue is drained
};

// What waiting for room in a weighed channel ended with.
enum class RoomStatus {
    Room,          // the queued weight is below the limit
    Timeout,       // still at or above the limit
    Disconnected,  // the receiver is gone
};

enum class SendStatus {
    Sent,
    Full,          // try_send on a full bounded channel
    Disconnected,  // the receiver is gone; the item was dropped
    Cancelled,     // a blocked send gave up because its stop flag was set
};

// What a receive produced: an item, or why there is none.
// `while (auto r = rx.recv()) use(*r);` reads until disconnection.
template <class T>
class RecvResult {
public:
    explicit RecvResult(T value) : status_(RecvStatus::Item), value_(std::move(value)) {}
    explicit RecvResult(RecvStatus status) : status_(status) {}

    RecvStatus status() const noexcept { return status_; }
    bool has_value() const noexcept { return status_ == RecvStatus::Item; }
    explicit operator bool() const noexcept { return has_value(); }
    bool is_timeout() const noexcept { return status_ == RecvStatus::Timeout; }
    bool is_empty() const noexcept { return status_ == RecvStatus::Empty; }
    bool is_disconnected() const noexcept { return status_ == RecvStatus::Disconnected; }

    // Precondition for these: has_value().
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    RecvStatus status_;
    std::optional<T> value_;
};

// The weight of an item in a weighed channel.
template <class T>
using Weigh = std::size_t (*)(const T&);

namespace detail {

// How long a cancellable send sleeps before it looks at its stop flag again.
// Waking on the flag itself would need the stopping thread to know every
// channel it might be blocking; polling in short slices keeps stop simple.
inline constexpr std::chrono::milliseconds kCancelPollSlice{2};

template <class T>
struct ChannelCore {
    ChannelCore(std::size_t cap, Weigh<T> w) : capacity(cap), weigh(w) {}

    struct Slot {
        T item;
        std::size_t weight;
    };

    std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;  // also wakes those waiting for room
    std::deque<Slot> queue;
    std::size_t load = 0;  // the sum of the queued items' weights
    std::size_t senders = 1;
    bool receiver_alive = true;
    const std::size_t capacity;  // 0: unbounded
    const Weigh<T> weigh;        // null: every item weighs 1

    std::size_t weight_of(const T& item) const { return weigh ? weigh(item) : 1; }

    // With the lock held: whether an item of `weight` may be queued now. An
    // item heavier than the whole capacity goes into an empty queue, or it
    // could never go.
    bool fits(std::size_t weight) const {
        return capacity == 0 || load == 0 || (load < capacity && weight <= capacity - load);
    }

    // With the lock held.
    void push(T&& value, std::size_t weight) {
        queue.push_back(Slot{std::move(value), weight});
        load += weight;
    }
};

// Shared by both sender kinds: copies count as senders, moves do not.
template <class T>
class SenderHandle {
public:
    SenderHandle() = default;  // disconnected
    SenderHandle(const SenderHandle& other) : core_(other.core_) {
        if (core_) {
            std::lock_guard lock(core_->mutex);
            ++core_->senders;
        }
    }
    SenderHandle(SenderHandle&& other) noexcept = default;
    SenderHandle& operator=(SenderHandle other) noexcept {
        std::swap(core_, other.core_);
        return *this;  // `other` releases what this held
    }
    ~SenderHandle() { release(); }

    // True once the receiver is gone (or this sender was moved from).
    bool is_disconnected() const {
        if (!core_) return true;
        std::lock_guard lock(core_->mutex);
        return !core_->receiver_alive;
    }

protected:
    explicit SenderHandle(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}

    std::shared_ptr<ChannelCore<T>> core_;

private:
    void release() noexcept {
        if (!core_) return;
        bool last = false;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
        }
        if (last) core_->not_empty.notify_all();
        core_.reset();
    }
};

}  // namespace detail

template <class T>
class Receiver;
template <class T>
struct Channel;
template <class T>
struct BoundedChannel;

// Sending end of an unbounded channel. Copy it to add a sender.
template <class T>
class Sender : public detail::SenderHandle<T> {
public:
    Sender() = default;  // belongs to no channel: sends fail

    // Queues the item; false (item dropped) when the receiver is gone.
    bool send(T value) const {
        auto& core = this->core_;
        if (!core) return false;
        const std::size_t weight = core->weight_of(value);
        {
            std::lock_guard lock(core->mutex);
            if (!core->receiver_alive) return false;
            core->push(std::move(value), weight);
        }
        core->not_empty.notify_one();
        return true;
    }

    // Queues the items in order with one wake-up of the receiver, who then
    // takes them together; false (all dropped) when the receiver is gone.
    // `items` is left empty. Without `wake` the receiver finds them at its
    // next wake-up or time-out: for a sender who sends again at once.
    bool send_all(std::vector<T>& items, bool wake = true) const {
        auto& core = this->core_;
        if (!core || items.empty()) {
            items.clear();
            return static_cast<bool>(core);
        }
        {
            std::lock_guard lock(core->mutex);
            if (!core->receiver_alive) {
                items.clear();
                return false;
            }
            for (T& item : items) {
                const std::size_t weight = core->weight_of(item);
                core->push(std::move(item), weight);
            }
        }
        items.clear();
        if (wake) core->not_empty.notify_one();
        return true;
    }

    // Wakes the receiver to look at what is queued.
    void wake() const {
        if (this->core_) this->core_->not_empty.notify_one();
    }

    // The receiver's wake-up (after send_all without it), given when the
    // last copy of what this returns goes: a sender under a lock of its own
    // leaves it with what it frees after that lock. It keeps the channel's
    // state, not its ends, alive: the receiver may be gone by then.
    std::shared_ptr<const void> wake_later() const {
        if (!this->core_) return nullptr;
        auto core = this->core_;
        // Made without the wake-up, the receiver is woken at once instead.
        return std::shared_ptr<const void>(core.get(), [core](const void*) { core->not_empty.notify_one(); });
    }

    // Waits at most `timeout` until the weight still queued is below
    // `limit`: Room, Timeout or Disconnected. Sends never wait for this; a
    // producer that must not run ahead of the receiver asks first.
    RoomStatus wait_for_room(std::size_t limit, std::chrono::milliseconds timeout) const {
        auto& core = this->core_;
        if (!core) return RoomStatus::Disconnected;
        std::unique_lock lock(core->mutex);
        core->not_full.wait_for(lock, timeout, [&] { return !core->receiver_alive || core->load < limit; });
        if (!core->receiver_alive) return RoomStatus::Disconnected;
        return core->load < limit ? RoomStatus::Room : RoomStatus::Timeout;
    }

private:
    friend struct Channel<T>;
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core)
        : detail::SenderHandle<T>(std::move(core)) {}
};

// Sending end of a bounded channel. Copy it to add a sender.
template <class T>
class BoundedSender : public detail::SenderHandle<T> {
public:
    BoundedSender() = default;  // belongs to no channel: sends fail

    // Waits while the channel is full. Sent or Disconnected.
    SendStatus send(T value) const {
        auto& core = this->core_;
        if (!core) return SendStatus::Disconnected;
        const std::size_t weight = core->weight_of(value);
        {
            std::unique_lock lock(core->mutex);
            core->not_full.wait(lock, [&] { return !core->receiver_alive || core->fits(weight); });
            if (!core->receiver_alive) return SendStatus::Disconnected;
            core->push(std::move(value), weight);
        }
        core->not_empty.notify_one();
        return SendStatus::Sent;
    }

    // As send, but gives up with Cancelled once `cancelled()` returns true
    // while it waits (looked at every few milliseconds). An item that fits
    // is sent even when `cancelled()` is already true.
    template <class Cancelled>
    SendStatus send_unless(T value, Cancelled&& cancelled) const {
        auto& core = this->core_;
        if (!core) return SendStatus::Disconnected;
        const std::size_t weight = core->weight_of(value);
        {
            std::unique_lock lock(core->mutex);
            for (;;) {
                if (!core->receiver_alive) return SendStatus::Disconnected;
                if (core->fits(weight)) break;
                if (cancelled()) return SendStatus::Cancelled;
                core->not_full.wait_for(lock, detail::kCancelPollSlice);
            }
            core->push(std::move(value), weight);
        }
        core->not_empty.notify_one();
        return SendStatus::Sent;
    }

    // Never waits: Sent, Full or Disconnected (the item is dropped unless Sent).
    SendStatus try_send(T value) const {
        auto& core = this->core_;
        if (!core) return SendStatus::Disconnected;
        const std::size_t weight = core->weight_of(value);
        {
            std::lock_guard lock(core->mutex);
            if (!core->receiver_alive) return SendStatus::Disconnected;
            if (!core->fits(weight)) return SendStatus::Full;
            core->push(std::move(value), weight);
        }
        core->not_empty.notify_one();
        return SendStatus::Sent;
    }

private:
    friend struct BoundedChannel<T>;
    explicit BoundedSender(std::shared_ptr<detail::ChannelCore<T>> core)
        : detail::SenderHandle<T>(std::move(core)) {}
};

// Receiving end of either channel kind; move-only.
template <class T>
class Receiver {
public:
    Receiver() = default;  // belongs to no channel: receives report Disconnected
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits for an item: Item, or Disconnected once no sender remains.
    RecvResult<T> recv() {
        if (!core_) return RecvResult<T>(RecvStatus::Disconnected);
        std::unique_lock lock(core_->mutex);
        core_->not_empty.wait(lock, [this] { return ready(); });
        return take(lock, RecvStatus::Disconnected);
    }

    // Waits at most `timeout`: Item, Timeout or Disconnected.
    RecvResult<T> recv_for(std::chrono::milliseconds timeout) {
        if (!core_) return RecvResult<T>(RecvStatus::Disconnected);
        std::unique_lock lock(core_->mutex);
        core_->not_empty.wait_for(lock, timeout, [this] { return ready(); });
        return take(lock, RecvStatus::Timeout);
    }

    // Never waits: Item, Empty or Disconnected.
    RecvResult<T> try_recv() {
        if (!core_) return RecvResult<T>(RecvStatus::Disconnected);
        std::unique_lock lock(core_->mutex);
        return take(lock, RecvStatus::Empty);
    }

    // Everything queued at once, in order, with the storage it was queued in
    // (none when nothing was taken).
    struct Batch {
        std::optional<std::deque<typename detail::ChannelCore<T>::Slot>> slots;
        bool disconnected = false;  // no sender remains: nothing comes after these
        bool busy = false;          // a sender had the channel: nothing was taken
    };
    // Never waits, not even for a sender busy queueing: takes every item
    // queued, storage and all. The storage was allocated by the sending
    // threads; whoever drops the batch frees it, at a time of its choosing
    // rather than under this channel's lock.
    Batch try_recv_all() {
        Batch batch;
        if (!core_) {
            batch.disconnected = true;
            return batch;
        }
        {
            std::unique_lock lock(core_->mutex, std::try_to_lock);
            if (!lock.owns_lock()) {
                batch.busy = true;
                return batch;
            }
            batch.disconnected = core_->senders == 0;
            if (core_->queue.empty()) return batch;
            batch.slots.emplace().swap(core_->queue);
            core_->load = 0;
        }
        if (core_->capacity != 0 || core_->weigh != nullptr) core_->not_full.notify_all();
        return batch;
    }

private:
    friend struct Channel<T>;
    friend struct BoundedChannel<T>;

    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    // With the lock held: something to report without waiting further.
    bool ready() const { return !core_->queue.empty() || core_->senders == 0; }

    // With the lock held: the front item, else Disconnected when no sender
    // remains, else `nothing`.
    RecvResult<T> take(std::unique_lock<std::mutex>& lock, RecvStatus nothing) {
        if (core_->queue.empty()) {
            return RecvResult<T>(core_->senders == 0 ? RecvStatus::Disconnected : nothing);
        }
        RecvResult<T> result(std::move(core_->queue.front().item));
        core_->load -= core_->queue.front().weight;
        core_->queue.pop_front();
        // Blocked senders and those waiting for room look again.
        const bool watched = core_->capacity != 0 || core_->weigh != nullptr;
        lock.unlock();
        if (watched) core_->not_full.notify_all();
        return result;
    }

    void release() noexcept {
        if (!core_) return;
        std::deque<typename detail::ChannelCore<T>::Slot> dropped;  // destroyed after the lock is released
        {
            std::lock_guard lock(core_->mutex);
            core_->receiver_alive = false;
            dropped.swap(core_->queue);
            core_->load = 0;
        }
        core_->not_full.notify_all();
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
struct Channel {
    static std::pair<Sender<T>, Receiver<T>> make() { return make_weighed(nullptr); }

    // Keeps the sum of `weigh(item)` over the queue for `wait_for_room`.
    // `weigh` runs on the sending thread, outside the channel's lock.
    static std::pair<Sender<T>, Receiver<T>> make_weighed(Weigh<T> weigh) {
        auto core = std::make_shared<detail::ChannelCore<T>>(0, weigh);
        return {Sender<T>(core), Receiver<T>(core)};
    }
};

template <class T>
struct BoundedChannel {
    // A capacity of 0 is taken as 1 (there is no rendezvous mode). The queue
    // grows as items arrive; nothing is reserved up front.
    static std::pair<BoundedSender<T>, Receiver<T>> make(std::size_t capacity) {
        return make_weighed(capacity, nullptr);
    }

    // Holds items while the sum of `weigh(item)` over the queue stays within
    // `capacity`; one item heavier than that goes alone.
    static std::pair<BoundedSender<T>, Receiver<T>> make_weighed(std::size_t capacity, Weigh<T> weigh) {
        auto core = std::make_shared<detail::ChannelCore<T>>(capacity == 0 ? 1 : capacity, weigh);
        return {BoundedSender<T>(core), Receiver<T>(core)};
    }
};

}  // namespace tiberlin::util
