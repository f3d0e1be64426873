#pragma once
// Inside access to the trigger intake for the tests that must see what no
// operation shows: the queue's receiving end, the listener manager's
// identity, the thinning entries, the remembered lights and the http
// requests in flight.

#include <cstddef>
#include <utility>

#include "core/engine/triggers/trigger_intake.hpp"

namespace tiberlin::core {

struct TriggerIntakeTestView {
    static bool has_queue_receiver(const TriggerIntake& intake) { return intake.queue_rx_.has_value(); }
    // The tick's end of the queue; the intake must hold one.
    static inputs::TriggerQueueReceiver& queue_receiver(TriggerIntake& intake) { return *intake.queue_rx_; }
    static const inputs::TriggerInputManager* listeners(const TriggerIntake& intake) {
        return intake.trigger_inputs_.get();
    }
    static const auto& thinning_entries(const TriggerIntake& intake) { return intake.continuous_coalescer_.entries; }
    static std::size_t remembered_lights(const TriggerIntake& intake) { return intake.controller_lights_.size(); }
    // A request as if its thread had started.
    static void track_http_request(TriggerIntake& intake, PendingTriggerHttpRequest request) {
        intake.pending_http_requests_.push_back(std::move(request));
    }
    static std::size_t http_requests_in_flight(const TriggerIntake& intake) {
        return intake.pending_http_requests_.size();
    }
};

}  // namespace tiberlin::core
