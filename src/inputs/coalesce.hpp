#pragma once
// Thins the stream of a continuous control or a relative encoder before it
// reaches its target: a fader fires an edge-like target once per upward pass
// through the threshold, and otherwise runs at most once per interval with
// the latest value (continuous) or the summed deltas (encoder).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "inputs/profiles.hpp"
#include "util/time_text.hpp"

namespace tiberlin::triggers {
struct TriggerMapping;
}

namespace tiberlin::inputs {

struct CoalescerEntry {
    std::optional<util::MonoTime> last_emit;
    double value = 0;  // latest control value
    double raw = 0;    // latest raw value
    double accumulator = 0;
    std::uint32_t count = 0;  // stops at its largest value
    bool armed = true;
};

struct CoalescedEvent {
    ControlEvent event;
    double value = 0;
    std::uint32_t coalesced_count = 0;
    bool threshold_crossed = false;
};

// Whether a continuous control fires the mapping's target on a threshold
// edge: every family but a runtime variable being set and a runtime number
// being set, which take the value instead. A mapping without target is not.
bool has_edge_like_target(const triggers::TriggerMapping& mapping);

struct ContinuousCoalescer {
    // (profile id, logical control id, mapping id)
    using Key = std::tuple<std::string, std::string, std::string>;

    double upper_threshold = 0.5;
    double lower_threshold = 0.45;
    std::map<Key, CoalescerEntry> entries;
    std::chrono::nanoseconds min_interval = std::chrono::milliseconds(50);

    // The event to run now, or nothing when it is held back. Momentary and
    // toggle mappings pass straight through.
    std::optional<CoalescedEvent> coalesce(ControlEvent event, const triggers::TriggerMapping& mapping,
                                           util::MonoTime now);
};

}  // namespace tiberlin::inputs
