#include "core/engine/publish/file_look_watch.hpp"

#include <system_error>
#include <utility>

namespace tiberlin::core {

FileLookWatch::FileLookWatch() : thread_([this](const std::stop_token& stop) { run(stop); }) {}

FileLookWatch::~FileLookWatch() {
    thread_.request_stop();
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool FileLookWatch::request(std::filesystem::path file) {
    {
        std::lock_guard lock(mutex_);
        if (wanted_ || looking_ || found_) return false;
        wanted_ = std::move(file);
        if (!wake_gate_.wake_now()) return true;
    }
    changed_.notify_all();
    return true;
}

std::optional<FileLook> FileLookWatch::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(found_, std::nullopt);
}

void FileLookWatch::wait_idle() {
    std::unique_lock lock(mutex_);
    if (wake_gate_.take_owed()) changed_.notify_all();
    changed_.wait(lock, [&] { return !looking_ && !wanted_; });
}

void FileLookWatch::run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!changed_.wait(lock, stop, [&] { return wanted_.has_value(); })) return;
        FileLook look{std::move(*wanted_)};
        wanted_.reset();
        looking_ = true;
        lock.unlock();
        std::error_code ec;
        look.exists = std::filesystem::exists(look.file, ec);
        lock.lock();
        found_ = std::move(look);
        looking_ = false;
        changed_.notify_all();
    }
}

}  // namespace tiberlin::core
