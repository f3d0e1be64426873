// Replaces pthread_join in the test binary with one that tells the watchers
// of the joining thread, and of the engine locks it holds, which thread it
// joins, then hands the call on to the C library.

#include "support/thread_joins.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/lock_counter.hpp"
#include "support/next_symbol.hpp"

namespace {

using JoinFunction = int (*)(pthread_t, void**);

// A few engines watched at once are plenty for any test.
std::array<std::atomic<tiberlin::testing::JoinsUnderLock*>, 8> g_watchers{};
// Joins telling the watchers right now: a watcher that goes waits for them.
std::atomic<int> g_telling{0};

thread_local tiberlin::testing::ThreadJoins* t_joins = nullptr;
thread_local bool t_in_seam = false;

// The mutex's owner as the C library records it: the kernel's thread id.
bool owned_here(const void* mutex) {
    const auto* m = static_cast<const pthread_mutex_t*>(mutex);
    return __atomic_load_n(&m->__data.__owner, __ATOMIC_ACQUIRE) == ::gettid();
}

std::string name_of(pthread_t thread) {
    std::array<char, 16> name{};
    if (::pthread_getname_np(thread, name.data(), name.size()) != 0) return "?";
    return name.data();
}

void tell(pthread_t thread) {
    if (t_in_seam) return;
    t_in_seam = true;
    g_telling.fetch_add(1);
    bool any = t_joins != nullptr;
    for (auto& slot : g_watchers) any = any || slot.load() != nullptr;
    if (any) {
        const std::string name = name_of(thread);
        const std::string by = name_of(::pthread_self());
        if (t_joins != nullptr) t_joins->add(name);
        for (auto& slot : g_watchers) {
            if (auto* watcher = slot.load())
                watcher->seen(name, by, watcher->mutex() != nullptr && owned_here(watcher->mutex()));
        }
    }
    g_telling.fetch_sub(1);
    t_in_seam = false;
}

}  // namespace

namespace tiberlin::testing {

JoinsUnderLock::JoinsUnderLock(const ipc::server::EngineHandle& engine) {
    {
        // The engine lock is the first mutex its lock() waits for.
        auto guard = engine->lock();
        mutex_ = last_mutex_locked();
        if (mutex_ == nullptr || !owned_here(mutex_)) std::abort();
    }
    watch();
}

JoinsUnderLock::JoinsUnderLock() { watch(); }

void JoinsUnderLock::watch() {
    for (auto& slot : g_watchers) {
        JoinsUnderLock* empty = nullptr;
        if (slot.compare_exchange_strong(empty, this)) return;
    }
    std::abort();
}

JoinsUnderLock::~JoinsUnderLock() {
    for (auto& slot : g_watchers) {
        JoinsUnderLock* self = this;
        slot.compare_exchange_strong(self, nullptr);
    }
    while (g_telling.load() > 0) std::this_thread::yield();
}

std::vector<std::string> JoinsUnderLock::under_lock() const {
    const std::lock_guard lock(lock_);
    return under_lock_;
}

std::vector<std::string> JoinsUnderLock::all() const {
    const std::lock_guard lock(lock_);
    std::vector<std::string> names;
    for (const auto& [by, name] : all_) names.push_back(name);
    return names;
}

std::vector<std::string> JoinsUnderLock::made_by(const std::string& joiner) const {
    const std::lock_guard lock(lock_);
    std::vector<std::string> names;
    for (const auto& [by, name] : all_)
        if (by == joiner) names.push_back(name);
    return names;
}

void JoinsUnderLock::seen(const std::string& name, const std::string& by, bool held) {
    const std::lock_guard lock(lock_);
    all_.emplace_back(by, name);
    if (held) under_lock_.push_back(name);
}

ThreadJoins::ThreadJoins() : outer_(t_joins) { t_joins = this; }

ThreadJoins::~ThreadJoins() { t_joins = outer_; }

}  // namespace tiberlin::testing

extern "C" {

int pthread_join(pthread_t thread, void** result) {
    static std::atomic<JoinFunction> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "pthread_join");
    tell(thread);
    return next(thread, result);
}

}  // extern "C"
