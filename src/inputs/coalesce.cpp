#include "inputs/coalesce.hpp"

#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "triggers/mapping.hpp"

namespace tiberlin::inputs {

namespace {

void count_one_more(std::uint32_t& count) {
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
}

}  // namespace

bool has_edge_like_target(const triggers::TriggerMapping& mapping) {
    if (!mapping.target) return false;
    return std::visit(
        [](const auto& family) {
            using F = std::decay_t<decltype(family)>;
            if constexpr (std::is_same_v<F, triggers::TriggerTarget::RuntimeVariable>) {
                return !std::holds_alternative<variables::VariableAction::Set>(family.action.action);
            } else if constexpr (std::is_same_v<F, triggers::TriggerTarget::RuntimeAction>) {
                return !std::holds_alternative<variables::RuntimeAction::NumberSet>(family.action.action);
            } else {
                return true;
            }
        },
        mapping.target->family);
}

std::optional<CoalescedEvent> ContinuousCoalescer::coalesce(ControlEvent event,
                                                            const triggers::TriggerMapping& mapping,
                                                            util::MonoTime now) {
    const double v = event.value;
    const bool continuous = mapping.control_mode == triggers::ControlMode::continuous;
    if (!continuous && mapping.control_mode != triggers::ControlMode::relative_encoder) {
        return CoalescedEvent{std::move(event), v, 1, true};
    }

    Key key{event.profile_id, event.logical_control_id, mapping.id};
    auto [it, inserted] = entries.try_emplace(std::move(key));
    CoalescerEntry& entry = it->second;
    if (continuous) {
        entry.value = v;
        entry.raw = event.raw_value;
    } else {
        entry.accumulator = inserted ? v : entry.accumulator + v;
    }
    count_one_more(entry.count);

    if (continuous && has_edge_like_target(mapping)) {
        if (entry.armed && v >= upper_threshold) {
            // The edge fires at once, whatever the interval; the count runs on.
            entry.armed = false;
            event.value = upper_threshold;
            event.raw_value = entry.raw;
            return CoalescedEvent{std::move(event), upper_threshold, entry.count, true};
        }
        if (!entry.armed && v <= lower_threshold) entry.armed = true;
    }

    if (entry.last_emit && now - *entry.last_emit < min_interval) return std::nullopt;
    entry.last_emit = now;
    double value = entry.accumulator;
    if (continuous) {
        event.value = entry.value;
        event.raw_value = entry.raw;
        value = entry.value;
    }
    CoalescedEvent result{std::move(event), value, entry.count, false};
    entry.count = 0;
    if (!continuous) entry.accumulator = 0;
    return result;
}

}  // namespace tiberlin::inputs
