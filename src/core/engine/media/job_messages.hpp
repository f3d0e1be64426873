#pragma once
// Reading what a background job sent, without waiting, and timing the
// intake's steps for its log lines.

#include <chrono>
#include <cstdint>

namespace tiberlin::core {

// Microseconds on the steady clock since `start`; never negative.
inline std::uint64_t elapsed_micros(std::chrono::steady_clock::time_point start) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

// Hands each message the job has sent so far to `take`, which says whether
// it was the job's last; true once the job has ended (its last message
// taken, or its sender gone), false when it has nothing more for now. A job
// busy queueing, on a thread that may be descheduled holding its channel,
// is read at the next call rather than waited for.
template <class Receiver, class Take>
bool take_job_messages(Receiver& receiver, Take&& take) {
    auto batch = receiver.try_recv_all();
    if (batch.slots) {
        for (auto& slot : *batch.slots)
            if (take(slot.item)) return true;
    }
    return batch.disconnected;
}

}  // namespace tiberlin::core
