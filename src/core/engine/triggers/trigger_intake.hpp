#pragma once
// The external trigger intake: the trigger queue that the OSC, MIDI and
// webhook listeners feed and the tick drains, the manager of those
// listeners, and the bookkeeping of processing their inputs (repeats,
// thinning, held-back activations, controller lights). The listener settings
// themselves belong to the show document.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/playback/pending_starts.hpp"
#include "inputs/candidate_sink.hpp"
#include "inputs/coalesce.hpp"
#include "inputs/duplicate_window.hpp"
#include "inputs/feedback_suppressor.hpp"
#include "inputs/rate.hpp"
#include "triggers/mapping.hpp"
#include "triggers/trigger_input_config.hpp"
#include "triggers/trigger_input_status.hpp"
#include "util/result.hpp"

namespace tiberlin::inputs {
class TriggerInputManager;
}
namespace tiberlin::outputs::http {
class HttpRequestThreads;
struct HttpRequest;
}  // namespace tiberlin::outputs::http

namespace tiberlin::core {

struct TriggerIntakeTestView;

class TriggerIntake {
public:
    TriggerIntake();
    ~TriggerIntake();
    TriggerIntake(const TriggerIntake&) = delete;
    TriggerIntake& operator=(const TriggerIntake&) = delete;

    // ---- The queue and its listeners ------------------------------------

    // A new, empty queue of `capacity` entries (at least one) in place of the
    // old one, whose waiting entries go with it; the sending end is returned
    // for listeners to feed.
    inputs::TriggerQueueSender open_queue(std::uint64_t capacity);
    // Runs `handle` on at most `limit` queued inputs. The receiving end is
    // taken out while they run: a configuration change they cause may
    // install a new queue, which then stays. It is put back however the
    // drain ends, or a failing entry would leave the listeners feeding a
    // dead queue. True when the listeners' end of the queue is gone.
    template <class Handle>
    bool drain_queue(std::uint64_t limit, Handle&& handle);

    // The manager that runs the listeners; an earlier one stops first.
    void adopt_listeners(std::unique_ptr<inputs::TriggerInputManager> manager);
    // Stops the listeners and forgets their manager: they hold the ports a
    // new one binds, and none may still feed a queue being replaced. The MIDI
    // listener, cancelled, is kept with the stopped ones.
    void drop_listeners();
    bool has_listeners() const { return trigger_inputs_ != nullptr; }
    // Stops every listener; the manager stays to start them again.
    void stop_listeners();
    // The MIDI listeners stopped meanwhile, cancelled: each joins its thread
    // as it goes, once the engine lock is let go (Engine::take_after_unlock).
    std::vector<std::shared_ptr<const void>> take_stopped_listeners();
    // Starts the listeners again with `config` on `queue` (a fixed port is
    // bound again as it was). False without listeners.
    bool restart_listeners(const triggers::TriggerInputConfig& config, inputs::TriggerQueueSender queue);
    // Listeners whose settings did not change keep running. False without
    // listeners or a queue to feed.
    bool apply_listener_config(const triggers::TriggerInputConfig& config);
    // A listener start's outcome is taken once it came, and the listeners
    // whose port could not be bound try again.
    void retry_failed_listeners();
    // Whether a listener start is under way, and a wait for it that needs
    // neither the intake nor the engine lock (returns at once without one).
    bool listener_start_pending() const;
    std::function<void(const std::stop_token&)> listener_start_wait() const;
    // Before the inputs are started every listener reports inactive.
    triggers::TriggerInputStatus listener_status() const;

    // ---- Processing of the queued inputs --------------------------------

    // New listener settings start a fresh rate window and forget the
    // thinning of continuous controls.
    void restart_input_thinning(std::uint32_t max_triggers_per_second, util::MonoTime now);
    // Forgets the inputs seen so far.
    void forget_repeats() { repeats_.clear(); }
    // Whether the input is a copy of one that arrived just before it
    // (inputs/duplicate_window.hpp); `arrived` is remembered either way.
    bool is_copy_of_recent_input(const std::string& key, util::MonoTime arrived) {
        return repeats_.is_copy(key, arrived);
    }
    // Whether the rate limit lets one more trigger through at `now`.
    bool admit_trigger(util::MonoTime now);
    // A continuous control's move thinned out: none while it is held back.
    std::optional<inputs::CoalescedEvent> thin_continuous(const inputs::ControlEvent& event,
                                                          const triggers::TriggerMapping& mapping,
                                                          util::MonoTime now);
    // Whether the input is the controller echoing a light the engine sent.
    bool is_reflected_feedback(std::string_view profile_id, std::string_view logical_control_id,
                               std::uint8_t channel, std::uint8_t data1, std::uint8_t value, util::MonoTime now);

