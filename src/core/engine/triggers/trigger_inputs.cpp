// Starting the trigger inputs: the queue and the listener manager.

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/listener_start_wait.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "diagnostics/logging.hpp"
#include "inputs/candidate_sink.hpp"
#include "inputs/manager.hpp"
#include "triggers/trigger_input_config.hpp"
#include "triggers/trigger_input_status.hpp"

namespace tiberlin::core {

void Engine::start_trigger_inputs() {
    auto& intake = trigger_intake();
    // An earlier manager stops first: its listeners hold the ports the new
    // one binds, and none may still feed the queue being replaced.
    intake.drop_listeners();

    const triggers::TriggerInputConfig& config = show().trigger_input_config();
    inputs::TriggerQueueSender tx = intake.open_queue(config.trigger_queue_capacity);
    intake.restart_input_thinning(config.max_triggers_per_second, environment().clock->now_mono());

    auto manager = std::make_unique<inputs::TriggerInputManager>(
        config, inputs::TriggerInputManager::Options{environment().clock, environment().midi_system});
    manager->ring_on_queued(environment().tick_wake);
    manager->start(std::move(tx));
    diagnostics::logger("tiberlin::core::engine")
        ->info("Trigger input manager initialized (listeners disabled by default)");
    intake.adopt_listeners(std::move(manager));
}

ListenerStartWait Engine::trigger_listener_start_wait() const { return {trigger_intake().listener_start_wait()}; }

bool Engine::trigger_listener_start_pending() const { return trigger_intake().listener_start_pending(); }

void Engine::settle_trigger_listener_starts() {
    const triggers::TriggerInputStatus before = trigger_intake().listener_status();
    trigger_intake().retry_failed_listeners();
    if (trigger_intake().listener_status() != before) sync_state();
}

}  // namespace tiberlin::core
