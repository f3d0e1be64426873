#include "inputs/candidate_sink.hpp"

#include "diagnostics/logging.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::inputs {

namespace {

constexpr std::string_view kSinkLogTarget = "tiberlin::inputs";

}  // namespace

SinkShared::SinkShared(std::shared_ptr<const util::Clock> c) : clock(std::move(c)) {}

void CandidateSink::operator()(triggers::TriggerInboxCandidate candidate, const std::atomic<bool>& listener_running,
                               std::chrono::nanoseconds waited) const {
    if (!shared_->running.load(std::memory_order_acquire)) return;
    triggers::TriggerInputQueueEntry entry;
    {
        // Taken under the lock, so that the arrivals of every listener are
        // stamped in the order the window sees them.
        std::lock_guard window_lock(shared_->window_mutex);
        const util::MonoTime arrived = shared_->clock->now_mono() - waited;
        entry.duplicate = shared_->duplicates.is_copy(duplicate_key(candidate), arrived);
        entry.arrived_at = arrived;
    }
    entry.received_at_ms = util::whole_ms(shared_->clock->now_wall().time_since_epoch());
    entry.candidate = std::move(candidate);
    const util::SendStatus sent = sender_.send_unless(std::move(entry), [&] {
        return !shared_->running.load(std::memory_order_acquire) || !listener_running.load(std::memory_order_acquire);
    });
    if (sent == util::SendStatus::Sent) {
        if (shared_->queued_wake) shared_->queued_wake->notify();
    } else if (sent == util::SendStatus::Cancelled) {
        shared_->dropped.fetch_add(1, std::memory_order_relaxed);
    } else if (sent == util::SendStatus::Disconnected) {
        diagnostics::logger(kSinkLogTarget)
            ->warn("Trigger input queue disconnected, dropping candidate: {}", "sending on a disconnected channel");
    }
}

}  // namespace tiberlin::inputs
