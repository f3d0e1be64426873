// Replaces stat and lstat in the test binary with functions that tell the
// calling thread's watcher, if any, then hand the call on to the C library.

#include "support/file_looks.hpp"

#include <sys/stat.h>

#include <atomic>
#include <utility>

#include "support/next_symbol.hpp"

namespace {

using StatFunction = int (*)(const char*, struct stat*);

thread_local std::function<void(std::string_view)>* t_seen = nullptr;
thread_local bool t_telling = false;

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
    const auto next = tiberlin::testing::next_symbol(slot, "stat");
    tell(path);
    return next(path, buf);
}

int lstat(const char* path, struct stat* buf) noexcept {
    static std::atomic<StatFunction> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "lstat");
    tell(path);
    return next(path, buf);
}

}  // extern "C"
