// Replaces stat, lstat and open in the test binary with functions that tell
// the calling thread's watcher, if any, then hand the call on to the C library.

#include "support/file_looks.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <utility>

#include "support/next_symbol.hpp"

namespace {

using StatFunction = int (*)(const char*, struct stat*);
using OpenFunction = int (*)(const char*, int, ...);

thread_local std::function<void(std::string_view)>* t_seen = nullptr;
thread_local bool t_telling = false;

void tell(const char* path) {
    if (t_seen == nullptr || t_telling || path == nullptr) return;
    t_telling = true;
    (*t_seen)(path);
    t_telling = false;
}

// The mode argument is there only when the flags create a file.
mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Tells the watcher, then opens through the C library's `name`.
int open_through(std::atomic<OpenFunction>& slot, const char* name, const char* path, int flags, mode_t mode) {
    const auto next = tiberlin::testing::next_symbol(slot, name);
    tell(path);
    return next(path, flags, mode);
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

// An open looks at the file as a stat does (a probe of a file that is
// there opens it and never stats its path).
int open(const char* path, int flags, ...) {
    static std::atomic<OpenFunction> slot{nullptr};
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_through(slot, "open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static std::atomic<OpenFunction> slot{nullptr};
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_through(slot, "open64", path, flags, mode);
}

}  // extern "C"
