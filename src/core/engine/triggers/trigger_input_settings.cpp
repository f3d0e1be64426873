// What the front end sets and reads of the trigger inputs: the listener
// configuration, their health, learn mode and the MIDI ports to pick from.

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "inputs/candidate_sink.hpp"
#include "inputs/manager.hpp"
#include "inputs/midi.hpp"
#include "triggers/trigger_input_config.hpp"
#include "triggers/trigger_input_learn_state.hpp"
#include "triggers/trigger_input_protocol.hpp"
#include "triggers/trigger_input_status.hpp"
#include "util/result.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

constexpr std::uint64_t kLearnTimeoutMs = 30000;

}  // namespace

Result<void> Engine::set_trigger_input_config(triggers::TriggerInputConfig config) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    auto& intake = trigger_intake();
    const std::uint64_t old_capacity = show().trigger_input_config().trigger_queue_capacity;
    show().set_trigger_input_config(std::move(config));
    const triggers::TriggerInputConfig& stored = show().trigger_input_config();
    // Before anything can fail: the stored settings hold from here on.
    intake.restart_input_thinning(stored.max_triggers_per_second, environment().clock->now_mono());
    const bool has_event_sender = publication().sends_events();

    Result<void> outcome;
    if (stored.trigger_queue_capacity != old_capacity) {
        // Every listener starts again so that all of them feed the new
        // queue; they stop before it replaces the old one, so that none is
        // left waiting for room in a queue nobody reads.
        const bool restart = has_event_sender && intake.has_listeners();
        if (restart) intake.stop_listeners();
        // The entries still waiting in the old queue go with it.
        inputs::TriggerQueueSender tx = intake.open_queue(stored.trigger_queue_capacity);
        if (!has_event_sender) {
            outcome = fail("Event sender not available");
        } else if (!restart || !intake.restart_listeners(stored, std::move(tx))) {
            start_trigger_inputs();
        }
    } else if (!has_event_sender) {
        outcome = fail("Event sender not available");
    } else if (!intake.apply_listener_config(stored)) {
        start_trigger_inputs();
    }
    sync_state();
    return outcome;
}

triggers::TriggerInputStatus Engine::get_trigger_input_status() const { return trigger_intake().listener_status(); }

Result<triggers::TriggerInputLearnState> Engine::start_trigger_input_learn(triggers::TriggerInputProtocol protocol,
                                                                           std::optional<std::string> profile_id) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    const std::uint64_t now_ms = util::whole_ms(environment().clock->now_wall().time_since_epoch());
    triggers::TriggerInputLearnState::Armed armed;
    armed.protocol = protocol;
    armed.profile_id = std::move(profile_id);
    armed.armed_at_ms = now_ms;
    // Only shown to the operator: learn mode stays armed until an input is
    // captured or it is cancelled.
    armed.timeout_at_ms = now_ms + kLearnTimeoutMs;
    armed.filter_noise = true;
    runtime().arm_learning(std::move(armed));
    sync_state();
    return runtime().learn_state();
}

triggers::TriggerInputLearnState Engine::cancel_trigger_input_learn() {
    runtime().cancel_learning();
    sync_state();
    return runtime().learn_state();
}

}  // namespace tiberlin::core
