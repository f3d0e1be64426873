#pragma once
// Whether a file exists, looked at on the watch's own thread: a look at a
// file of a network mount that hangs can take minutes, and under the engine
// lock it would stop the show. The tick asks for a look at its own pace and
// applies the last answer the watch published.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "util/wakes_held.hpp"

namespace tiberlin::core {

// What one look found.
struct FileLook {
    std::filesystem::path file;
    bool exists = false;
};

class FileLookWatch {
public:
    FileLookWatch();
    // Ends the thread, waiting for a look under way.
    ~FileLookWatch();
    FileLookWatch(const FileLookWatch&) = delete;
    FileLookWatch& operator=(const FileLookWatch&) = delete;

    // Starts a look at `file`; false while one is under way or its answer
    // has not been taken yet.
    bool request(std::filesystem::path file);
    // The finished look's answer, once.
    std::optional<FileLook> take();
    // Waits for the look under way, if any (tests).
    void wait_idle();
    // While one lives, a request leaves the watch's thread asleep; the last
    // one to go wakes it (util/wakes_held.hpp says why).
    util::WakesHeld hold_wakes() { return wake_gate_.hold(); }

private:
    void run(const std::stop_token& stop);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<std::filesystem::path> wanted_;
    bool looking_ = false;
    std::optional<FileLook> found_;
    util::WakeGate<std::mutex, std::condition_variable_any> wake_gate_{mutex_, changed_};
    // Last: started once everything it reads exists, joined first.
    std::jthread thread_;
};

}  // namespace tiberlin::core
