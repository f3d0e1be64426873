#pragma once
// Remembers the LED feedback the engine sent for a short window, so that a
// controller echoing a message back is not taken for a press.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "util/time_text.hpp"

namespace tiberlin::inputs {

struct FeedbackRecord {
    std::string profile_id;  // empty when none
    std::string logical_control_id;
    util::MonoTime sent_at{};
    std::uint8_t channel = 0;
    std::uint8_t data1 = 0;
    std::uint8_t value = 0;
};

class FeedbackSuppressor {
public:
    explicit FeedbackSuppressor(std::chrono::nanoseconds window = std::chrono::milliseconds(100)) : window_(window) {}

    // True when a message with exactly these fields was sent no more than the
    // window before `now`.
    bool is_suppressed(std::string_view profile_id, std::string_view logical_control_id, std::uint8_t channel,
                       std::uint8_t data1, std::uint8_t value, util::MonoTime now);
    // Records are appended in sending order, so the oldest is at the front.
    void record(FeedbackRecord record, util::MonoTime now);
    // Drops records sent strictly more than the window before `now`.
    void evict_stale(util::MonoTime now);

    std::size_t size() const { return records_.size(); }

private:
    std::deque<FeedbackRecord> records_;
    std::chrono::nanoseconds window_;
};

}  // namespace tiberlin::inputs
