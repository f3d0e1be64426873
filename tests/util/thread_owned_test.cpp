#include "util/thread_owned.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "cue/record.hpp"
#include "diagnostics/logging.hpp"
#include "ipc/types/event.hpp"
#include "ipc/types/events_cue.hpp"

namespace tiberlin::util {
namespace {

struct Counted {
    static inline int made = 0;
    static inline int freed = 0;
    Counted() { ++made; }
    ~Counted() { ++freed; }
};

TEST(ThreadOwned, EachThreadHasItsOwnFreedWhenTheThreadEnds) {
    static ThreadOwned<Counted> owned;
    Counted::made = Counted::freed = 0;
    Counted* first = nullptr;
    Counted* second = nullptr;
    std::thread([&] {
        EXPECT_EQ(owned.existing(), nullptr);
        first = &owned.get();
        EXPECT_EQ(&owned.get(), first);
    }).join();
    std::thread([&] { second = &owned.get(); }).join();
    EXPECT_EQ(Counted::made, 2);
    EXPECT_EQ(Counted::freed, 2);
}

// The test library's constructor holds the dynamic loader's lock until it is
// released, as a media job's first open of the decoder libraries does.
class HeldLoader {
public:
    HeldLoader() {
        EXPECT_EQ(::pipe(started_), 0);
        EXPECT_EQ(::pipe(release_), 0);
        ::setenv("TIBERLIN_HELD_LOADER_STARTED_FD", std::to_string(started_[1]).c_str(), 1);
        ::setenv("TIBERLIN_HELD_LOADER_RELEASE_FD", std::to_string(release_[0]).c_str(), 1);
        const std::string path =
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libtiberlin_held_loader.so").string();
        loader_ = std::thread([this, path] {
            handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            // Not loaded: nobody else says it started.
            const char byte = 0;
            if (handle_ == nullptr) {
                EXPECT_EQ(::write(started_[1], &byte, 1), 1);
            }
        });
        char byte = 0;
        EXPECT_EQ(::read(started_[0], &byte, 1), 1) << "the test library did not start loading";
    }
    ~HeldLoader() {
        release();
        loader_.join();
        EXPECT_NE(handle_, nullptr) << ::dlerror();
        if (handle_ != nullptr) ::dlclose(handle_);
        ::unsetenv("TIBERLIN_HELD_LOADER_STARTED_FD");
        ::unsetenv("TIBERLIN_HELD_LOADER_RELEASE_FD");
        for (int fd : {started_[0], started_[1], release_[0], release_[1]}) ::close(fd);
    }
    void release() {
        if (released_) return;
        released_ = true;
        const char byte = 1;
        EXPECT_EQ(::write(release_[1], &byte, 1), 1);
    }

private:
    int started_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    std::thread loader_;
    void* handle_ = nullptr;
    bool released_ = false;
};

// What a thread does first under the engine lock (holds its log lines,
// renders an event and a cue's text) must not wait for a library load on
// another thread.
TEST(ThreadOwned, AThreadsFirstRenderAndLogDoNotWaitForALibraryLoad) {
    HeldLoader loader;
    std::promise<void> done;
    std::thread first_use([&] {
        const bool held = diagnostics::hold_lines();
        diagnostics::logger("thread_owned_test").info("first line of a new thread");
        (void)ipc::event_notification(ipc::events::CueTimingUpdated{});
        cue::Cue cue;
        cue.id = cue::CueId("c1");
        cue.name = "First";
        (void)cue::CueRecord(cue).state_text();
        if (held) diagnostics::let_go_of_lines();
        done.set_value();
    });
    // A bound on a hang, not a speed: the thread's work takes microseconds.
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a thread's first use waited for the library load";
    loader.release();
    first_use.join();
}

}  // namespace
}  // namespace tiberlin::util
