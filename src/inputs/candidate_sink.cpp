#include "inputs/candidate_sink.hpp"

#include <chrono>

#include "diagnostics/logging.hpp"

namespace tiberlin::inputs {

namespace {

constexpr std::string_view kSinkLogTarget = "tiberlin::inputs";

bool is_continuous(const triggers::TriggerInboxCandidate& candidate) {
    switch (candidate.protocol) {
        case triggers::TriggerInputProtocol::midi:
            return candidate.message_type == "control_change" || candidate.message_type == "pitch_bend";
        case triggers::TriggerInputProtocol::osc:
            return candidate.payload_summary.has_value();
        default:
            return false;
    }
}

std::uint64_t unix_ms(util::WallTime wall) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

SinkShared::SinkShared(std::shared_ptr<const util::Clock> c)
    : clock(std::move(c)), dedupe_window_start(clock->now_mono()) {}

std::string dedupe_key(const triggers::TriggerInboxCandidate& candidate) {
    if (!is_continuous(candidate)) return candidate.candidate_id;
    // The unit separator cannot appear in a candidate id.
    std::string key = candidate.candidate_id;
    key += '\x1f';
    key += candidate.payload_summary.value_or(std::string());
    return key;
}

void handle_candidate(triggers::TriggerInboxCandidate candidate, const TriggerQueueSender& sender, SinkShared& shared,
                      const std::atomic<bool>& listener_running) {
    if (!shared.running.load(std::memory_order_acquire)) return;
    {
        std::lock_guard seen_lock(shared.seen_mutex);
        std::lock_guard window_lock(shared.window_mutex);
        const util::MonoTime now = shared.clock->now_mono();
        if (now - shared.dedupe_window_start > kDedupeWindow) {
            shared.seen_candidates.clear();
            shared.dedupe_window_start = now;
        }
        if (!shared.seen_candidates.insert(dedupe_key(candidate)).second) return;
    }
    triggers::TriggerInputQueueEntry entry{std::move(candidate), unix_ms(shared.clock->now_wall())};
    const util::SendStatus sent = sender.send_unless(std::move(entry), [&] {
        return !shared.running.load(std::memory_order_acquire) || !listener_running.load(std::memory_order_acquire);
    });
    if (sent == util::SendStatus::Sent) {
        if (shared.queued_wake) shared.queued_wake->notify();
    } else if (sent == util::SendStatus::Cancelled) {
        shared.dropped.fetch_add(1, std::memory_order_relaxed);
    } else if (sent == util::SendStatus::Disconnected) {
        diagnostics::logger(kSinkLogTarget)
            ->warn("Trigger input queue disconnected, dropping candidate: {}", "sending on a disconnected channel");
    }
}

}  // namespace tiberlin::inputs
