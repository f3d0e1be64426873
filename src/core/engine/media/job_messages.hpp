#pragma once
// Reading what a background job sent, without waiting.

namespace tiberlin::core {

// Hands each message the job has sent so far to `take`, which says whether
// it was the job's last; true once the job has ended (its last message
// taken, or its sender gone), false when it has nothing more for now.
template <class Receiver, class Take>
bool take_job_messages(Receiver& receiver, Take&& take) {
    for (;;) {
        auto message = receiver.try_recv();
        if (message.is_disconnected()) return true;
        if (!message) return false;
        if (take(*message)) return true;
    }
}

}  // namespace tiberlin::core
