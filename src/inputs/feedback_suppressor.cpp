/*
 * Keeps sent messages in a deque and looks for an exact match among those still inside the window;
 * a match stays, so one send can suppress several echoes.
 */
#include "inputs/feedback_suppressor.hpp"

#include <algorithm>
#include <utility>

namespace tiberlin::inputs {

// Stops at the first record still in the window, so it relies on sending order.
void FeedbackSuppressor::evict_stale(util::MonoTime now) {
    while (!records_.empty() && now - records_.front().sent_at > window_) records_.pop_front();
}

bool FeedbackSuppressor::is_suppressed(std::string_view profile_id, std::string_view logical_control_id,
                                       std::uint8_t channel, std::uint8_t data1, std::uint8_t value,
                                       util::MonoTime now) {
    evict_stale(now);
    // The deque holds at most one window of sends, so the scan stays short.
    return std::any_of(records_.begin(), records_.end(), [&](const FeedbackRecord& r) {
        // The age is checked again because an out-of-order record can outlast the eviction behind
        // a newer one.
        return r.profile_id == profile_id && r.logical_control_id == logical_control_id && r.channel == channel &&
               r.data1 == data1 && r.value == value && now - r.sent_at <= window_;
    });
}

void FeedbackSuppressor::record(FeedbackRecord record, util::MonoTime now) {
    records_.push_back(std::move(record));
    evict_stale(now);
}

}  // namespace tiberlin::inputs
