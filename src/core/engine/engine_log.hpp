#pragma once
// The engine's logger, fetched once: GO and the timers log on every cue.

#include <memory>

#include "diagnostics/logging.hpp"

namespace tiberlin::core {

inline const diagnostics::Log& engine_log() {
    static const auto logger = diagnostics::logger("tiberlin::core::engine");
    return logger;
}

}  // namespace tiberlin::core
