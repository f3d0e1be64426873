#pragma once
// How long the engine lock is held, and by whom. Every hold is counted
// under its owner (a request method, the tick, one tick stage): a count, the
// longest hold and a histogram of hold times in powers of two of
// microseconds, kept in memory for the life of the process. Recording takes
// no lock and allocates nothing, so it sits on every release of the engine
// lock; a hold longer than kLockHoldWarning is logged at warn with its owner.
//
// Owners are texts that live as long as the process (the method table's
// names, the tick's stage names). The table has room for kLockHoldOwners
// owners; holds of further owners count under one row named "other".

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tiberlin::diagnostics {

inline constexpr std::chrono::milliseconds kLockHoldWarning{50};
inline constexpr std::size_t kLockHoldOwners = 512;
// Bucket i counts holds below 2^i µs that no earlier bucket counts; the last
// counts everything longer.
inline constexpr std::size_t kLockHoldBuckets = 26;

// Who holds the lock: what kind of work ("request", "tick", "tick stage",
// "server") and its name ("engine.go", "state refresh").
struct LockHoldOwner {
    std::string_view kind;
    std::string_view name;
};

struct LockHoldRow {
    LockHoldOwner owner;
    std::uint64_t count = 0;
    std::chrono::nanoseconds longest{0};
    std::array<std::uint64_t, kLockHoldBuckets> buckets{};

    // The upper bound of the bucket in which the q-quantile (0 < q ≤ 1) of
    // the holds falls: the hold time that at least that share stays under.
    std::chrono::microseconds quantile_bound(double q) const;
};

// Records one hold of the engine lock.
void record_lock_hold(LockHoldOwner owner, std::chrono::nanoseconds held);

// Every owner seen since the start (or the last reset), longest hold first.
std::vector<LockHoldRow> lock_hold_rows();

// Forgets every count (the owners keep their rows); for benchmarks that
// measure one phase at a time.
void reset_lock_holds();

// One line for the log: the owners with the longest holds, at most `limit`
// of them, as "request engine.go: 12 holds, longest 0.41 ms, p99 < 0.51 ms".
std::string lock_hold_summary(std::size_t limit);

// The owner of the engine lock holds that the calling thread takes while
// this lives; the thread's earlier owner comes back afterwards.
class LockHoldOwnerScope {
public:
    explicit LockHoldOwnerScope(LockHoldOwner owner);
    ~LockHoldOwnerScope();
    LockHoldOwnerScope(const LockHoldOwnerScope&) = delete;
    LockHoldOwnerScope& operator=(const LockHoldOwnerScope&) = delete;

private:
    LockHoldOwner outer_;
};

// The calling thread's owner: the innermost scope's, else "engine other".
LockHoldOwner current_lock_hold_owner();

}  // namespace tiberlin::diagnostics
