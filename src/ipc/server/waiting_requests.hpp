#pragma once
// The requests whose replies come later: those that wait on the network or a
// device (Outcome::later) run here on a few threads of the server's own,
// while the request loop serves the next lines. Each reply goes out when its
// wait is done, with its id, possibly after replies to later requests. The
// threads start on demand, at most kMaxWaitingThreads; further waits queue
// for the first free one.
//
// File work (Outcome::file_work: saves, autosaves, state renders) runs on a
// thread of its own, one request after another in arrival order, and is
// never cancelled. At most kMaxQueuedFileWork wait for it: a front end that
// asks for more holds up the request loop until one is done.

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
inline constexpr std::size_t kMaxQueuedFileWork = 4;

class WaitingRequests {
public:
    WaitingRequests(EngineHandle engine, util::Sender<OutgoingMessage> replies);
    ~WaitingRequests();  // finish()
    WaitingRequests(const WaitingRequests&) = delete;
    WaitingRequests& operator=(const WaitingRequests&) = delete;

    // Queues the request's wait for a thread. When no thread can run it, the
    // wait runs here and its reply is sent before this returns.
    void start(WaitingRequest request);

    // Returns once the file work queued so far is done and answered.
    void wait_for_file_work();

    // Asks every wait, running or queued, to end as a cancelled request
    // (each is still answered), lets the file work queued finish, waits for
    // the threads and lets the replies' channel go. Later calls do nothing.
    void finish();

private:
    void start_file_work(WaitingRequest request);
    void serve(const std::stop_token& stop);
    void serve_file_work();
    void answer(WaitingRequest request, const std::stop_token& stop);

    EngineHandle engine_;
    util::Sender<OutgoingMessage> replies_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<WaitingRequest> queue_;
    std::size_t idle_ = 0;  // threads waiting for work
    std::stop_source stop_;
    std::vector<std::thread> threads_;  // joined by finish()
    // The file work not yet taken, whether some is being done, and the
    // wake-up of its thread and of those who wait for it to move on.
    std::deque<WaitingRequest> file_work_;
    bool file_work_busy_ = false;
    std::condition_variable file_work_wake_;
    std::condition_variable file_work_moved_;
    std::thread file_worker_;  // joined by finish()
    bool finished_ = false;
};

}  // namespace tiberlin::ipc::server
