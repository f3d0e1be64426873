#include "core/engine/outputs/midi_output_watch.hpp"

#include <utility>

namespace tiberlin::core {

MidiOutputWatch::MidiOutputWatch(std::shared_ptr<MidiOutputLister> lister)
    : lister_(std::move(lister)), thread_([this](const std::stop_token& stop) { run(stop); }) {}

MidiOutputWatch::~MidiOutputWatch() {
    thread_.request_stop();
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool MidiOutputWatch::request() {
    {
        std::lock_guard lock(mutex_);
        if (wanted_ || listing_ || listed_) return false;
        wanted_ = true;
        if (!wake_gate_.wake_now()) return true;
    }
    changed_.notify_all();
    return true;
}

std::optional<std::vector<MidiOutputEndpoint>> MidiOutputWatch::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(listed_, std::nullopt);
}

bool MidiOutputWatch::pending() {
    std::lock_guard lock(mutex_);
    return wanted_ || listing_ || listed_;
}

void MidiOutputWatch::wait_idle() {
    std::unique_lock lock(mutex_);
    if (wake_gate_.take_owed()) changed_.notify_all();
    changed_.wait(lock, [&] { return !listing_ && !wanted_; });
}

void MidiOutputWatch::run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!changed_.wait(lock, stop, [&] { return wanted_ && !wake_gate_.owes_wake(); })) return;
        wanted_ = false;
        listing_ = true;
        lock.unlock();
        // The lister does not throw: a failure gives an empty list.
        std::vector<MidiOutputEndpoint> listed = lister_->list_midi_output_endpoints();
        lock.lock();
        listed_ = std::move(listed);
        listing_ = false;
        changed_.notify_all();
    }
}

}  // namespace tiberlin::core
