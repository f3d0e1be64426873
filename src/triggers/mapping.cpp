#include "triggers/mapping.hpp"

#include "json/json.hpp"

namespace tiberlin::triggers {

double ContinuousTransform::apply(double value) const {
    const double s0 = source_min;
    const double s1 = source_max;
    const double t0 = target_min;
    const double t1 = target_max;
    // Clamping is spelled out rather than std::clamp: bounds out of order
    // must never be undefined behaviour, even though they are refused before
    // a transform is applied.
    double position = 0.0;
    if (s1 != s0) {
        const double clamped = value < s0 ? s0 : (value > s1 ? s1 : value);
        position = (clamped - s0) / (s1 - s0);
    }
    const double weight = invert ? 1.0 - position : position;
    const double result = t0 + (t1 - t0) * weight;
    return result < t0 ? t0 : (result > t1 ? t1 : result);
}

std::string_view retrigger_policy_label(RetriggerPolicy policy) {
    static constexpr std::array<std::string_view, 4> kLabels{"Allow", "Ignore while active", "Restart", "Queue once"};
    // A value out of range reads as the first.
    const auto index = static_cast<std::size_t>(policy);
    return index < kLabels.size() ? kLabels[index] : kLabels[0];
}

}  // namespace tiberlin::triggers

// The family's codec is instantiated here once.
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::triggers::TriggerSource)

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::ContinuousTransform)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerSource::Osc)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerSource::Midi)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerSource::Http)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerMapping)
