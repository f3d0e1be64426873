// Starting the trigger inputs: the queue and the listener manager.

#include "core/engine/components.hpp"
#include "core/engine/triggers/input_thinning.hpp"
#include "diagnostics/logging.hpp"
#include "inputs/manager.hpp"

namespace tiberlin::core {

TriggerIntake::TriggerIntake() = default;
TriggerIntake::~TriggerIntake() = default;

void restart_input_thinning(TriggerIntake& intake, std::uint32_t max_triggers_per_second, util::MonoTime now) {
    intake.trigger_rate_limiter = inputs::TriggerRateLimiter::with_limit(max_triggers_per_second, now);
    intake.continuous_coalescer.entries.clear();
}

void Engine::start_trigger_inputs() {
    auto& intake = trigger_intake();
    // An earlier manager stops first: its listeners hold the ports the new
    // one binds, and none may still feed the queue being replaced.
    intake.trigger_inputs.reset();

    const triggers::TriggerInputConfig& config = show().trigger_input_config;
    const std::uint64_t capacity = config.trigger_queue_capacity == 0 ? 1 : config.trigger_queue_capacity;
    auto [tx, rx] = util::BoundedChannel<triggers::TriggerInputQueueEntry>::make(static_cast<std::size_t>(capacity));
    intake.trigger_queue_rx = std::move(rx);
    intake.trigger_queue_tx = tx;
    restart_input_thinning(intake, config.max_triggers_per_second, environment().clock->now_mono());

    auto manager = std::make_unique<inputs::TriggerInputManager>(
        config, inputs::TriggerInputManager::Options{environment().clock, environment().midi_system});
    manager->ring_on_queued(environment().tick_wake);
    manager->start(std::move(tx));
    diagnostics::logger("tiberlin::core::engine")
        ->info("Trigger input manager initialized (listeners disabled by default)");
    intake.trigger_inputs = std::move(manager);
}

void Engine::retry_failed_trigger_listeners() {
    if (trigger_intake().trigger_inputs) trigger_intake().trigger_inputs->retry_failed_listeners();
}

}  // namespace tiberlin::core
