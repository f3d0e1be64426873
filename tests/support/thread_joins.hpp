#pragma once
// Sees every pthread_join the test binary makes (std::thread's and
// std::jthread's joins come through it), for tests of code that must not
// wait for a thread while it holds the engine lock: the thread may be in a
// read of a file that hangs, and the show would wait with it.
//
//   testing::JoinsUnderLock joins(handle);   // any thread holding its lock
//   ... requests, ticks ...
//   EXPECT_EQ(joins.under_lock(), std::vector<std::string>{});
//
// Engine code a test calls without taking the lock is watched on the
// calling thread instead:
//
//   testing::ThreadJoins joins;
//   ... code that runs under the lock in the engine ...
//   EXPECT_EQ(joins.seen(), std::vector<std::string>{});
//
// A join is named by the thread joined ("?" once that thread has gone).

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ipc/server/engine_handle.hpp"

namespace tiberlin::testing {

// The joins made by any thread while this lives; with an engine, also
// which of them its thread made holding that engine's lock.
class JoinsUnderLock {
public:
    explicit JoinsUnderLock(const ipc::server::EngineHandle& engine);
    // Every join, no lock watched.
    JoinsUnderLock();
    ~JoinsUnderLock();
    JoinsUnderLock(const JoinsUnderLock&) = delete;
    JoinsUnderLock& operator=(const JoinsUnderLock&) = delete;

    // The joins made by a thread while it held the lock, in order.
    std::vector<std::string> under_lock() const;
    // Every join made while this lived, by any thread, in order.
    std::vector<std::string> all() const;
    // The joins made by the threads named `joiner`, in order.
    std::vector<std::string> made_by(const std::string& joiner) const;

    // Called by the seam.
    void seen(const std::string& name, const std::string& by, bool held);
    const void* mutex() const { return mutex_; }

private:
    void watch();

    const void* mutex_ = nullptr;
    mutable std::mutex lock_;
    std::vector<std::string> under_lock_;
    std::vector<std::pair<std::string, std::string>> all_;  // by, joined
};

// Every join made by any thread while it lives.
using EveryJoin = JoinsUnderLock;

class ThreadJoins {
public:
    ThreadJoins();
    ~ThreadJoins();
    ThreadJoins(const ThreadJoins&) = delete;
    ThreadJoins& operator=(const ThreadJoins&) = delete;

    // The joins the calling thread made while this lived, in order.
    const std::vector<std::string>& seen() const { return seen_; }

    // Called by the seam.
    void add(std::string name) { seen_.push_back(std::move(name)); }

private:
    std::vector<std::string> seen_;
    ThreadJoins* outer_;
};

}  // namespace tiberlin::testing
