#pragma once
// What holds a cue without a running timer: a condition it waits for, the
// target a Call cue waits on, a memo awaiting acknowledgement.

#include <array>
#include <cstdint>
#include <string_view>

#include "cue/id.hpp"
#include "cue/types/enums.hpp"
#include "json/describe.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {

// A continue wait holds the step it stopped: continue_ an auto_continue,
// continue_follow an auto_follow. Both are "continue" in text.
enum class ConditionWaitKind : std::uint8_t { start, wait_until, continue_, continue_follow };

inline bool is_continue_wait(ConditionWaitKind kind) {
    return kind == ConditionWaitKind::continue_ || kind == ConditionWaitKind::continue_follow;
}

// "start condition", "wait until condition", "continue condition": how the
// engine state names the condition a cue waits for.
std::string_view wait_condition_label(ConditionWaitKind kind);

struct WaitingCall {
    cue::CueId target;
    util::MonoTime since{};
    cue::CallMode mode = cue::CallMode::wait_for_completion;
};

}  // namespace tiberlin::core

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(core::ConditionWaitKind, "ConditionWaitKind", "start", "wait_until", "continue",
                            "continue");

}  // namespace tiberlin::json
