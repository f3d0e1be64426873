#pragma once
// The first failure a running output stream reports, kept by the stream's
// own thread without allocating, locking or logging; the engine thread
// takes it and logs it once.

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace tiberlin::audio {

class StreamFault {
public:
    // From the stream's thread; later reports are dropped.
    void report(std::string_view message) noexcept {
        if (claimed_.exchange(true)) return;
        const std::size_t length = std::min(message.size(), text_.size() - 1);
        std::copy_n(message.data(), length, text_.data());
        text_[length] = '\0';
        ready_.store(true, std::memory_order_release);
    }

    // Whether a failure was reported; from any thread.
    bool reported() const noexcept { return ready_.load(std::memory_order_acquire); }
    // The reported text, as often as asked; none before the report.
    std::optional<std::string> text() const {
        if (!reported()) return std::nullopt;
        return std::string(text_.data());
    }

    // The reported text, the first time it is asked for after the report;
    // none before and after. From one thread (the engine's).
    std::optional<std::string> take_once() {
        if (taken_ || !ready_.load(std::memory_order_acquire)) return std::nullopt;
        taken_ = true;
        return std::string(text_.data());
    }

private:
    std::atomic<bool> claimed_{false};
    std::atomic<bool> ready_{false};
    std::array<char, 256> text_{};
    bool taken_ = false;
};

}  // namespace tiberlin::audio
