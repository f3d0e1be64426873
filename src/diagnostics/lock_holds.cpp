#include "diagnostics/lock_holds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <utility>

#include "diagnostics/logging.hpp"

namespace tiberlin::diagnostics {

namespace {

constexpr LockHoldOwner kOtherOwner{"engine", "other"};

// One owner's counts. A slot is claimed once, by the first hold of its
// owner, and is never given back.
struct Slot {
    std::atomic<const char*> key{nullptr};  // the owner name's text
    std::atomic<bool> ready{false};         // owner below is set
    LockHoldOwner owner;
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::int64_t> longest_ns{0};
    std::array<std::atomic<std::uint64_t>, kLockHoldBuckets> buckets{};
};

struct Table {
    std::array<Slot, kLockHoldOwners> slots;
    Slot overflow;
    Table() {
        overflow.owner = kOtherOwner;
        overflow.ready.store(true, std::memory_order_release);
    }
};

Table& table() {
    // Never destroyed: holds may be recorded while the process ends.
    static Table* const instance = new Table();
    return *instance;
}

Slot& slot_of(const LockHoldOwner& owner) {
    Table& t = table();
    const char* key = owner.name.data();
    if (key == nullptr) return t.overflow;
    const std::size_t start = std::hash<const void*>{}(key) % kLockHoldOwners;
    for (std::size_t i = 0; i < kLockHoldOwners; ++i) {
        Slot& slot = t.slots[(start + i) % kLockHoldOwners];
        const char* seen = slot.key.load(std::memory_order_acquire);
        if (seen == key) return slot;
        if (seen == nullptr) {
            if (slot.key.compare_exchange_strong(seen, key, std::memory_order_acq_rel)) {
                slot.owner = owner;
                slot.ready.store(true, std::memory_order_release);
                return slot;
            }
            if (seen == key) return slot;
        }
    }
    return t.overflow;
}

std::size_t bucket_of(std::chrono::nanoseconds held) {
    const auto micros = static_cast<std::uint64_t>(std::max<std::int64_t>(held.count(), 0) / 1000);
    // Below 1 µs: bucket 0; below 2^i µs: bucket i.
    const std::size_t index = micros == 0 ? 0 : static_cast<std::size_t>(std::bit_width(micros));
    return std::min(index, kLockHoldBuckets - 1);
}

thread_local LockHoldOwner current_owner = kOtherOwner;

std::string owner_text(const LockHoldOwner& owner) { return fmt::format("{} {}", owner.kind, owner.name); }

double millis(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

}  // namespace

std::chrono::microseconds LockHoldRow::quantile_bound(double q) const {
    if (count == 0) return std::chrono::microseconds(0);
    const auto wanted = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count)));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kLockHoldBuckets; ++i) {
        seen += buckets[i];
        if (seen >= wanted) {
            if (i + 1 == kLockHoldBuckets) break;
            return std::chrono::microseconds(std::uint64_t{1} << i);
        }
    }
    // The last bucket has no bound: the longest hold stands for it.
    return std::chrono::duration_cast<std::chrono::microseconds>(longest) + std::chrono::microseconds(1);
}

void record_lock_hold(LockHoldOwner owner, std::chrono::nanoseconds held) {
    Slot& slot = slot_of(owner);
    slot.count.fetch_add(1, std::memory_order_relaxed);
    slot.buckets[bucket_of(held)].fetch_add(1, std::memory_order_relaxed);
    std::int64_t longest = slot.longest_ns.load(std::memory_order_relaxed);
    while (held.count() > longest &&
           !slot.longest_ns.compare_exchange_weak(longest, held.count(), std::memory_order_relaxed)) {
    }
    if (held > kLockHoldWarning) {
        // Called where the lock is let go, from destructors too: a failure
        // to log loses the line, nothing more.
        try {
            logger("tiberlin::core::engine")
                ->warn("Engine lock held for {:.1f} ms by {}", millis(held), owner_text(owner));
        } catch (...) {
        }
    }
}

std::vector<LockHoldRow> lock_hold_rows() {
    std::vector<LockHoldRow> rows;
    const auto take = [&rows](const Slot& slot) {
        if (!slot.ready.load(std::memory_order_acquire)) return;
        LockHoldRow row;
        row.owner = slot.owner;
        row.count = slot.count.load(std::memory_order_relaxed);
        if (row.count == 0) return;
        row.longest = std::chrono::nanoseconds(slot.longest_ns.load(std::memory_order_relaxed));
        for (std::size_t i = 0; i < kLockHoldBuckets; ++i) row.buckets[i] = slot.buckets[i].load(std::memory_order_relaxed);
        rows.push_back(row);
    };
    Table& t = table();
    for (const Slot& slot : t.slots) take(slot);
    take(t.overflow);
    std::sort(rows.begin(), rows.end(), [](const LockHoldRow& a, const LockHoldRow& b) { return a.longest > b.longest; });
    return rows;
}

void reset_lock_holds() {
    const auto clear = [](Slot& slot) {
        slot.count.store(0, std::memory_order_relaxed);
        slot.longest_ns.store(0, std::memory_order_relaxed);
        for (auto& bucket : slot.buckets) bucket.store(0, std::memory_order_relaxed);
    };
    Table& t = table();
    for (Slot& slot : t.slots) clear(slot);
    clear(t.overflow);
}

std::string lock_hold_summary(std::size_t limit) {
    const std::vector<LockHoldRow> rows = lock_hold_rows();
    std::string text;
    for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
        const LockHoldRow& row = rows[i];
        if (!text.empty()) text += "; ";
        text += fmt::format("{}: {} holds, longest {:.3f} ms, p99 < {:.3f} ms", owner_text(row.owner), row.count,
                            millis(row.longest), static_cast<double>(row.quantile_bound(0.99).count()) / 1e3);
    }
    return text;
}

LockHoldOwnerScope::LockHoldOwnerScope(LockHoldOwner owner) : outer_(std::exchange(current_owner, owner)) {}
LockHoldOwnerScope::~LockHoldOwnerScope() { current_owner = outer_; }

LockHoldOwner current_lock_hold_owner() { return current_owner; }

}  // namespace tiberlin::diagnostics
