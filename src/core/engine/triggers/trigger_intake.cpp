/*
 * Holds what lies between the input listeners and the tick: both ends of the bounded trigger
 * queue, the manager that runs the listeners, and the small stores consulted while an input is
 * processed. A queue is opened first and its sending end handed to a manager, which is then
 * adopted or restarted; entries leave again through drain_queue in the header. Http requests have
 * a path of their own: each is started with a channel whose receiving end waits in a list until it
 * is polled. No method takes a lock itself.
 */
#include "core/engine/triggers/trigger_intake.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "inputs/manager.hpp"
#include "outputs/http/request_thread.hpp"
#include "util/channel.hpp"

namespace tiberlin::core {

TriggerIntake::TriggerIntake() : http_threads_(std::make_unique<outputs::http::HttpRequestThreads>()) {}
// Defined here, not in the header, where the manager and the request threads are only
// forward-declared: unique_ptr needs their complete types to delete them.
TriggerIntake::~TriggerIntake() = default;

// ---- The queue and its listeners ----------------------------------------

inputs::TriggerQueueSender TriggerIntake::open_queue(std::uint64_t capacity) {
    // A capacity of 0 becomes 1, while 64 stays 64; drain_trigger_queue applies the same lower
    // bound.
    auto [tx, rx] = util::BoundedChannel<triggers::TriggerInputQueueEntry>::make(
        static_cast<std::size_t>(std::max<std::uint64_t>(capacity, 1)));
    // During a drain the member is empty, because drain_queue has moved the receiver out. Filling
    // it here is what tells the drain to leave the new queue in place and let the old receiver go.
    queue_rx_ = std::move(rx);
    queue_tx_ = tx;
    return tx;
}

void TriggerIntake::adopt_listeners(std::unique_ptr<inputs::TriggerInputManager> manager) {
    // Plain assignment would destroy an earlier manager without collecting its stopped listeners.
    // In start_trigger_inputs, which has dropped it already, this does nothing.
    drop_listeners();
    trigger_inputs_ = std::move(manager);
}

void TriggerIntake::drop_listeners() {
    if (!trigger_inputs_) return;
    // Its listeners are let go of with the others stopped, not joined here.
    trigger_inputs_->stop();
    // Must come before the reset, since it asks the manager for its listeners. It also returns
    // those already in the member, so the assignment loses none.
    stopped_listeners_ = take_stopped_listeners();
    trigger_inputs_.reset();
}

void TriggerIntake::stop_listeners() {
    if (trigger_inputs_) trigger_inputs_->stop();
}

std::vector<std::shared_ptr<const void>> TriggerIntake::take_stopped_listeners() {
    std::vector<std::shared_ptr<const void>> stopped = std::exchange(stopped_listeners_, {});
    if (trigger_inputs_) {
        for (std::shared_ptr<const void>& listener : trigger_inputs_->take_stopped())
            stopped.push_back(std::move(listener));
    }
    return stopped;
}

// False makes set_trigger_input_config build a new manager through start_trigger_inputs, which
// opens another queue of its own.
bool TriggerIntake::restart_listeners(const triggers::TriggerInputConfig& config, inputs::TriggerQueueSender queue) {
    if (!trigger_inputs_) return false;
    trigger_inputs_->set_config(config);
    trigger_inputs_->start(std::move(queue));
    return true;
}

bool TriggerIntake::apply_listener_config(const triggers::TriggerInputConfig& config) {
    if (!trigger_inputs_ || !queue_tx_) return false;
    trigger_inputs_->set_config(config);
    trigger_inputs_->apply_config(*queue_tx_);
    return true;
}

void TriggerIntake::retry_failed_listeners() {
    if (trigger_inputs_) trigger_inputs_->retry_failed_listeners();
}

bool TriggerIntake::listener_start_pending() const { return trigger_inputs_ && trigger_inputs_->start_pending(); }

std::function<void(const std::stop_token&)> TriggerIntake::listener_start_wait() const {
    // A callable that does nothing, since calling an empty std::function throws.
    if (!trigger_inputs_) return [](const std::stop_token&) {};
    return trigger_inputs_->pending_start_wait();
}

triggers::TriggerInputStatus TriggerIntake::listener_status() const {
    return trigger_inputs_ ? trigger_inputs_->status() : triggers::TriggerInputStatus{};
}

// ---- Processing of the queued inputs ------------------------------------

void TriggerIntake::restart_input_thinning(std::uint32_t max_triggers_per_second, util::MonoTime now) {
    rate_limiter_ = inputs::TriggerRateLimiter::with_limit(max_triggers_per_second, now);
    // The echo records and the recent inputs are kept: new settings do not reset them.
    continuous_coalescer_.entries.clear();
}

bool TriggerIntake::admit_trigger(util::MonoTime now) { return rate_limiter_.check(now); }

std::optional<inputs::CoalescedEvent> TriggerIntake::thin_continuous(const inputs::ControlEvent& event,
                                                                     const triggers::TriggerMapping& mapping,
                                                                     util::MonoTime now) {
    return continuous_coalescer_.coalesce(event, mapping, now);
}

bool TriggerIntake::is_reflected_feedback(std::string_view profile_id, std::string_view logical_control_id,
                                          std::uint8_t channel, std::uint8_t data1, std::uint8_t value,
                                          util::MonoTime now) {
    return feedback_suppressor_.is_suppressed(profile_id, logical_control_id, channel, data1, value, now);
}

// ---- Controller lights ----------------------------------------------------

bool TriggerIntake::shows_light(const std::string& profile_id, const std::string& logical_control_id,
                                std::uint8_t state) const {
    const auto it = controller_lights_.find({profile_id, logical_control_id});
    // A control without an entry counts as not showing the state, so its first light is never
    // taken for a repeat.
    return it != controller_lights_.end() && it->second == state;
}

void TriggerIntake::light_sent(const std::string& profile_id, const std::string& logical_control_id, std::uint8_t state,
                               inputs::FeedbackRecord record, util::MonoTime now) {
    controller_lights_[{profile_id, logical_control_id}] = state;
    feedback_suppressor_.record(std::move(record), now);
}

void TriggerIntake::forget_controller_lights() { controller_lights_.clear(); }

// ---- Held-back activations ------------------------------------------------

bool TriggerIntake::hold_activation(const triggers::TriggerMapping& mapping) {
    // try_emplace leaves an existing entry untouched, so a second hold for the same id answers
    // false and the first copy stays.
    return held_activations_.try_emplace(mapping.id, mapping).second;
}

std::vector<triggers::TriggerMapping> TriggerIntake::held_activations() const {
    std::vector<triggers::TriggerMapping> out;
    out.reserve(held_activations_.size());
    for (const auto& [id, mapping] : held_activations_) out.push_back(mapping);
    return out;
}

bool TriggerIntake::release_held_activation(const std::string& mapping_id) {
    return held_activations_.erase(mapping_id) != 0;
}

void TriggerIntake::drop_held_activations_if(const std::function<bool(const triggers::TriggerMapping&)>& drop) {
    std::erase_if(held_activations_, [&](const auto& entry) { return drop(entry.second); });
}

void TriggerIntake::clear_held_activations() { held_activations_.clear(); }

TriggerIntake::HeldActivations TriggerIntake::set_aside_held_activations() { return std::move(held_activations_); }

// Replaces the whole map: an activation held since the setting aside is lost.
void TriggerIntake::restore_held_activations(HeldActivations held) { held_activations_ = std::move(held); }

// ---- Requests of http trigger targets -------------------------------------

Result<void> TriggerIntake::start_http_request(outputs::http::HttpRequest request, const std::string& mapping_id) {
    auto [tx, rx] = util::Channel<outputs::http::HttpRequestResult>::make();
    std::optional<std::string> start_error;
    outputs::http::HttpRequestThreads& threads = *http_threads_;
    // Notes the text of a failed start in passing and rethrows, as spawn_http_request hands
    // nothing back here. It refers to locals, so it must not outlive this call.
    const outputs::http::ThreadStart start = [&start_error, &threads](std::function<void()> job) {
        try {
            threads.start(std::move(job));
        } catch (const std::system_error& error) {
            start_error = error.what();
            throw;
        }
    };
    outputs::http::spawn_http_request(std::move(request), std::move(tx),
                                      outputs::http::http_trigger_thread_name(mapping_id), start,
                                      threads.cancel_token());
    // Leaves before anything is added to the list, so no request without a thread waits for an
    // answer.
    if (start_error) return fail(std::move(*start_error));
    pending_http_requests_.push_back(
        PendingTriggerHttpRequest{std::move(rx), fmt::format("trigger:{}", mapping_id), "", "", mapping_id});
    return {};
}

std::vector<std::pair<PendingTriggerHttpRequest, outputs::http::HttpRequestResult>>
TriggerIntake::take_answered_http_requests() {
    std::vector<std::pair<PendingTriggerHttpRequest, outputs::http::HttpRequestResult>> arrived;
    // A loop of its own: each request is asked and moved out as it goes,
    // which a remove_if predicate may not do to the element it looks at.
    for (auto it = pending_http_requests_.begin(); it != pending_http_requests_.end();) {
        auto received = it->result.try_recv();
        // A thread that went without answering counts as answered with a failure; otherwise its
        // request would stay in the list for good.
        if (received.has_value() || received.is_disconnected()) {
            outputs::http::HttpRequestResult result =
                received.has_value() ? std::move(*received) : fail("HTTP worker disconnected");
            arrived.emplace_back(std::move(*it), std::move(result));
            it = pending_http_requests_.erase(it);
        } else {
            ++it;
        }
    }
    return arrived;
}

void TriggerIntake::drop_http_requests() { pending_http_requests_.clear(); }

}  // namespace tiberlin::core
