#pragma once
// The requests whose replies wait on the network or a device
// (Outcome::later): their waits run here, on a few threads of the server's
// own, while the request loop serves the next lines. Each reply goes out
// when its wait is done, with its id, possibly after replies to later
// requests. The threads start on demand, at most kMaxWaitingThreads; further
// waits queue for the first free one.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "ipc/server/dispatcher.hpp"
#include "ipc/server/engine_handle.hpp"
#include "ipc/types/json_rpc.hpp"
#include "util/channel.hpp"

namespace tiberlin::ipc::server {

inline constexpr std::size_t kMaxWaitingThreads = 4;

class WaitingRequests {
public:
    WaitingRequests(EngineHandle engine, util::Sender<OutgoingMessage> replies);
    ~WaitingRequests();  // finish()
    WaitingRequests(const WaitingRequests&) = delete;
    WaitingRequests& operator=(const WaitingRequests&) = delete;

    // Queues the request's wait for a thread. When no thread can run it, the
    // wait runs here and its reply is sent before this returns.
    void start(WaitingRequest request);

    // Asks every wait, running or queued, to end as a cancelled request
    // (each is still answered), waits for the threads and lets the replies'
    // channel go. Later calls do nothing.
    void finish();

private:
    void serve(const std::stop_token& stop);
    void answer(WaitingRequest request, const std::stop_token& stop);

    EngineHandle engine_;
    util::Sender<OutgoingMessage> replies_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<WaitingRequest> queue_;
    std::size_t idle_ = 0;  // threads waiting for work
    std::stop_source stop_;
    std::vector<std::thread> threads_;  // joined by finish()
    bool finished_ = false;
};

}  // namespace tiberlin::ipc::server
