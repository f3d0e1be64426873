/*
 * Holds weighed messages in a list under one mutex, with a running byte total that push_one raises
 * and take lowers. Above a threshold, by_source_ maps a source to its waiting entry so that a
 * newer event can replace it instead of adding to the list. Two conditions connect the threads:
 * not_empty_ wakes the taker, and drained_ wakes whoever waits for room. An ended input still lets
 * take hand out the rest, while a closed output discards it.
 */
#include "ipc/server/outgoing_queue.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

#include "ipc/types/event.hpp"

namespace tiberlin::ipc::server {

namespace {

// The source without its sender's address: kind and class alone.
std::string_view without_address(std::string_view source) {
    // Cuts at the last separator, so earlier ones stay part of the key; a source without a
    // separator is returned whole.
    const std::size_t cut = source.rfind(kCoalescingSeparator);
    return cut == std::string_view::npos ? source : source.substr(0, cut);
}

}  // namespace

void OutgoingQueue::push_one(Weighed weighed) {
    const auto* notification = std::get_if<JsonRpcNotification>(&weighed.message);
    // Judged by the load before this message is added. Entries queued below the threshold are not
    // registered, so they are never folded into later.
    const bool foldable = notification && notification->coalescing_source && load_ >= kCoalesceAbove;
    std::string source;
    if (foldable) {
        source = *notification->coalescing_source;
        auto found = by_source_.find(source);
        // A source that already has an entry keeps folding into it under its full key even past
        // the second threshold of 2097152 bytes; only a source not yet registered is shortened and
        // looked up again.
        if (found == by_source_.end() && load_ >= 2 * kCoalesceAbove) {
            source.resize(without_address(source).size());
            found = by_source_.find(source);
        }
        if (found != by_source_.end()) {
            Entry& entry = *found->second;
            // The old weight is still part of load_, so the subtraction cannot wrap: with 1050000
            // queued, replacing 200 by 300 gives 1050100.
            load_ = load_ - entry.weight + weighed.weight;
            entry.queued.message = std::move(weighed.message);
            ++entry.queued.count;
            entry.weight = weighed.weight;
            // Splicing relinks the node without copying it, so the iterator kept in by_source_
            // stays valid and the map needs no update.
            entries_.splice(entries_.end(), entries_, found->second);
            ++folded_;
            peak_ = std::max(peak_, load_);
            return;
        }
    }
    entries_.push_back(Entry{QueuedMessage{std::move(weighed.message), 1}, weighed.weight, {}});
    if (foldable) {
        entries_.back().source = source;
        by_source_.emplace(std::move(source), std::prev(entries_.end()));
    }
    load_ += weighed.weight;
    peak_ = std::max(peak_, load_);
}

bool OutgoingQueue::push(std::vector<Weighed>& messages) {
    bool pushed = false;
    {
        std::lock_guard lock(mutex_);
        if (!output_closed_) {
            for (Weighed& weighed : messages) push_one(std::move(weighed));
            pushed = true;
        }
    }
    // Dropped (or moved from) outside the lock.
    messages.clear();
    if (pushed) not_empty_.notify_one();
    return pushed;
}

void OutgoingQueue::end_input() {
    {
        std::lock_guard lock(mutex_);
        input_ended_ = true;
    }
    not_empty_.notify_all();
}

OutgoingQueue::Taken OutgoingQueue::take(std::vector<QueuedMessage>& out, std::size_t max_bytes,
                                         std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        not_empty_.wait_for(lock, timeout, [&] { return !entries_.empty() || input_ended_ || output_closed_; });
        if (entries_.empty()) return input_ended_ || output_closed_ ? Taken::ended : Taken::timeout;
        std::size_t taken = 0;
        // The limit is tested after each entry, so one larger than max_bytes still gets through.
        // With a limit of 100 and weights 60, 60 and 10, two entries are taken, 120 in all.
        do {
            Entry& entry = entries_.front();
            // Must go before pop_front, or the map would keep an iterator to a destroyed entry;
            // the next event of this source then starts an entry of its own.
            if (!entry.source.empty()) by_source_.erase(entry.source);
            taken += entry.weight;
            load_ -= entry.weight;
            out.push_back(std::move(entry.queued));
            entries_.pop_front();
        } while (!entries_.empty() && taken < max_bytes);
    }
    drained_.notify_all();
    return Taken::some;
}

void OutgoingQueue::close_output() {
    // Declared outside the locked block so that the discarded messages are destroyed after the
    // mutex is released.
    Entries dropped;
    {
        std::lock_guard lock(mutex_);
        output_closed_ = true;
        by_source_.clear();
        dropped.swap(entries_);
        load_ = 0;
    }
    drained_.notify_all();
    not_empty_.notify_all();
}

bool OutgoingQueue::output_closed() const {
    std::lock_guard lock(mutex_);
    return output_closed_;
}

util::RoomStatus OutgoingQueue::wait_for_room(std::size_t limit, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    drained_.wait_for(lock, timeout, [&] { return output_closed_ || load_ < limit; });
    if (output_closed_) return util::RoomStatus::Disconnected;
    // Tests the load again under the same lock. The comparison is strict, so a limit of 0 can
    // never give Room.
    return load_ < limit ? util::RoomStatus::Room : util::RoomStatus::Timeout;
}

std::size_t OutgoingQueue::queued_bytes() const {
    std::lock_guard lock(mutex_);
    return load_;
}

std::size_t OutgoingQueue::peak_bytes() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

std::uint64_t OutgoingQueue::folded() const {
    std::lock_guard lock(mutex_);
    return folded_;
}

}  // namespace tiberlin::ipc::server
