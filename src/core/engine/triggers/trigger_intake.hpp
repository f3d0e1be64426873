#pragma once
// The external trigger intake: the trigger queue that the OSC, MIDI and
// webhook listeners feed and the tick drains, and the manager of those
// listeners. The listener settings themselves belong to the show document.

#include <memory>
#include <optional>

#include "inputs/candidate_sink.hpp"

namespace tiberlin::inputs {
class TriggerInputManager;
}

namespace tiberlin::core {

struct TriggerIntake {
    TriggerIntake();
    ~TriggerIntake();
    TriggerIntake(const TriggerIntake&) = delete;
    TriggerIntake& operator=(const TriggerIntake&) = delete;

    // Members go in reverse order: the manager stops its listeners before
    // the queue's ends are released.
    std::optional<inputs::TriggerQueueReceiver> trigger_queue_rx;  // drained by the tick
    std::optional<inputs::TriggerQueueSender> trigger_queue_tx;    // keeps the queue connected
    std::unique_ptr<inputs::TriggerInputManager> trigger_inputs;
};

}  // namespace tiberlin::core
