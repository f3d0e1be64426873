/*
 * Each call empties one store of the trigger intake: its pending HTTP requests, queued activations
 * or remembered controller lights.
 */
#include "core/engine/triggers/trigger_intake.hpp"

namespace tiberlin::core {

void TriggerIntake::drop_http_requests() { pending_trigger_http_requests.clear(); }

void TriggerIntake::clear_held_activations() { queued_trigger_activations.clear(); }

void TriggerIntake::forget_controller_lights() { control_feedback_cache.clear(); }

}  // namespace tiberlin::core
