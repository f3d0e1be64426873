/*
 * Turns a wait kind into a view of a string literal, so the label stays valid without a copy.
 */
#include "core/engine/playback/waits.hpp"

namespace tiberlin::core {

std::string_view wait_condition_label(ConditionWaitKind kind) {
    switch (kind) {
        case ConditionWaitKind::start:
            return "start condition";
        case ConditionWaitKind::wait_until:
            return "wait until condition";
        case ConditionWaitKind::continue_:
        case ConditionWaitKind::continue_follow:
            return "continue condition";
    }
    // Reached only by a value outside the four enumerators, such as 4 cast to the type.
    return "start condition";
}

}  // namespace tiberlin::core
