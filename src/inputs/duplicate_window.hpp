#pragma once
// Tells a copy of an input from a new press. A copy (one message reaching
// the engine by two paths, or a datagram sent twice at once) is the same
// control with the same value arriving within 50 ms of the last; a later
// message of that control, or one with another value, is a new press or a
// new fader position and always passes.

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

#include "util/mono_time.hpp"

namespace tiberlin::triggers {
struct TriggerInboxCandidate;
}

namespace tiberlin::inputs {

inline constexpr std::chrono::milliseconds kDuplicateWindow{50};

// The candidate id with what the input carries: its value and payload.
std::string duplicate_key(const triggers::TriggerInboxCandidate& candidate);

// Remembers when each key last arrived, for one window; older arrivals are
// forgotten as time goes on, so the memory held follows the input rate.
class DuplicateWindow {
public:
    // Whether `key` also arrived within the window before (or after: the
    // arrivals of several listeners interleave) `at`. The arrival is
    // remembered either way, so a steady stream of copies stays copies.
    bool is_copy(const std::string& key, util::MonoTime at);
    void clear();
    std::size_t remembered() const { return last_arrival_.size(); }

private:
    std::unordered_map<std::string, util::MonoTime> last_arrival_;
    util::MonoTime swept_at_{};
};

}  // namespace tiberlin::inputs