    // ---- Controller lights -----------------------------------------------

    // Whether the control was last sent this very light state.
    bool shows_light(const std::string& profile_id, const std::string& logical_control_id,
                     std::uint8_t state) const;
    // A light that went out: remembered, and its echo suppressed for a while.
    void light_sent(const std::string& profile_id, const std::string& logical_control_id, std::uint8_t state,
                    inputs::FeedbackRecord record, util::MonoTime now);
    // What the controllers were last sent: the new show's mappings light
    // their controls afresh.
    void forget_controller_lights();

    // ---- Held-back activations, one per mapping id ----------------------

    // False when the mapping already holds one back.
    bool hold_activation(const triggers::TriggerMapping& mapping);
    std::size_t held_activation_count() const { return held_activations_.size(); }
    // Copies: running one may change the held ones.
    std::vector<triggers::TriggerMapping> held_activations() const;
    // False when it was no longer held (an earlier activation cleared it).
    bool release_held_activation(const std::string& mapping_id);
    void drop_held_activations_if(const std::function<bool(const triggers::TriggerMapping&)>& drop);
    // Activations held back for the old show's targets.
    void clear_held_activations();
    using HeldActivations = std::map<std::string, triggers::TriggerMapping>;
    // Set aside around a step that clears them, then put back in place.
    HeldActivations set_aside_held_activations();
    void restore_held_activations(HeldActivations held);

    // ---- Requests of http trigger targets -------------------------------

    // Starts the request on a thread of its own, whose result the tick
    // collects; the thread system's text when none could start.
    Result<void> start_http_request(outputs::http::HttpRequest request, const std::string& mapping_id);
    // The requests whose thread has reported (or is gone), in start order.
    std::vector<std::pair<PendingTriggerHttpRequest, outputs::http::HttpRequestResult>> take_answered_http_requests();
    // Requests still in flight: their threads finish unobserved.
    void drop_http_requests();

private:
    friend struct TriggerIntakeTestView;

    // Members go in reverse order: the manager stops its listeners before
    // the queue's ends are released.
    std::optional<inputs::TriggerQueueReceiver> queue_rx_;  // drained by the tick
    std::optional<inputs::TriggerQueueSender> queue_tx_;    // keeps the queue connected
    std::unique_ptr<inputs::TriggerInputManager> trigger_inputs_;
    // Those of managers that have gone.
    std::vector<std::shared_ptr<const void>> stopped_listeners_;

    inputs::TriggerRateLimiter rate_limiter_;
    inputs::ContinuousCoalescer continuous_coalescer_;
    inputs::FeedbackSuppressor feedback_suppressor_;
    inputs::DuplicateWindow repeats_;
    HeldActivations held_activations_;
    // The light state last sent to each (profile id, logical control id).
    std::map<std::pair<std::string, std::string>, std::uint8_t> controller_lights_;
    // Requests of http trigger targets whose thread has not reported yet.
    std::vector<PendingTriggerHttpRequest> pending_http_requests_;
    // The threads of those requests; their requests are cancelled and the
    // threads joined when the intake goes (it goes first).
    std::unique_ptr<outputs::http::HttpRequestThreads> http_threads_;
};

template <class Handle>
bool TriggerIntake::drain_queue(std::uint64_t limit, Handle&& handle) {
    if (!queue_rx_) return false;
    struct PutBack {
        TriggerIntake& intake;
        inputs::TriggerQueueReceiver receiver;
        ~PutBack() {
            if (!intake.queue_rx_) intake.queue_rx_ = std::move(receiver);
        }
    } held{*this, std::move(*queue_rx_)};
    queue_rx_.reset();
    for (std::uint64_t i = 0; i < limit; ++i) {
        auto received = held.receiver.try_recv();
        if (received.has_value()) {
            handle(std::move(*received));
            continue;
        }
        return received.is_disconnected();
    }
    return false;
}

}  // namespace tiberlin::core
