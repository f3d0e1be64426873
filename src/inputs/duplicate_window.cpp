/*
 * Builds a key from a candidate's id, value and payload, then judges each arrival by its distance
 * from the latest one remembered for that key.
 */
#include "inputs/duplicate_window.hpp"

#include <algorithm>

#include "triggers/trigger_inbox_candidate.hpp"

namespace tiberlin::inputs {

namespace {

std::chrono::nanoseconds apart(util::MonoTime a, util::MonoTime b) { return a > b ? a - b : b - a; }

}  // namespace

std::string duplicate_key(const triggers::TriggerInboxCandidate& candidate) {
    // The unit separator cannot appear in a candidate id.
    std::string key = candidate.candidate_id;
    key += '\x1f';
    key += candidate.value_summary.value_or(std::string());
    key += '\x1f';
    key += candidate.payload_summary.value_or(std::string());
    return key;
}

bool DuplicateWindow::is_copy(const std::string& key, util::MonoTime at) {
    // Not every call scans the map; stale entries left in it do no harm, since the distance is
    // checked again below.
    if (apart(at, swept_at_) > kDuplicateWindow) {
        std::erase_if(last_arrival_, [&](const auto& entry) { return apart(at, entry.second) > kDuplicateWindow; });
        swept_at_ = at;
    }
    const auto [it, inserted] = last_arrival_.try_emplace(key, at);
    if (inserted) return false;
    const bool copy = apart(at, it->second) <= kDuplicateWindow;
    // Keeps the later time: after arrivals at 100 and 80 ms, one at 140 is still a copy.
    it->second = std::max(it->second, at);
    return copy;
}

void DuplicateWindow::clear() { last_arrival_.clear(); }

}  // namespace tiberlin::inputs
