// Replaces stat and lstat in the test binary with functions that tell the
// calling thread's watcher, if any, then hand the call on to the C library.

#include "support/file_looks.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <utility>

namespace {

using StatFunction = int (*)(const char*, struct stat*);

thread_local std::function<void(std::string_view)>* t_seen = nullptr;
thread_local bool t_telling = false;

// Looked up on first use; a race only looks the same function up twice.
StatFunction next_stat_function(std::atomic<StatFunction>& slot, const char* symbol) {
    StatFunction found = slot.load(std::memory_order_acquire);
    if (found != nullptr) return found;
    found = reinterpret_cast<StatFunction>(::dlsym(RTLD_NEXT, symbol));
    if (found == nullptr) std::abort();
    slot.store(found, std::memory_order_release);
    return found;
}

void tell(const char* path) {
    if (t_seen == nullptr || t_telling || path == nullptr) return;
    t_telling = true;
    (*t_seen)(path);
    t_telling = false;
}

}  // namespace

namespace tiberlin::testing {

FileLooks::FileLooks(std::function<void(std::string_view path)> seen) : seen_(std::move(seen)), outer_(t_seen) {
    t_seen = &seen_;
}

FileLooks::~FileLooks() { t_seen = outer_; }

}  // namespace tiberlin::testing

extern "C" {

int stat(const char* path, struct stat* buf) noexcept {
    static std::atomic<StatFunction> slot{nullptr};
    const auto next = next_stat_function(slot, "stat");
    tell(path);
    return next(path, buf);
}

int lstat(const char* path, struct stat* buf) noexcept {
    static std::atomic<StatFunction> slot{nullptr};
    const auto next = next_stat_function(slot, "lstat");
    tell(path);
    return next(path, buf);
}

}  // extern "C"
