#pragma once
// What waits for standard output: the replies and events the engine and the
// request loop queued, in the order they were raised, until the writer takes
// them. The engine's channel is emptied into it at once (keep_outgoing,
// line_io.hpp), so it is here that a front end that falls behind is felt.
//
// Its size stays bounded however long the front end stops reading. Replies
// and most events count against the request loop's budget: the loop takes
// no further line while too much waits (wait_for_room). The per-input events
// (ipc/types/event.hpp, `coalescing_source`) come from the network at the
// sender's pace instead; once kCoalesceAbove bytes wait, such an event folds
// into the one of its source still waiting: that entry then holds the newer
// event, counts one more, and moves to the newer one's place at the back.
// Moving keeps the stream sound: every line written sits where its own event
// was raised among the other lines written (a monitor entry never reaches the
// front end ahead of the cue events raised before it), and the count stands
// for the events of its source raised since the source's previous line.
// Left in the first one's place, the line would carry an event raised after
// lines that it precedes.
//
// Should a flood of senders each make a source of its own, once twice
// kCoalesceAbove bytes wait the events fold by kind and class alone (the
// sender's address left out), so the sources held are bounded too.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ipc/types/json_rpc.hpp"
#include "util/channel.hpp"

namespace tiberlin::ipc::server {

// Queued bytes from which per-input events are folded.
inline constexpr std::size_t kCoalesceAbove = std::size_t{1} << 20;

// One entry as the writer takes it: the message and how many events of its
// source it stands for (1 unless folded).
struct QueuedMessage {
    OutgoingMessage message;
    std::uint64_t count = 1;
};

class OutgoingQueue {
public:
    OutgoingQueue() = default;
    OutgoingQueue(const OutgoingQueue&) = delete;
    OutgoingQueue& operator=(const OutgoingQueue&) = delete;

    // A message with about the bytes of its line (outgoing_weight).
    struct Weighed {
        OutgoingMessage message;
        std::size_t weight = 0;
    };
    // Queues the messages in order and wakes the writer; `messages` is left
    // empty. False, the messages dropped, once the output has closed.
    bool push(std::vector<Weighed>& messages);
    // Nothing more comes: the writer ends once it has taken the rest.
    void end_input();

    enum class Taken { some, timeout, ended };
    // Waits at most `timeout` for an entry, then moves the entries from the
    // front into `out` (appended) until about `max_bytes` are taken, one at
    // least. `ended` once the input has ended and nothing is left.
    Taken take(std::vector<QueuedMessage>& out, std::size_t max_bytes, std::chrono::milliseconds timeout);
    // The output can no longer be written: what is queued is dropped, pushes
    // fail and waits for room end.
    void close_output();
    bool output_closed() const;

    // Waits at most `timeout` until fewer than `limit` bytes are queued.
    util::RoomStatus wait_for_room(std::size_t limit, std::chrono::milliseconds timeout);
    std::size_t queued_bytes() const;
    // The most bytes queued at once so far, and how many events were folded
    // into others so far.
    std::size_t peak_bytes() const;
    std::uint64_t folded() const;

private:
    struct Entry {
        QueuedMessage queued;
        std::size_t weight = 0;
        std::string source;  // empty: not registered below
    };
    using Entries = std::list<Entry>;

    // With the lock held.
    void push_one(Weighed weighed);

    mutable std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable drained_;
    Entries entries_;
    // The newest entry of each source that may still take folds.
    std::unordered_map<std::string, Entries::iterator> by_source_;
    std::size_t load_ = 0;
    std::size_t peak_ = 0;
    std::uint64_t folded_ = 0;
    bool input_ended_ = false;
    bool output_closed_ = false;
};

}  // namespace tiberlin::ipc::server
