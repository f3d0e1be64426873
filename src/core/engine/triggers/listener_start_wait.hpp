#pragma once
// The wait for a trigger listener's start, run without the engine lock. A
// type of its own so that engine.hpp, parsed by every engine file, names it
// without bringing in <stop_token>.

#include <functional>
#include <stop_token>

namespace tiberlin::core {

struct ListenerStartWait {
    std::function<void(const std::stop_token&)> wait;
};

}  // namespace tiberlin::core
