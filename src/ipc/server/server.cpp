#include "ipc/server/server.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/tick.hpp"
#include "diagnostics/lock_holds.hpp"
#include "diagnostics/log_setup.hpp"
#include "diagnostics/logging.hpp"
#include "inputs/midi_watcher.hpp"
#include "ipc/server/dispatcher.hpp"
#include "ipc/server/line_io.hpp"
#include "ipc/server/method_table.hpp"
#include "ipc/server/outgoing_queue.hpp"
#include "ipc/server/waiting_requests.hpp"
#include "ipc/types/event.hpp"
#include "platform/midi/midi_system.hpp"
#include "platform/run_loop.hpp"
#include "util/channel.hpp"
#include "util/unicode.hpp"
#include "util/wakeup.hpp"

namespace tiberlin::ipc::server {

namespace {

using namespace std::chrono_literals;

// How long the request loop waits for a line before serving the platform's
// main-thread run loop once, for as long again.
constexpr std::chrono::milliseconds kRequestPoll = 10ms;
// Output still waiting for the writer above which the request loop takes no
// further line: a few get_state replies of a large show.
constexpr std::size_t kOutgoingBudget = std::size_t{8} << 20;
// The least time from one tick's start to the next when a trigger input
// wakes the tick early.
constexpr std::chrono::milliseconds kMinTickSpacing = 1ms;
// Request lines read ahead of the request loop.
constexpr std::size_t kLineBudget = std::size_t{1} << 20;

// The server cannot run without its threads.
template <class Thread, class... Args>
Thread spawn(Args&&... args) {
    try {
        return Thread(std::forward<Args>(args)...);
    } catch (const std::system_error& e) {
        diagnostics::logger(kServerLogTarget)->error("failed to spawn thread: {}", e.what());
        diagnostics::flush_log();
        std::_Exit(EXIT_FAILURE);
    }
}

void tick_loop(std::stop_token stop, EngineHandle engine, const ServerOptions& options) {
    auto log = diagnostics::logger(kServerLogTarget);
    const diagnostics::LockHoldOwnerScope owner({"tick", "whole tick"});
    // Rung when a trigger input is queued: the tick takes it up at once.
    std::shared_ptr<util::Wakeup> wake;
    {
        EngineGuard guard = lock_engine(engine);
        wake = guard->environment().tick_wake;
    }
    if (!wake) wake = std::make_shared<util::Wakeup>();
    core::TickState tick_state;
    while (!stop.stop_requested()) {
        const auto began = std::chrono::steady_clock::now();
        std::chrono::milliseconds pause = 100ms;
        try {
            EngineGuard guard = lock_engine(engine);
            if (options.tick) {
                options.tick(*guard);
            } else {
                core::run_tick(*guard, tick_state);
            }
            pause = options.tick_pause ? options.tick_pause(*guard) : core::tick_pause(*guard);
        } catch (const std::exception& e) {
            // The guard was unwound with the failure and marked the lock
            // poisoned; the next tick runs on the engine's data as it stands.
            log->error("Periodic tick failed: {}", e.what());
        } catch (...) {
            log->error("Periodic tick failed");
        }
        if (wake->wait_for(std::max(pause, std::chrono::milliseconds(1)), stop)) {
            // A flood of inputs still leaves the lock free most of the time.
            std::this_thread::sleep_until(began + kMinTickSpacing);
        }
    }
}

std::string id_text(const std::optional<std::uint64_t>& id) {
    return id ? fmt::format("Some({})", *id) : std::string("None");
}

enum class LoopEnd {
    input_closed,   // the reader has gone and every queued line is served
    output_closed,  // the writer has gone
    stopped,        // a stop was requested, and the lines read before it are served
};

// Serves request lines until one of the ends above.
LoopEnd request_loop(util::Receiver<std::string>& lines, const EngineHandle& engine,
                     const util::Sender<OutgoingMessage>& outgoing, OutgoingQueue& queued, WaitingRequests& waits,
                     const std::stop_token& stop) {
    auto log = diagnostics::logger(kServerLogTarget);
    for (;;) {
        // A stop ends the reader once it has read what was already written
        // to it; those lines are served as at the end of input.
        // The next line waits while the writer is behind; no engine lock is
        // held while waiting. Replies not yet moved into the queue count too:
        // a keeper starved of the processor must not let the loop run ahead.
        util::RoomStatus room = outgoing.wait_for_room(kOutgoingBudget, kRequestPoll);
        if (room == util::RoomStatus::Room) room = queued.wait_for_room(kOutgoingBudget, kRequestPoll);
        if (room == util::RoomStatus::Disconnected) return LoopEnd::output_closed;
        if (room == util::RoomStatus::Timeout) {
            platform::run_loop_once(kRequestPoll);
            continue;
        }
        auto line = lines.recv_for(kRequestPoll);
        if (line.is_timeout()) {
            // No engine code runs here.
            platform::run_loop_once(kRequestPoll);
            continue;
        }
        if (!line) return stop.stop_requested() ? LoopEnd::stopped : LoopEnd::input_closed;

        const std::string_view text = util::trim_white_space(*line);
        if (text.empty()) continue;
        auto request = parse_request(text);
        if (!request) {
            log->warn("Malformed JSON-RPC request: {}", request.error());
            continue;
        }
        log->info("Received request: {} (id: {})", request->method, id_text(request->id));
        if (const Method* method = method_table().find(request->method); method && method->after_file_work) {
            waits.wait_for_file_work();
        }
        // Its events, and then its log lines, wait for the reply.
        ReplyFollows events_wait_for_reply;
        std::optional<JsonRpcResponse> reply;
        {
            Dispatched dispatched = dispatch_request(method_table(), engine, std::move(*request));
            if (auto* waiting = std::get_if<WaitingRequest>(&dispatched)) {
                // Its reply follows when the wait is done; the next line is
                // served meanwhile.
                waits.start(std::move(*waiting));
            } else if (auto* response = std::get_if<JsonRpcResponse>(&dispatched)) {
                reply = std::move(*response);
            }
        }
        if (!reply) {
            // Nothing follows to wake the writer for what is queued.
            outgoing.wake();
        } else if (!outgoing.send(OutgoingMessage(std::move(*reply)))) {
            log->error("Failed to send response to writer thread");
            return LoopEnd::output_closed;
        }
    }
}

}  // namespace

std::optional<JsonRpcResponse> IpcServer::handle_request(const EngineHandle& engine, JsonRpcRequest request) {
    return dispatch(method_table(), engine, std::move(request));
}

void IpcServer::run(std::unique_ptr<core::Engine> engine, ServerOptions options) {
    auto log = diagnostics::logger(kServerLogTarget);
    const diagnostics::LockHoldOwnerScope owner({"server", "start and end"});

    // Ends the loop early: a stop from outside, or a writer that can no
    // longer write. Either also wakes the reader out of its wait for input.
    std::stop_source shutdown;
    std::optional<util::Wakeup> reader_wake;
    try {
        reader_wake.emplace();
    } catch (const std::system_error& e) {
        log->error("failed to create the reader's wake-up pipe: {}", e.what());
        diagnostics::flush_log();
        std::_Exit(EXIT_FAILURE);
    }
    std::stop_callback wake_reader(shutdown.get_token(), [&reader_wake] { reader_wake->notify(); });
    std::stop_callback forward_stop(options.stop, [&shutdown] { shutdown.request_stop(); });

    // The outgoing channel; the engine raises its events on it. The keeper
    // moves what comes into the queue the writer takes from.
    auto [outgoing, outgoing_rx] = util::Channel<OutgoingMessage>::make_weighed(outgoing_weight);
    engine->attach_event_sender(outgoing);
    OutgoingQueue queued;

    EngineHandle handle = make_engine_handle(std::move(engine));

    std::thread keeper = spawn<std::thread>([rx = std::move(outgoing_rx), &queued]() mutable {
        // The receiver goes with this thread: once the output has closed,
        // sends fail.
        util::Receiver<OutgoingMessage> messages = std::move(rx);
        keep_outgoing(messages, queued);
    });
    std::thread writer = spawn<std::thread>([&queued, fd = options.output_fd, &shutdown] {
        // The queue's output is closed before the stop is requested, so the
        // loop tells why it was stopped.
        if (!write_outgoing(queued, fd)) shutdown.request_stop();
    });
    std::unique_ptr<platform::midi::MidiSetupWatch> midi_watch;
    WaitingRequests waits(handle, outgoing);
    std::jthread ticker;
    std::thread reader;
    util::Receiver<std::string> lines;

    // Every thread started here ends in this order, also when starting up
    // fails part way: nothing outlives the server.
    const auto end_threads = [&] {
        // A reader still waiting for input, or for room in its queue, gives up.
        reader_wake->notify();
        lines = util::Receiver<std::string>();
        // Waits still running are cancelled and answered.
        waits.finish();
        if (ticker.joinable()) {
            ticker.request_stop();
            ticker.join();
        }
        midi_watch.reset();
        {
            EngineGuard guard = lock_engine(handle);
            guard->mtc_input_stop_listener();
        }
        const diagnostics::Log log = diagnostics::logger(kServerLogTarget);
        log.info("Longest engine lock holds: {}", diagnostics::lock_hold_summary(8));
        // Every owner's row, for a benchmark that measures each request method.
        if (log.enabled(diagnostics::LogLevel::debug))
            log.debug("Engine lock holds of every owner: {}",
                      diagnostics::lock_hold_summary(std::numeric_limits<std::size_t>::max()));
        // The last handle: the engine goes, and its event sender with it.
        handle.reset();
        outgoing = util::Sender<OutgoingMessage>();
        keeper.join();
        writer.join();
        if (reader.joinable()) reader.join();
    };

    LoopEnd end = LoopEnd::input_closed;
    try {
        {
            EngineGuard guard = lock_engine(handle);
            guard->mark_ready();
            guard->emit_event(events::EngineReady{});
            guard->initialize_outputs();
        }

        std::shared_ptr<platform::midi::MidiSystem> midi;
        {
            EngineGuard guard = lock_engine(handle);
            guard->start_trigger_inputs();
            midi = guard->environment().midi_system;
        }
        // On the main thread.
        midi_watch = inputs::midi_watcher::start(midi);

        ticker = spawn<std::jthread>(tick_loop, handle, std::cref(options));

        auto [lines_tx, lines_rx] = util::BoundedChannel<std::string>::make_weighed(kLineBudget, line_weight);
        lines = std::move(lines_rx);
        reader =
            spawn<std::thread>([tx = std::move(lines_tx), fd = options.input_fd, wake = reader_wake->fd()]() mutable {
                // The sender goes with this thread: the request loop ends once the
                // lines already queued are served.
                util::BoundedSender<std::string> sender = std::move(tx);
                read_lines(fd, wake, sender);
            });

        end = request_loop(lines, handle, outgoing, queued, waits, shutdown.get_token());
    } catch (...) {
        end_threads();
        throw;
    }
    if (end == LoopEnd::stopped && queued.output_closed()) end = LoopEnd::output_closed;
    switch (end) {
        case LoopEnd::input_closed:
            log->info("IPC server input closed, shutting down");
            break;
        case LoopEnd::output_closed:
            log->info("IPC server output closed, shutting down");
            break;
        case LoopEnd::stopped:
            // Whoever asked has said why.
            break;
    }
    end_threads();
}

}  // namespace tiberlin::ipc::server
