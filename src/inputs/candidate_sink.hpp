#pragma once
// The one way a trigger listener hands what it observed to the engine: a
// candidate sink. It drops candidates while its manager is stopped, marks a
// copy of an input that arrived just before (duplicate_window.hpp) so that
// the engine reports it without running it, stamps each with the wall clock
// and its arrival and sends it into the trigger queue, which the engine's
// tick drains.
//
// Every sink of one manager shares the running flag and the de-duplication
// state; each holds its own sender of the queue. A send into a full queue
// waits, but gives up (the entry is dropped and counted) once the manager or
// the sending listener is stopping, or the queue's receiver is gone: a stop
// that holds the engine lock never waits on a listener stuck in the queue.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "inputs/duplicate_window.hpp"
#include "triggers/trigger_inbox_candidate.hpp"
#include "triggers/trigger_input_queue_entry.hpp"
#include "util/channel.hpp"
#include "util/time_text.hpp"
#include "util/wakeup.hpp"

namespace tiberlin::inputs {

using TriggerQueueSender = util::BoundedSender<triggers::TriggerInputQueueEntry>;
using TriggerQueueReceiver = util::Receiver<triggers::TriggerInputQueueEntry>;

// What all sinks of one manager share.
struct SinkShared {
    explicit SinkShared(std::shared_ptr<const util::Clock> clock);

    std::shared_ptr<const util::Clock> clock;
    std::atomic<bool> running{false};
    // Never held across a send.
    std::mutex window_mutex;
    DuplicateWindow duplicates;
    // Entries given up because a stop came while the queue was full.
    std::atomic<std::uint64_t> dropped{0};
    // Rung after each entry queued, for the queue's reader; none: not rung.
    std::shared_ptr<util::Wakeup> queued_wake;
};

class CandidateSink {
public:
    CandidateSink(TriggerQueueSender sender, std::shared_ptr<SinkShared> shared)
        : sender_(std::move(sender)), shared_(std::move(shared)) {}

    // `listener_running` is the sending listener's own flag: a send waiting
    // for room gives up once it (or the manager's) is cleared. `waited` is
    // how long before now the input arrived, where its listener knows (a
    // datagram's receive stamp, the MIDI system's word, the kernel's record
    // of a request's last bytes).
    void operator()(triggers::TriggerInboxCandidate candidate, const std::atomic<bool>& listener_running,
                    std::chrono::nanoseconds waited = {}) const;

    // The clock candidates are stamped by (their `received_at` too).
    const util::Clock& clock() const { return *shared_->clock; }

private:
    TriggerQueueSender sender_;
    std::shared_ptr<SinkShared> shared_;
};

}  // namespace tiberlin::inputs
