#pragma once
// The external trigger intake: the trigger queue that the OSC, MIDI and
// webhook listeners feed and the tick drains, the manager of those
// listeners, and the bookkeeping of processing their inputs (repeats,
// thinning, held-back activations, controller lights). The listener settings
// themselves belong to the show document.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/engine/playback/pending_starts.hpp"
#include "inputs/candidate_sink.hpp"
#include "inputs/coalesce.hpp"
#include "inputs/feedback_suppressor.hpp"
#include "inputs/rate.hpp"
#include "triggers/mapping.hpp"

namespace tiberlin::inputs {
class TriggerInputManager;
}
namespace tiberlin::outputs::http {
class HttpRequestThreads;
}

namespace tiberlin::core {

struct TriggerIntake {
    TriggerIntake();
    ~TriggerIntake();
    TriggerIntake(const TriggerIntake&) = delete;
    TriggerIntake& operator=(const TriggerIntake&) = delete;

    // What a replaced show leaves behind here; each caller takes the parts
    // it drops. Requests of http trigger targets still in flight (their
    // threads finish unobserved).
    void drop_http_requests();
    // Activations held back for the old show's targets.
    void clear_held_activations();
    // What the controllers were last sent: the new show's mappings light
    // their controls afresh.
    void forget_controller_lights();

    // Members go in reverse order: the manager stops its listeners before
    // the queue's ends are released.
    std::optional<inputs::TriggerQueueReceiver> trigger_queue_rx;  // drained by the tick
    std::optional<inputs::TriggerQueueSender> trigger_queue_tx;    // keeps the queue connected
    std::unique_ptr<inputs::TriggerInputManager> trigger_inputs;

    // Processing of the queued inputs.
    inputs::TriggerRateLimiter trigger_rate_limiter;
    inputs::ContinuousCoalescer continuous_coalescer;
    inputs::FeedbackSuppressor feedback_suppressor;
    // Candidate ids (with the value, for continuous controls) seen since the
    // window began; the window restarts after two whole seconds.
    std::unordered_set<std::string> trigger_dedupe_ids;
    util::MonoTime trigger_dedupe_started_at{};
    // Activations held back until their target is free, one per mapping id.
    std::map<std::string, triggers::TriggerMapping> queued_trigger_activations;
    // The light state last sent to each (profile id, logical control id).
    std::map<std::pair<std::string, std::string>, std::uint8_t> control_feedback_cache;
    // Requests of http trigger targets whose thread has not reported yet.
    std::vector<PendingTriggerHttpRequest> pending_trigger_http_requests;
    // The threads of those requests; their requests are cancelled and the
    // threads joined when the intake goes (it goes first).
    std::unique_ptr<outputs::http::HttpRequestThreads> trigger_http_threads;
};

}  // namespace tiberlin::core
